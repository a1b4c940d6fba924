! The master puts the network board in window 02, copies the 68000's loop
! program (netboard_loop, included at the end) into the board's local RAM a
! word at a time and starts it. It polls mailbox 0 until the 68000 shows its
! 1000th frame, answers through mailbox 0 and waits until the 68000 has counted
! that interrupt. At 8C000100: the mailbox as seen, the polls it took, the
! 68000's counts of frames, timer and mailbox interrupts, 1 when done, then
! the timer's count as it keeps reading it. The slave sleeps.
	.include	"board.inc"
	boot_start	sleep_loop

	net_board_start
	! mailbox 0 up to the last frame
	mov.l	mailbox0, r1
	mov.w	last, r2
	mov	#0, r5
poll:
	add	#1, r5
	mov.w	@r1, r0
	extu.w	r0, r0
	cmp/hs	r2, r0
	bf	poll
	mov.l	results, r4
	mov.l	r0, @r4
	mov.l	r5, @(4,r4)
	! the answer, then the 68000's count of it (local 7004)
	mov	#0x77, r0
	mov.w	r0, @r1
	mov.l	counts, r1
answered:
	mov.w	@(8,r1), r0
	extu.w	r0, r0
	tst	r0, r0
	bt	answered
	mov.w	@r1, r0
	extu.w	r0, r0
	mov.l	r0, @(8,r4)
	mov.w	@(4,r1), r0
	extu.w	r0, r0
	mov.l	r0, @(12,r4)
	mov.w	@(8,r1), r0
	extu.w	r0, r0
	mov.l	r0, @(16,r4)
	mov	#1, r0
	mov.l	r0, @(20,r4)
	! then the timer's count for ever, as a game polls its board
keep:
	mov	#100, r3
1:	dt	r3
	bf	1b
	mov.w	@(4,r1), r0
	extu.w	r0, r0
	bra	keep
	mov.l	r0, @(24,r4)
	sleep_for_ever	sleep_loop

	board_literals
	net_board_literals
mailbox0:	.long	0x02010110
counts:		.long	0x0202E000
results:	.long	0x8C000100
last:		.word	1000
	net_board_program	"netboard_loop.bin"
