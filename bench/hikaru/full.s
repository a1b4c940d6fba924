! The full load: both SH-4s walk 16 KB of their own RAM as busy.s does; the
! master first routes the GPU's interrupts onto IRL2 and, in its handler,
! starts the command list at 48010000 once a frame (the bench writes the
! list into command RAM before the first frame).
	.include	"board.inc"
	boot_start	work

	gpu_on_irl2
	mov.l	sr_value, r0
	ldc	r0, sr
	busy_walk	work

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
	start_list_each_frame
	rte
	nop

	.align	2
	gpu_interrupt_literals
	start_list_each_frame_literals
