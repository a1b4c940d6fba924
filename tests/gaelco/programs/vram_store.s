! The Ref020419's slave, once released: one byte stored into video RAM page 1.
	.text
	.global	_start
_start:
	mov.l	vram_page1, r1
	mov	#0x5A, r0
	mov.b	r0, @r1
1:	bra	1b
	nop
	.align	2
vram_page1:	.long	0xB8001000
