! The Ref010131 starting a PMX1 program: the test puts it at 0x1000 of the ROM
! image, in the slave's page 1.
	.set	PMX_PROGRAM, 0xA0001000
	.include	"board.inc"
	smash_master
	slave_pmx_part
