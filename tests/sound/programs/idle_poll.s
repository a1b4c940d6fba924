@ A sound program that waits most of its time. Channel 0 loops a note; timer
@ A's FIQ (every 64 frames) counts ticks at TICKS; timer B runs free. The main
@ line polls timer B's register, a mailbox the host writes and the tick count,
@ stepping an idle counter on every trip. A tick changes channel 0's pitch and
@ adds to a sum; a mailbox word sets channel 0's level and is cleared.
	.equ	COMMON, 0x802800
	.equ	MAILBOX, 0x5000
	.equ	COUNTER, 0x6000
	.equ	TICKS, 0x7000
	.text
	.arm
	.org 0
	b	reset
	b	.		@ undefined
	b	.		@ software interrupt
	b	.		@ prefetch abort
	b	.		@ data abort
	b	.
	b	.		@ IRQ
fiq:				@ r8: common registers, r9: the tick count
	ldr	r10, [r9]
	add	r10, r10, #1
	str	r10, [r9]
	ldr	r10, =0x02F0
	str	r10, [r8, #0x90]	@ timer A: 0xF0, prescale 2
	mov	r10, #0x40
	str	r10, [r8, #0xA4]	@ SCIRE: timer A
	mov	r10, #1
	add	r11, r8, #0x500
	str	r10, [r11, #4]		@ 0x2D04: interrupt clear
	subs	pc, lr, #4

reset:
	msr	cpsr_c, #0xD1
	ldr	r8, =COMMON
	ldr	r9, =TICKS
	msr	cpsr_c, #0xD3
	ldr	r0, =table
	mov	r1, #0x2000
	mov	r2, #16
copy:
	ldrh	r3, [r0], #2
	strh	r3, [r1], #2
	subs	r2, r2, #1
	bne	copy

	mov	r12, #0x800000		@ channel 0
	mov	r0, #0x2000
	str	r0, [r12, #0x04]	@ SA bits 0-15
	mov	r0, #0
	str	r0, [r12, #0x08]	@ LSA 0
	mov	r0, #16
	str	r0, [r12, #0x0C]	@ LEA 16
	mov	r0, #31
	str	r0, [r12, #0x10]	@ AR 31
	ldr	r0, =0x3C00
	str	r0, [r12, #0x14]	@ KRS 15
	mov	r0, #0
	str	r0, [r12, #0x18]	@ OCT 0, FNS 0
	str	r0, [r12, #0x1C]
	str	r0, [r12, #0x20]
	ldr	r0, =0x0F03
	str	r0, [r12, #0x24]	@ DISDL 15, DIPAN 3
	mov	r0, #0x20
	str	r0, [r12, #0x28]	@ TL 0, LPOFF

	ldr	r5, =COMMON
	mov	r0, #15
	str	r0, [r5]		@ MVOL 15
	mov	r0, #0x40
	str	r0, [r5, #0x9C]		@ SCIEB: timer A
	ldr	r0, =0x02F0
	str	r0, [r5, #0x90]		@ timer A
	ldr	r0, =0x0500
	str	r0, [r5, #0x94]		@ timer B: prescale 5, free
	ldr	r1, =0xC200
	str	r1, [r12]		@ key on
	ldr	r4, =MAILBOX
	ldr	r6, =COUNTER
	ldr	r7, =TICKS
	mov	r3, #0
	msr	cpsr_c, #0x93		@ SVC, FIQ unmasked

wait:
	ldr	r0, [r5, #0x94]		@ timer B
	ldr	r1, [r6]
	add	r1, r1, #1
	str	r1, [r6]		@ the idle counter
	ldr	r1, [r4]
	cmp	r1, #0
	bne	command
	ldr	r1, [r7]
	cmp	r1, r3
	beq	wait
	mov	r3, r1			@ a tick
	and	r2, r1, #0xFF
	mov	r2, r2, lsl #2
	str	r2, [r12, #0x18]	@ FNS from the tick count
	ldr	r2, [r7, #4]
	add	r2, r2, r1
	str	r2, [r7, #4]
	b	wait
command:
	and	r2, r1, #0x3F
	mov	r2, r2, lsl #8
	orr	r2, r2, #0x20
	str	r2, [r12, #0x28]	@ TL from the mailbox
	mov	r1, #0
	str	r1, [r4]
	b	wait

	.ltorg
	.align	2
table:
	.hword	12000, 20000, 28000, 32767, 28000, 20000, 12000, 0
	.hword	-12000, -20000, -28000, -32768, -28000, -20000, -12000, -1
