! The master copies a command list from ROM 0x10000 (its word count at
! 0xFFFC; none when 0) into command RAM at 0x10000, unmasks the GPU's
! interrupts, routes the board's interrupt byte through MIE port 2 onto IRL2
! and starts the list; its handler keeps the GPU status it saw at 8C000300
! and counts at 8C000304. The slave sleeps.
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
	mov.l	list_count, r1
	mov.l	@r1, r3
	tst	r3, r3
	bt	unblock
	mov.l	list_rom, r1
	mov.l	list_cmdram, r2
copy:
	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	copy
	add	#4, r2
	mov.l	cp_start, r1
	mov.l	list_address, r0
	mov.l	r0, @r1
	mov.l	cp_stack, r1
	mov.l	stack_address, r0
	mov.l	r0, @r1
	mov.l	cp_control, r1
	mov	#3, r0
	mov.l	r0, @r1
unblock:
	mov.l	sr_value, r0
	ldc	r0, sr
sleep_loop:
	sleep
	bra	sleep_loop
	nop

	.align	2
cfg_addr:	.long	0x14000800
ident:		.long	0x17C311DB
icr:		.long	0xFFD00000
vbr_value:	.long	0xA0001000
mie_port2:	.long	0x00800004
mie_port8:	.long	0x00800010
gpu_mask:	.long	0x15000084
list_count:	.long	0xA000FFFC
list_rom:	.long	0xA0010000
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
	mov.l	h_status, r1
	mov.l	@r1, r0
	mov.l	h_seen, r2
	mov.l	@r2, r3
	or	r0, r3
	mov.l	r3, @r2
	mov.l	@(4,r2), r3
	add	#1, r3
	mov.l	r3, @(4,r2)
	mov.l	h_vblank, r1
	mov	#1, r0
	mov.l	r0, @r1
	mov.l	h_list, r1
	mov.l	r0, @r1
	mov.l	h_status, r1
	mov	#0, r0
	mov.l	r0, @r1
	rte
	nop

	.align	2
h_status:	.long	0x15000088
h_seen:		.long	0x8C000300
h_vblank:	.long	0x1A00000C
h_list:		.long	0x1A000010
