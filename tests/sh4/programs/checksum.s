! Sum and exclusive-or of R5 bytes at R4, stored as two words at R6.
! Every program starts the same way: its entry, then `done`, where the
! runs stop (the load address + 4).
	.text
	.global	_start
_start:
	bra	main
	nop
done:
	bra	done
	nop

main:
	mov	#0, r0		! sum
	mov	#0, r1		! exclusive-or
	tst	r5, r5
	bt	store
loop:
	mov.b	@r4+, r2
	extu.b	r2, r2
	add	r2, r0
	dt	r5
	bf/s	loop
	xor	r2, r1
store:
	mov.l	r0, @r6
	bra	done
	mov.l	r1, @(4,r6)
