! The master copies a command list from ROM 0x10000 (its word count at
! 0xFFFC; none when 0) into command RAM at 0x10000, unmasks the GPU's
! interrupts, routes the board's interrupt byte through MIE port 2 onto IRL2
! and starts the list; its handler keeps the GPU status it saw at 8C000300
! and counts at 8C000304. The slave sleeps. With `each_frame` set (see
! tests/frontend/programs/cp_picture.s) the handler also starts the list
! again once a frame.
	.include	"board.inc"
	boot_start	sleep_loop

	gpu_on_irl2
	! the list
	mov.l	list_count, r1
	mov.l	@r1, r3
	tst	r3, r3
	bt	unblock
	mov.l	list_rom, r1
	mov.l	list_cmdram, r2
	copy_words
	.ifdef	each_frame
	bsr	start_list
	nop
	.else
	start_cp_list
	.endif
unblock:
	mov.l	sr_value, r0
	ldc	r0, sr
	sleep_for_ever	sleep_loop

	.ifdef	each_frame
start_list:
	start_cp_list	rts
	.endif

	board_literals
	gpu_on_irl2_literals
list_count:	.long	0xA000FFFC
list_rom:	.long	0xA0010000
	cp_list_literals
sr_value:	.long	0x40000000
irlm:		.word	0x0080

	.org	0x1600
handler:
	mov.l	h_status, r1
	mov.l	@r1, r0
	mov.l	h_seen, r2
	mov.l	@r2, r3
	or	r0, r3
	mov.l	r3, @r2
	mov.l	@(4,r2), r3
	add	#1, r3
	mov.l	r3, @(4,r2)
	gpu_interrupt_taken
	.ifdef	each_frame
	start_list_each_frame
	.endif
	rte
	nop

	.align	2
	gpu_interrupt_literals
h_seen:		.long	0x8C000300
	.ifdef	each_frame
	start_list_each_frame_literals
	.endif
