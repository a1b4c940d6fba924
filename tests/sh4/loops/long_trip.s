! The TCNT0 wait with a trip of 135 instructions.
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
	mov.l	tmu, r1
	mov	#1, r0
	mov.b	r0, @(4, r1)
	add	#12, r1
	mov.l	@r1, r3
head:
	mov.l	@r1, r2
	mov	r3, r0
	sub	r2, r0
	.rept	129
	nop
	.endr
	cmp/hs	r4, r0
	bt	out
	bra	head
	nop
out:
	bra	done
	nop
	.align	2
wait:
	.long	5000
tmu:
	.long	0xFFD80000
