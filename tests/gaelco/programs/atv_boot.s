! The Ref020419: both SH-4s start in the boot RAM, which holds this program.
! The master moves the slave's part over the entry it no longer needs; the
! slave, released, runs it from there.
	.include	"board.inc"
	boot_ram_entry
	mov.l	control, r4
	master_part
boot_ram_at:	.long	0xA0000000
control:	.long	0xA0020000
	slave_part
