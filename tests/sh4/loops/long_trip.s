! The TCNT0 wait with a trip of 135 instructions.
	.include	"loop.inc"
	loop_start
	mov.l	wait, r4
	tcnt0_start
	tcnt0_head
	.rept	129
	nop
	.endr
	cmp/hs	r4, r0
	bt	out
	bra	head
	nop
out:
	loop_end
wait:
	.long	5000
	tmu_literal
