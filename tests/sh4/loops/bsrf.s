! The TCNT0 wait going round through a BSRF to a branch back.
	.include	"loop.inc"
	loop_start
	mov.l	wait, r4
	mov.l	away, r6
	tcnt0_start
	tcnt0_head
	cmp/hs	r4, r0
	bt	out
site:
	bsrf	r6
	nop
out:
	bra	done
	nop
again:
	bra	head
	nop
	.align	2
wait:
	.long	5000
away:
	.long	again - site - 4
	tmu_literal
