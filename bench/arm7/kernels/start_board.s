@ Start-up on the core: the bench puts the iteration count at 0x40 and the
@ kernel mask at 0x44; the check value goes to 0x48 and 1 to 0x4C when done.
	.text
	.arm
	.global	_start
_start:
	b	reset
	.org	0x40
iterations:	.word	0
mask:		.word	0
check:		.word	0
done:		.word	0
reset:
	ldr	sp, =0x7F0000
	ldr	r0, iterations
	ldr	r1, mask
	bl	kernels_run
	str	r0, check
	mov	r0, #1
	str	r0, done
spin:
	b	spin
	.ltorg
