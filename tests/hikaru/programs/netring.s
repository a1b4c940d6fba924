! The ring test's boot program: the master puts the network board in window
! 02, copies the 68000's ring program (netboard_ring, included at the end)
! into the board's local RAM a word at a time, starts it and then reads the
! 68000's count of received frames (local 7000) for ever into 8C000100, as a
! game polls its board. The slave sleeps.
	.include	"board.inc"
	boot_start	sleep_loop

	net_board_start
	mov.l	counts, r1
	mov.l	results, r4
keep:
	mov	#100, r3
1:	dt	r3
	bf	1b
	mov.w	@r1, r0
	extu.w	r0, r0
	bra	keep
	mov.l	r0, @r4
	sleep_for_ever	sleep_loop

	board_literals
	net_board_literals
counts:		.long	0x0202E000
results:	.long	0x8C000100
	net_board_program	"netboard_ring.bin"
