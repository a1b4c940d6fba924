! The full load: both SH-4s walk 16 KB of their own RAM as busy.s does; the
! master first routes the GPU's interrupts onto IRL2 and, in its handler,
! once a frame, takes the cabinet's inputs from the MIE and starts the
! command list at 48010000 (the bench writes the list into command RAM
! before the first frame). The MIE runs tests/io's jvs_frame_master: held,
! it gives up its mailbox (Z80 8010 on, a byte in each halfword), copied to
! 8C000400, and the request count at Z80 8000 is raised for the next frame.
	.include	"board.inc"
	boot_start	work

	gpu_on_irl2
	mov.l	sr_value, r0
	ldc	r0, sr
	busy_walk	work

start_list:
	mov.l	mie_hold, r1
	mov.w	hold_on, r0
	mov.w	r0, @r1
1:	mov.w	@r1, r0
	shlr8	r0
	tst	#1, r0
	bf	1b			! 0700: not held yet
	mov.l	mailbox, r1
	mov.l	inputs_copy, r2
	mov	#16, r3
	copy_words
	mov.l	mie_request, r1
	mov.b	@r1, r0
	add	#1, r0
	mov.b	r0, @r1
	mov.l	mie_hold, r1
	mov	#0, r0
	mov.w	r0, @r1
	start_cp_list	rts

	board_literals
	gpu_on_irl2_literals
	cp_list_literals
sr_value:	.long	0x40000000
buffer:		.long	0x8C100000
mie_hold:	.long	0x01000000
mailbox:	.long	0x00830020
mie_request:	.long	0x00830000
inputs_copy:	.long	0x8C000400
irlm:		.word	0x0080
words:		.word	4096
hold_on:	.word	0x0100

	.org	0x1600
handler:
	gpu_interrupt_taken
	start_list_each_frame
	rte
	nop

	.align	2
	gpu_interrupt_literals
	start_list_each_frame_literals
