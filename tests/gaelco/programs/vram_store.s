! The Ref020419's slave (the master held), once released: one byte stored into video RAM page
! 1, then on to the code the test left at the start of page 2.
	.text
	.global	_start
_start:
	mov.l	vram_page1, r1
	mov	#0x5A, r0
	mov.b	r0, @r1
	mov.l	vram_page2, r0
	jmp	@r0
	nop
	.align	2
vram_page1:	.long	0xB8001000
vram_page2:	.long	0xB8002000
