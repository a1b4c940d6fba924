! The Ref020419 starting a PMX1 program: the test puts it at 0x200 of this
! boot program, in the boot RAM the slave reads.
	.set	PMX_PROGRAM, 0xA0000200
	.include	"board.inc"
	atv_master
	slave_pmx_part
