! The Ref010131: the master runs from the ROM image and writes the slave's
! code through the boot window at 10000000.
	.include	"board.inc"
	smash_master
	slave_part
