! The master copies its command list into command RAM at 0x10000 once,
! unmasks the GPU's interrupts, routes the board's interrupt byte through MIE
! port 2 onto IRL2 and starts the list; its handler starts it again once a
! frame, so every frame the renderer takes has a list begun. The list draws one
! rectangle of two triangles, (100, 100)-(300, 250) from the lower left
! corner of 640 x 480, in red 0x80, green 0x40, blue 0x20. The slave sleeps.
	.include	"board.inc"
	boot_start	sleep_loop

	gpu_on_irl2
	! the list
	mov.l	list_count, r3
	mov.l	list_rom, r1
	mov.l	list_cmdram, r2
	copy_words
	bsr	start_list
	nop
	mov.l	sr_value, r0
	ldc	r0, sr
	sleep_for_ever	sleep_loop

start_list:
	start_cp_list	rts

	board_literals
	gpu_on_irl2_literals
list_count:	.long	(list_end - list) / 4
list_rom:	.long	list
	cp_list_literals
sr_value:	.long	0x40000000
irlm:		.word	0x0080

	.org	0x1600
handler:
	sts	pr, r5
	gpu_interrupt_taken
	! Once a frame: the field bits of 1A00001C turn at each VBLANK-IN;
	! the last seen kept at 8C000300.
	mov.l	h_timing, r1
	mov.l	@r1, r0
	mov.l	h_field, r1
	and	r1, r0
	mov.l	h_seen, r1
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
h_seen:		.long	0x8C000300

	! The whole screen, focal lengths 1, centre at the lower left corner:
	! eye point (x, y, -1) on window pixel (x, y); identity matrix; one
	! opaque diffuse material.
	.align	2
list:
	.long	0x021
	.float	1.0, 1.0, 0.1
	.long	0x221, 480 << 16, 0, 640 | 480 << 16
	.long	0x421
	.float	1.0, 0.0
	.long	0
	.long	0x00010004, 0x00010003
	.long	0x1043
	.long	0x00000261
	.float	1.0, 0.0, 0.0
	.long	0x00010261
	.float	0.0, 1.0, 0.0
	.long	0x00020261
	.float	0.0, 0.0, 1.0
	.long	0x00030261
	.float	0.0, 0.0, 0.0
	.long	0x091, 0x00204080
	.long	0x084, 0x1083
	.long	0xFF000303
	! a strip: its second triangle sets bit 0 to keep its winding
	.long	0xFF0001AC
	.float	100.0, 100.0, -1.0
	.long	0xFF0001AC
	.float	300.0, 100.0, -1.0
	.long	0xFF000FAC
	.float	100.0, 250.0, -1.0
	.long	0xFF000FAD
	.float	300.0, 250.0, -1.0
	.long	0x1C2
list_end:
