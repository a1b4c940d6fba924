! A DT/BF delay loop of the parameter's count of trips.
	.include	"loop.inc"
	loop_start	1000
	mov.l	param_at, r5
	mov.l	@r5, r2
head:
	dt	r2
	bf	head
	loop_end
param_at:
	.long	param
