! The master runs what the test put at 8C010000; the slave sleeps.
	.text
	.global	_start
_start:
	mov.l	cfg_addr, r1
	mov.l	@r1, r0
	mov.l	ident, r2
	cmp/eq	r2, r0
	bt	sleep_loop
	mov.l	target, r0
	jmp	@r0
	nop
sleep_loop:
	sleep
	bra	sleep_loop
	nop

	.align	2
cfg_addr:	.long	0x14000800
ident:		.long	0x17C311DB
target:		.long	0x8C010000
