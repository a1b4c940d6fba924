! The Ref020419: both SH-4s start in the boot RAM, which holds this program.
! The master moves the slave's part over the entry it no longer needs; the
! slave, released, runs it from there.
	.include	"board.inc"
	.text
	.global	_start
_start:
	bra	master_main
	nop
	.org	0x100
master_main:
	mova	slave_code, r0
	mov	r0, r1
	mov.l	boot_ram, r2
	mov.l	control, r4
	master_part
boot_ram:	.long	0xA0000000
control:	.long	0xA0020000
	slave_part
