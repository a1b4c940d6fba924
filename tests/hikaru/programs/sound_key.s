! The master puts the main sound board in window 02, writes a square wave
! into its wave RAM and sets channel 0 up; it keys the channel on once the
! word at 8C000100 is not zero (the test writes it). The slave sleeps.
	.include	"board.inc"
	boot_start	sleep_loop

	mov.l	bank02, r1
	mov	#12, r0
	mov.b	r0, @r1
	! 256 samples of a square wave
	mov.l	wave, r1
	mov.w	high, r2
	mov.w	low, r4
	mov.w	count, r3
fill:
	mov	r3, r0
	tst	#128, r0
	bt/s	1f
	mov	r2, r5
	mov	r4, r5
1:	mov.w	r5, @r1
	dt	r3
	bf/s	fill
	add	#2, r1
	! channel 0
	mov.l	ch0, r1
	mov.w	loop_on, r0
	mov.w	r0, @r1
	mov	#0, r0
	mov.w	r0, @(4,r1)
	mov.w	r0, @(8,r1)
	mov.w	lea, r0
	mov.w	r0, @(12,r1)
	mov	#31, r0
	mov.w	r0, @(16,r1)
	mov	#0, r0
	mov.w	r0, @(20,r1)
	mov.w	r0, @(24,r1)
	mov.w	disdl, r0
	mov	r1, r6
	add	#0x24, r6
	mov.w	r0, @r6
	mov	#0x20, r0	! TL 0, the filter off
	add	#4, r6
	mov.w	r0, @r6
	mov.l	common, r6
	mov	#15, r0
	mov.w	r0, @r6
	! wait for the test
	mov.l	flag, r2
wait:
	mov.l	@r2, r0
	tst	r0, r0
	bt	wait
	mov.w	key_on, r0
	mov.w	r0, @r1
	sleep_for_ever	sleep_loop

	board_literals
bank02:		.long	0xA400001A
wave:		.long	0x02800000
ch0:		.long	0x02700000
common:		.long	0x02702800
flag:		.long	0x8C000100
high:		.word	0x4000
low:		.word	0xC000
count:		.word	256
loop_on:	.word	0x4200
key_on:		.word	0xC200
lea:		.word	0x0100
disdl:		.word	0x0F00
