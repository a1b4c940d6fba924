! Waits for a number of TMU channel 0 counts: each trip reads TCNT0 once,
! subtracts it from the count at the start and compares the difference with
! the wait (CMP/HS). A polling loop on either board.
! Every loop program starts the same way: its entry, then `done`, where runs
! stop (the load address + 4), the loop's head at +8 and a parameter at +12.
	.text
	.global	_start
_start:
	bra	main
	nop
done:
	bra	done
	nop
	.long	head
param:
	.long	20000		! counts to wait
main:
	mov.l	param_at, r5
	mov.l	@r5, r4
	mov.l	tmu, r1
	mov	#1, r0
	mov.b	r0, @(4, r1)	! TSTR: channel 0 counts
	add	#12, r1		! TCNT0
	mov.l	@r1, r3		! the count at the start
head:
	mov.l	@r1, r2
	mov	r3, r0
	sub	r2, r0		! counts so far
	nop
	nop
	nop
	nop
	nop
	cmp/hs	r4, r0
	bf	head
	bra	done
	nop
	.align	2
param_at:
	.long	param
tmu:
	.long	0xFFD80000
