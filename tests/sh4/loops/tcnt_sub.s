! Waits for a number of TMU channel 0 counts: each trip reads TCNT0 once,
! subtracts it from the count at the start and compares the difference with
! the wait (CMP/HS). A polling loop on either board.
	.include	"loop.inc"
	loop_start	20000	! counts to wait
	mov.l	param_at, r5
	mov.l	@r5, r4
	tcnt0_start
	tcnt0_head
	nop
	nop
	nop
	nop
	nop
	cmp/hs	r4, r0
	bf	head
	loop_end
param_at:
	.long	param
	tmu_literal
