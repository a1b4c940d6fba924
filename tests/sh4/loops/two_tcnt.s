! Reads TCNT0 twice a trip: not a loop the analysis takes.
	.include	"loop.inc"
	loop_start
	mov.l	wait, r4
	tcnt0_start
head:
	mov.l	@r1, r2
	mov.l	@r1, r5
	mov	r3, r0
	sub	r2, r0
	cmp/hs	r4, r0
	bf	head
	loop_end
wait:
	.long	5000
	tmu_literal
