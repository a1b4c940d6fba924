! The master sets the main sound board's clock: the high word once, then,
! with the write enable set again, the low word 100,000 times in a loop
! (100000 down to 1, so the last low word is 1); then it writes 1 to the
! word at 8C000100. The slave sleeps.
	.include	"board.inc"
	boot_start	sleep_loop

	mov.l	bank02, r1
	mov	#12, r0
	mov.b	r0, @r1
	mov.l	clock, r1
	mov	#1, r0
	mov.l	r0, @(8,r1)
	mov.w	high, r0
	mov.l	r0, @r1
	mov	#1, r0
	mov.l	r0, @(8,r1)
	mov.l	count, r3
1:	mov	r3, r0
	dt	r3
	bf/s	1b
	mov.l	r0, @(4,r1)
	mov.l	done, r2
	mov	#1, r0
	mov.l	r0, @r2
	sleep_for_ever	sleep_loop

	board_literals
bank02:		.long	0xA400001A
clock:		.long	0x02710000
count:		.long	100000
done:		.long	0x8C000100
high:		.word	0x0C00
