! Entry on the bench's board: R4 holds the kernel, R5 its rounds. The stack
! lies at the top of the board's 16 MiB, FPSCR is set as gcc's -m4 code
! expects at every call (PR = 1, round to nearest), and SLEEP ends the run
! with the kernel's check value in R0.
	.text
	.global	_start
_start:
	mov.l	stack_top, r15
	mov.l	fpscr_value, r0
	lds	r0, fpscr
	mov.l	kernel_entry, r0
	jsr	@r0
	nop
	sleep
	bra	_start
	nop
	.align 2
stack_top:	.long 0x8D000000
fpscr_value:	.long 0x00080000
kernel_entry:	.long run_kernel
	.section .note.GNU-stack,"",%progbits
