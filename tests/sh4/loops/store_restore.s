! Waits for a flag in memory; each trip counts a word up and stores its old
! value back, which leaves memory as it was.
	.include	"loop.inc"
	loop_start
	mov.l	var, r7
	mov.l	flag, r8
head:
	mov.l	@r7, r2
	add	#1, r2
	mov.l	r2, @r7
	add	#-1, r2
	mov.l	r2, @r7
	mov.l	@r8, r0
	tst	r0, r0
	bt	head
	loop_end
var:
	.long	0x8C080000
flag:
	.long	0x8C080004
