! One instruction of each row of the loop analysis's table, in the order of
! the table test, then instructions outside it. Rn is R3 and Rm R5 (FR3 and
! FR5) wherever the instruction names them.
	.text
	.global	_start
_start:
	movt	r3
	mov	#1, r3
	mova	pool, r0
	mov.l	pool, r3
	mov.w	half, r3
	mov.l	@r5, r3
	mov.l	@(8, r5), r3
	mov.l	@(r0, r5), r3
	mov.l	@r5+, r3
	mov.l	r5, @-r3
	mov.l	r5, @(r0, r3)
	sts.l	pr, @-r3
	lds.l	@r3+, pr
	and	r5, r3
	and	#1, r0
	or	r5, r3
	or	#1, r0
	xor	r5, r3
	xor	#1, r0
	exts.b	r5, r3
	exts.w	r5, r3
	extu.b	r5, r3
	extu.w	r5, r3
	shll	r3
	shal	r3
	shlr	r3
	shar	r3
	dt	r3
	shad	r5, r3
	shld	r5, r3
	cmp/eq	r5, r3
	cmp/eq	#1, r0
	tst	r5, r3
	tst	#1, r0
	clrt
	sett
	nop
	ldtlb
	pref	@r3
	ocbi	@r3
	ocbp	@r3
	ocbwb	@r3
	bt	_start
	bf	_start
	bt/s	_start
	bf/s	_start
	bra	_start
	bsr	_start
	jmp	@r3
	jsr	@r3
	rts
	fmov.s	@r5, fr3
	fldi0	fr3
	fldi1	fr3
	fabs	fr3
	fcmp/eq	fr5, fr3
	mov	r5, r3
	lds	r3, fpul
	sts	fpul, r3
	fsts	fpul, fr3
	flds	fr3, fpul
	fmov	fr5, fr3
	add	r5, r3
	add	#1, r3
	sub	r5, r3
	neg	r5, r3
	not	r5, r3
	shll2	r3
	shll8	r3
	shll16	r3
	shlr2	r3
	shlr8	r3
	shlr16	r3
	float	fpul, fr3
	ftrc	fr3, fpul
	fmul	fr5, fr3
	fadd	fr5, fr3
	fsub	fr5, fr3
	fdiv	fr5, fr3
	fneg	fr3
	cmp/hi	r5, r3
	cmp/hs	r5, r3
	cmp/gt	r5, r3
	cmp/ge	r5, r3
	cmp/pz	r3
	cmp/pl	r3
	fcmp/gt	fr5, fr3
	mov.l	r5, @r3
	mov.l	r5, @(8, r3)
	fmov.s	fr5, @r3
	! Outside the table.
	braf	r3
	bsrf	r3
	rte
	mov.b	@r5, r3
	mov.w	@r5, r3
	mov.l	@(4, gbr), r0
	mov.b	r5, @r3
	mov.l	r0, @(4, gbr)
	fmov.s	fr5, @-r3
	fmov.s	@r5+, fr3
	addc	r5, r3
	mul.l	r5, r3
	swap.w	r5, r3
	rotl	r3
	lds	r3, pr
	sts	pr, r3
	ldc	r3, gbr
	fsqrt	fr3
	fmac	fr0, fr5, fr3
	tas.b	@r3
	sleep
	! One register as both operands.
	add	r3, r3
	fmul	fr3, fr3
	mov	r3, r3
half:
	.word	0x1234
	.align	2
pool:
	.long	0
