! The master copies its command list into command RAM at 0x10000 once,
! unmasks the GPU's interrupts, routes the board's interrupt byte through MIE
! port 2 onto IRL2 and starts the list; its handler starts it again once a
! frame, so every frame the renderer takes has a list begun. The list draws one
! rectangle of two triangles, (100, 100)-(300, 250) from the lower left
! corner of 640 x 480, in red 0x80, green 0x40, blue 0x20. The slave sleeps.
	.text
	.global	_start
_start:
	mov.l	cfg_addr, r1
	mov.l	@r1, r0
	mov.l	ident, r2
	cmp/eq	r2, r0
	bt	sleep_loop

	mov.l	icr, r1
	mov.w	irlm, r0
	mov.w	r0, @r1
	mov.l	vbr_value, r0
	ldc	r0, vbr
	! MIE port 2 latch 1, then port 2 an output
	mov.l	mie_port2, r1
	mov	#1, r0
	mov.b	r0, @r1
	mov.l	mie_port8, r1
	mov	#-5, r0
	mov.b	r0, @r1
	! GPU: nothing masked
	mov.l	gpu_mask, r1
	mov	#0, r0
	mov.l	r0, @r1
	! the list
	mov.l	list_count, r3
	mov.l	list_rom, r1
	mov.l	list_cmdram, r2
copy:
	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	copy
	add	#4, r2
	bsr	start_list
	nop
	mov.l	sr_value, r0
	ldc	r0, sr
sleep_loop:
	sleep
	bra	sleep_loop
	nop

start_list:
	mov.l	cp_start, r1
	mov.l	list_address, r0
	mov.l	r0, @r1
	mov.l	cp_stack, r1
	mov.l	stack_address, r0
	mov.l	r0, @r1
	mov.l	cp_control, r1
	mov	#3, r0
	rts
	mov.l	r0, @r1

	.align	2
cfg_addr:	.long	0x14000800
ident:		.long	0x17C311DB
icr:		.long	0xFFD00000
vbr_value:	.long	0xA0001000
mie_port2:	.long	0x00800004
mie_port8:	.long	0x00800010
gpu_mask:	.long	0x15000084
list_count:	.long	(list_end - list) / 4
list_rom:	.long	list
list_cmdram:	.long	0xB4010000
cp_start:	.long	0x15000070
list_address:	.long	0x48010000
cp_stack:	.long	0x15000074
stack_address:	.long	0x483FFFFC
cp_control:	.long	0x15000058
sr_value:	.long	0x40000000
irlm:		.word	0x0080

	.org	0x1600
handler:
	sts	pr, r5
	mov.l	h_vblank, r1
	mov	#1, r0
	mov.l	r0, @r1
	mov.l	h_list, r1
	mov.l	r0, @r1
	mov.l	h_status, r1
	mov	#0, r0
	mov.l	r0, @r1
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
h_status:	.long	0x15000088
h_vblank:	.long	0x1A00000C
h_list:		.long	0x1A000010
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
