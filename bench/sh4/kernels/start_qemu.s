! Entry under qemu-sh4 (a Linux process): qemu_main gets the initial stack
! (argc, then argv), and its result is the exit status. FPSCR as in
! start_board.s. System calls: trapa #0x17, number in R3, arguments in R4-R7.
	.text
	.global	_start
_start:
	mov	r15, r4
	mov.l	fpscr_value, r0
	lds	r0, fpscr
	mov.l	main_entry, r0
	jsr	@r0
	nop
	mov	r0, r4
	mov	#1, r3			! exit
	trapa	#0x17
	.global	sys_write
sys_write:
	mov	#4, r3			! write(fd, buffer, length)
	trapa	#0x17
	rts
	nop
	.align 2
fpscr_value:	.long 0x00080000
main_entry:	.long qemu_main
	.section .note.GNU-stack,"",%progbits
