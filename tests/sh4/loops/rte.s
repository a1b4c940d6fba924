! The TCNT0 wait going round through RTE (SPC holds the head, SSR the SR).
	.include	"loop.inc"
	loop_start
	mov.l	wait, r4
	mov.l	head_at, r0
	ldc	r0, spc
	stc	sr, r0
	ldc	r0, ssr
	tcnt0_start
	tcnt0_head
	cmp/hs	r4, r0
	bt	out
	rte
	nop
out:
	loop_end
wait:
	.long	5000
head_at:
	.long	head
	tmu_literal
