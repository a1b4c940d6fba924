! The TCNT0 wait going round through RTE (SPC holds the head, SSR the SR).
	.text
	.global	_start
_start:
	bra	main
	nop
done:
	bra	done
	nop
	.long	head
	.long	0
main:
	mov.l	wait, r4
	mov.l	head_at, r0
	ldc	r0, spc
	stc	sr, r0
	ldc	r0, ssr
	mov.l	tmu, r1
	mov	#1, r0
	mov.b	r0, @(4, r1)
	add	#12, r1
	mov.l	@r1, r3
head:
	mov.l	@r1, r2
	mov	r3, r0
	sub	r2, r0
	cmp/hs	r4, r0
	bt	out
	rte
	nop
out:
	bra	done
	nop
	.align	2
wait:
	.long	5000
head_at:
	.long	head
tmu:
	.long	0xFFD80000
