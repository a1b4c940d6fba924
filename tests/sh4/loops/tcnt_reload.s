! Channel 0 reloads from a TCOR0 of 1000 without an interrupt; the loop goes
! round while TCNT0 is at least the parameter and ends in the counter's last
! counts before its first reload.
	.include	"loop.inc"
	loop_start	10
	mov.l	param_at, r5
	mov.l	@r5, r4
	mov.l	tmu, r1
	mov.l	reload, r0
	mov.l	r0, @(8, r1)	! TCOR0
	mov.l	r0, @(12, r1)	! TCNT0
	mov	#1, r0
	mov.b	r0, @(4, r1)
	add	#12, r1
head:
	mov.l	@r1, r2
	cmp/hs	r4, r2
	bt	head
	loop_end
param_at:
	.long	param
reload:
	.long	1000
	tmu_literal
