! The TCNT0 wait that stores the counts so far in memory every trip.
	.include	"loop.inc"
	loop_start
	mov.l	wait, r4
	mov.l	var, r7
	tcnt0_start
	tcnt0_head
	mov.l	r0, @r7		! the counts so far
	cmp/hs	r4, r0
	bf	head
	loop_end
wait:
	.long	5000
var:
	.long	0x8C080000
	tmu_literal
