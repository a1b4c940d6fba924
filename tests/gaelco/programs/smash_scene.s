! The Ref010131 starting a PMX1 program with its data: 16 KB from 0x1000 of
! the ROM image (the program, its texture, lists and vertices) copied into
! video RAM at 0x100000.
	.set	PMX_PROGRAM, 0xA0001000
	.set	PMX_WORDS, 4096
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
