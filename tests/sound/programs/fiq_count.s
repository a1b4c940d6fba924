@ Counts FIQs. The test raises the FIQ line between frames; the handler lowers
@ it through the bus register at 0x800100, counts in its banked r8 and keeps
@ the count in RAM. The main line runs in SYS mode with FIQ unmasked and IRQ
@ masked, stepping a word of its own and looking at the count.
	.include "arm7.inc"
	.text
	.arm
	vectors
fiq:
	mov	r9, #0x800000
	mov	r10, #0
	str	r10, [r9, #0x100]	@ lower the line
	add	r8, r8, #1
	ldr	r11, =count
	str	r8, [r11]
	subs	pc, lr, #4

reset:
	msr	cpsr_c, #0xD1		@ FIQ mode, to clear its r8
	mov	r8, #0
	msr	cpsr_c, #0x9F		@ SYS mode, FIQ unmasked
	ldr	sp, =stack_top
	ldr	r1, =work
	mov	r2, #0
loop:
	add	r2, r2, #1
	str	r2, [r1]
	ldr	r3, =count
	ldr	r4, [r3]
	cmp	r4, #10
	bne	loop
done:
	b	done

	.ltorg
	.align	4
count:	.word	0
work:	.word	0
	.space	256
stack_top:
