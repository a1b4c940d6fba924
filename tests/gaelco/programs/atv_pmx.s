! The Ref020419 starting a PMX1 program: the test puts it at 0x200 of this
! boot program, in the boot RAM the slave reads.
	.set	PMX_PROGRAM, 0xA0000200
	.include	"board.inc"
	boot_ram_entry
	mov.l	control, r4
	master_part
boot_ram_at:	.long	0xA0000000
control:	.long	0xA0020000
	slave_pmx_part
