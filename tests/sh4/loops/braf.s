! The TCNT0 wait with the way back through BRAF, which the analysis does not take.
	.include	"loop.inc"
	loop_start
	mov.l	wait, r4
	mov.l	back, r6
	tcnt0_start
	tcnt0_head
	cmp/hs	r4, r0
	bt	out
site:
	braf	r6
	nop
out:
	loop_end
wait:
	.long	5000
back:
	.long	head - site - 4
	tmu_literal
