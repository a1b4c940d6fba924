! Both SH-4s start here. The master counts the underflows of TMU0 in RAM,
! the first 40 by polling its flag, then asleep, woken by its interrupt; the slave copies the wait loop the board recognises to
! 0C002030 and runs it for ever, R7 growing by 513 a trip.
	.include	"board.inc"
	boot_start	slave_entry

	mov.l	icr, r1
	mov.w	irlm, r0
	mov.w	r0, @r1
	mov.l	tcor0, r1
	mov.l	period, r0
	mov.l	r0, @r1
	mov.l	tcnt0, r1
	mov.l	r0, @r1
	mov.l	tstr, r1
	mov	#1, r0
	mov.b	r0, @r1
	mov.l	counter, r3
	mov.l	tcr0, r4
	mov.w	unf_clear, r6
	mov	#0, r5
poll:
	mov.w	@r4, r0
	shlr8	r0
	tst	#1, r0
	bt	poll
	mov.w	@r4, r0
	and	r6, r0
	mov.w	r0, @r4
	add	#1, r5
	mov	r5, r0
	cmp/eq	#40, r0
	bf/s	poll
	mov.l	r5, @r3
	! from now on the underflow interrupt wakes the sleeping master
	mov.l	vbr_value, r0
	ldc	r0, vbr
	mov.l	ipra, r1
	mov.w	tmu0_priority, r0
	mov.w	r0, @r1
	mov	#0x20, r0
	mov.w	r0, @r4
	mov.l	sr_value, r0
	ldc	r0, sr
	sleep_for_ever	sleep_loop

slave_entry:
	mova	wait_loop, r0
	mov	r0, r1
	mov.l	wait_dest, r2
	mov	#12, r3
copy:
	mov.w	@r1+, r0
	mov.w	r0, @r2
	dt	r3
	bf/s	copy
	add	#2, r2
	mov.l	flag, r0
	ldc	r0, gbr
	mov.l	r1_value, r1
	mov.w	r2_value, r2
	mov	#0, r7
	mov.l	wait_dest, r4
	mov	#0, r0
	jmp	@r4
	sett

	.align	2
wait_loop:
	.word	0xC400, 0xE202, 0x4218, 0x372E, 0xE180, 0x8F02, 0x4128, 0x0009, 0x0009
	.word	0x2008, 0xE000, 0x89F3

	board_literals
icr:		.long	0xFFD00000
tcor0:		.long	0xFFD80008
tcnt0:		.long	0xFFD8000C
tstr:		.long	0xFFD80004
tcr0:		.long	0xFFD80010
period:		.long	20000
counter:	.long	0x8C000100
wait_dest:	.long	0x8C002030
flag:		.long	0x8C000200
r1_value:	.long	0xFF800000
vbr_value:	.long	0xA0001000
ipra:		.long	0xFFD00004
sr_value:	.long	0x40000000
irlm:		.word	0x0080
tmu0_priority:	.word	0x1000
unf_clear:	.word	0xFEFF
r2_value:	.word	0x0200

	.org	0x1600
handler:
	mov.l	h_tcr0, r1
	mov.w	@r1, r0
	mov.w	h_unf_clear, r2
	and	r2, r0
	mov.w	r0, @r1
	mov.l	h_counter, r1
	mov.l	@r1, r0
	add	#1, r0
	mov.l	r0, @r1
	rte
	nop

	.align	2
h_tcr0:		.long	0xFFD80010
h_counter:	.long	0x8C000100
h_unf_clear:	.word	0xFEFF
