! Waits for an I/O register in a quiet page to read other than 0; a trip of
! seven instructions.
	.include	"loop.inc"
	loop_start
	mov.l	io, r8
head:
	nop
	mov.l	@r8, r0
	nop
	nop
	nop
	tst	r0, r0
	bt	head
	loop_end
io:
	.long	0xB4000000
