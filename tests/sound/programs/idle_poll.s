@ A sound program that waits most of its time. Channel 0 loops a note; timer
@ A's FIQ (every 64 frames) counts ticks at TICKS; timer B runs free. The main
@ line polls timer B's register, a mailbox the host writes and the tick count,
@ stepping an idle counter on every trip. A tick changes channel 0's pitch and
@ adds to a sum; a mailbox word sets channel 0's level and is cleared.
	.equ	COMMON, 0x802800
	.equ	MAILBOX, 0x5000
	.equ	COUNTER, 0x6000
	.equ	TICKS, 0x7000
	.include "arm7.inc"
	.text
	.arm
	vectors
fiq:				@ r8: common registers, r9: the tick count
	timer_a_fiq 0x02F0	@ timer A: 0xF0, prescale 2

reset:
	msr	cpsr_c, #0xD1
	ldr	r8, =COMMON
	ldr	r9, =TICKS
	msr	cpsr_c, #0xD3
	loop_note r12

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
	note_table
