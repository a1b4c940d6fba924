! The Ref010131: the master runs from the ROM image and writes the slave's
! code through the boot window at 10000000.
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
	slave_part
