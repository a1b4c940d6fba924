! Polls TMU channel 1 through the FPU: TCNT1 goes to FPUL, FLOAT makes it a
! number, FMUL scales it and FCMP/GT compares it with a limit before BF.
	.include	"loop.inc"
	loop_start
	mov.l	tmu, r1
	mov.l	start, r0
	mov.l	r0, @(24, r1)	! TCNT1
	mov	#2, r0
	mov.b	r0, @(4, r1)	! TSTR: channel 1 counts
	add	#24, r1		! TCNT1
	mov.l	half, r0
	lds	r0, fpul
	fsts	fpul, fr2	! 0.5
	mov.l	limit, r0
	lds	r0, fpul
	fsts	fpul, fr3	! 10000.0
head:
	mov.l	@r1, r2
	lds	r2, fpul
	float	fpul, fr1
	fmul	fr2, fr1	! half the count
	fcmp/gt	fr1, fr3	! below the limit?
	bf	head
	loop_end
	tmu_literal
start:
	.long	50000
half:
	.long	0x3F000000
limit:
	.long	0x461C4000
