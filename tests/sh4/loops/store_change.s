! The TCNT0 wait that stores the counts so far in memory every trip.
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
	mov.l	var, r7
	mov.l	tmu, r1
	mov	#1, r0
	mov.b	r0, @(4, r1)
	add	#12, r1
	mov.l	@r1, r3
head:
	mov.l	@r1, r2
	mov	r3, r0
	sub	r2, r0
	mov.l	r0, @r7		! the counts so far
	cmp/hs	r4, r0
	bf	head
	bra	done
	nop
	.align	2
wait:
	.long	5000
var:
	.long	0x8C080000
tmu:
	.long	0xFFD80000
