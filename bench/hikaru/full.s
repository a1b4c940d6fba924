! The full load: both SH-4s walk 16 KB of their own RAM as busy.s does; the
! master first routes the GPU's interrupts onto IRL2 and, in its handler,
! starts the command list at 48010000 once a frame (the bench writes the
! list into command RAM before the first frame).
	.include	"board.inc"
	boot_start	work

	gpu_on_irl2
	mov.l	sr_value, r0
	ldc	r0, sr
work:
	mov	#0, r5
pass:
	mov.l	buffer, r1
	mov.w	words, r3
step:
	mov.l	@r1, r0
	add	r5, r0
	xor	r3, r0
	mov.l	r0, @r1
	add	r0, r5
	dt	r3
	bf/s	step
	add	#4, r1
	bra	pass
	nop

start_list:
	start_cp_list	rts

	board_literals
	gpu_on_irl2_literals
	cp_list_literals
sr_value:	.long	0x40000000
buffer:		.long	0x8C100000
irlm:		.word	0x0080
words:		.word	4096

	.org	0x1600
handler:
	gpu_interrupt_taken
	! Once a frame: the field bits of 1A00001C turn at each VBLANK-IN; the
	! last seen kept at 8C000308.
	sts	pr, r5
	mov.l	h_timing, r1
	mov.l	@r1, r0
	mov.l	h_field, r1
	and	r1, r0
	mov.l	h_field_seen, r1
	mov.l	@r1, r3
	cmp/eq	r0, r3
	bt	h_done
	mov.l	r0, @r1
	mov.l	h_start, r2
	jsr	@r2
	nop
h_done:
	lds	r5, pr
	rte
	nop

	.align	2
	gpu_interrupt_literals
h_start:	.long	start_list
h_timing:	.long	0x1A00001C
h_field:	.long	0x01800000
h_field_seen:	.long	0x8C000308
