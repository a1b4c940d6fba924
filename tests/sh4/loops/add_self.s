! The TCNT0 wait that doubles the counts by adding the value to itself.
	.include	"loop.inc"
	loop_start
	mov.l	wait, r4
	tcnt0_start
	tcnt0_head
	add	r0, r0
	cmp/hs	r4, r0
	bf	head
	loop_end
wait:
	.long	10000
	tmu_literal
