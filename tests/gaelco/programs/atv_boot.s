! The Ref020419: both SH-4s start in the boot RAM, which holds this program.
! The master moves the slave's part over the entry it no longer needs; the
! slave, released, runs it from there.
	.include	"board.inc"
	atv_master
	slave_part
