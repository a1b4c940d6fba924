! The Ref010131 starting a PMX1 program: the test puts it at 0x1000 of the ROM
! image, in the slave's page 1.
	.set	PMX_PROGRAM, 0xA0001000
	.include	"board.inc"
	.text
	.global	_start
_start:
	mova	slave_code, r0
	mov	r0, r1
	mov.l	boot_window, r2
	mov.l	control, r4
	master_part
boot_window:	.long	0xB0000000
control:	.long	0xB0000400
	slave_pmx_part
