! Leaf calls through BSR, JSR and BSRF, and a jump table through BRAF:
! R0 = 3 * R4 + 7, R3 = R0 + 1, R1 = 10 * (R5 & 3) + 1.
	.text
	.global	_start
_start:
	bra	main
	nop
done:
	bra	done
	nop

main:
	bsr	triple
	mov	r4, r0		! the argument, set in the slot
	mov.l	add_seven_at, r2
	jsr	@r2
	nop
	mov.l	add_one_offset, r2
bsrf_at:
	bsrf	r2
	nop
	mov	r5, r6
	mov	#3, r7
	and	r7, r6
	shll2	r6
	shll	r6		! each case is four words
braf_at:
	braf	r6
	nop
	mov	#1, r1
	bra	done
	nop
	nop
	mov	#11, r1
	bra	done
	nop
	nop
	mov	#21, r1
	bra	done
	nop
	nop
	mov	#31, r1
	bra	done
	nop
	nop

triple:
	mov	r0, r1
	add	r0, r0
	rts
	add	r1, r0
add_seven:
	rts
	add	#7, r0
add_one:
	mov	r0, r3
	rts
	add	#1, r3

	.align	2
add_seven_at:
	.long	add_seven
add_one_offset:
	.long	add_one - (bsrf_at + 4)
