! Unsigned 64/32 division by the programming manual's DIV1 sequence, for R5
! entries at R4 of three words: dividend high, dividend low, divisor. The
! quotient replaces the divisor. The high word must be below the divisor.
	.text
	.global	_start
_start:
	bra	main
	nop
done:
	bra	done
	nop

main:
	tst	r5, r5
	bt	done
next:
	mov.l	@r4, r1		! high
	mov.l	@(4,r4), r2	! low
	mov.l	@(8,r4), r0	! divisor
	div0u
	.rept	32
	rotcl	r2
	div1	r0, r1
	.endr
	rotcl	r2
	mov.l	r2, @(8,r4)
	dt	r5
	bf/s	next
	add	#12, r4
	bra	done
	nop
