! The master reads and writes both sound boards' windows (02: the main
! board, 03: the option board) at points spread over the frames: registers,
! the main board's reverb ring in wave RAM, the timers' pending bits
! cleared, pitches written, the option board's ARM7 released on pass 200
! and held again on pass 400. Each pass's reads go to 16 bytes of a ring at
! 8C001000. The slave sleeps.
	.include	"board.inc"
	boot_start	sleep_loop

	mov.l	bank02, r1
	mov	#12, r0
	mov.b	r0, @r1
	mov	#13, r0
	mov.b	r0, @(1,r1)
	mov.l	main_regs, r8
	mov.l	option_regs, r9
	mov.l	ring, r10
	mov.l	main_ring, r13
	mov	#0, r11		! the pass
pass:
	mov	r11, r12
	shll2	r12
	shll2	r12
	mov.w	ring_mask, r0
	and	r0, r12
	add	r10, r12	! this pass's slot
	mov.w	r_mcipd, r0
	mov.w	@(r0,r8), r1
	mov.l	r1, @(0,r12)
	mov.w	r_position, r0
	mov.w	@(r0,r9), r1
	mov.l	r1, @(4,r12)
	mov	r11, r0
	and	#0xFF, r0
	shll2	r0
	shll2	r0
	shll2	r0
	mov.l	@(r0,r13), r1
	mov.l	r1, @(8,r12)
	mov.w	r_timer_a, r0
	mov.w	@(r0,r8), r1
	mov.l	r1, @(12,r12)
	! every 8th pass: both boards' timer bits cleared
	mov	r11, r0
	tst	#7, r0
	bf	1f
	mov.w	r_mcire, r0
	mov.w	timer_bits, r1
	mov.w	r1, @(r0,r8)
	mov.w	r1, @(r0,r9)
1:	! pass 4k + 1: the pitch of the main board's channel (pass & 63)
	mov	r11, r0
	and	#3, r0
	cmp/eq	#1, r0
	bf	2f
	mov	r11, r0
	and	#63, r0
	shll8	r0
	shlr	r0
	add	#0x18, r0
	mov.w	r11, @(r0,r8)
2:	mov.w	release_pass, r0
	cmp/eq	r0, r11
	bf	3f
	mov.w	r_arm, r0
	mov	#0, r1
	mov.l	r1, @(r0,r9)
3:	mov.w	hold_pass, r0
	cmp/eq	r0, r11
	bf	4f
	mov.w	r_arm, r0
	mov	#1, r1
	mov.l	r1, @(r0,r9)
4:	! a wait of 64 + (pass * 29 & 0xFFFF) turns: the accesses move through the frame
	mov	r11, r0
	mov	#29, r1
	mulu.w	r1, r0
	sts	macl, r0
	extu.w	r0, r0
	add	#64, r0
5:	dt	r0
	bf	5b
	bra	pass
	add	#1, r11
	sleep_for_ever	sleep_loop

	board_literals
bank02:		.long	0xA400001A
main_regs:	.long	0x02700000
option_regs:	.long	0x03700000
ring:		.long	0x8C001000
main_ring:	.long	0x02880000
ring_mask:	.word	0x0FF0
r_mcipd:	.word	0x28B8
r_position:	.word	0x2814
r_timer_a:	.word	0x2890
r_mcire:	.word	0x28BC
timer_bits:	.word	0x01C0
r_arm:		.word	0x2C00
release_pass:	.word	200
hold_pass:	.word	400
