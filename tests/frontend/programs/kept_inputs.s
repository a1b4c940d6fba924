! The master counts its power-ons in the first word of the backup RAM, then
! copies, again and again, the JVS reply the MIE's program keeps at 8200 (a
! byte in each even byte of the MIE window) into the backup RAM from 100. The
! slave sleeps.
	.text
	.global	_start
_start:
	mov.l	cfg_addr, r1
	mov.l	@r1, r0
	mov.l	ident, r2
	cmp/eq	r2, r0
	bt	sleep_loop
	mov.l	bram, r1
	mov.l	@r1, r0
	add	#1, r0
	mov.l	r0, @r1
copy:
	mov.l	mie_reply, r2
	mov.l	bram_copy, r3
	mov	#64, r4
copy_byte:
	mov.b	@r2, r0
	mov.b	r0, @r3
	add	#2, r2
	add	#1, r3
	dt	r4
	bf	copy_byte
	mov.l	delay, r4
wait:
	dt	r4
	bf	wait
	bra	copy
	nop
sleep_loop:
	sleep
	bra	sleep_loop
	nop

	.align	2
cfg_addr:	.long	0x14000800
ident:		.long	0x17C311DB
bram:		.long	0xA0C00000
bram_copy:	.long	0xA0C00100
mie_reply:	.long	0xA0830400
delay:		.long	200000
