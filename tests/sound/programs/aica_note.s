@ Plays one looping note on channel 0 and counts timer A's FIQs.
@ The sample (16 words of 16 bits) is copied from the table below to 0x2000;
@ channel 0 loops it at one sample a frame, attack rate 31, no filter, send
@ level 15 with pan 3 (left 9 dB down). Timer A starts at 0xF0 with prescale
@ 0, so it overflows every 16 frames; the FIQ handler counts at 0x1000,
@ reloads the timer, resets the source in SCIRE and clears the interrupt.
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
fiq:				@ r8: common registers at 0x802800, r9: the count
	ldr	r10, [r9]
	add	r10, r10, #1
	str	r10, [r9]
	mov	r10, #0xF0
	str	r10, [r8, #0x90]	@ timer A: 0xF0, prescale 0
	mov	r10, #0x40
	str	r10, [r8, #0xA4]	@ SCIRE: timer A
	mov	r10, #1
	add	r11, r8, #0x500
	str	r10, [r11, #4]		@ 0x2D04: interrupt clear
	subs	pc, lr, #4

reset:
	msr	cpsr_c, #0xD1		@ FIQ mode: its banked r8, r9
	ldr	r8, =0x802800
	mov	r9, #0x1000
	mov	r10, #0
	str	r10, [r9]
	msr	cpsr_c, #0xD3		@ SVC, both masked
	ldr	r0, =table
	mov	r1, #0x2000
	mov	r2, #16
copy:
	ldrh	r3, [r0], #2
	strh	r3, [r1], #2
	subs	r2, r2, #1
	bne	copy

	mov	r4, #0x800000		@ channel 0
	mov	r0, #0x2000
	str	r0, [r4, #0x04]		@ SA bits 0-15
	mov	r0, #0
	str	r0, [r4, #0x08]		@ LSA 0
	mov	r0, #16
	str	r0, [r4, #0x0C]		@ LEA 16
	mov	r0, #31
	str	r0, [r4, #0x10]		@ AR 31, D1R 0, D2R 0
	ldr	r0, =0x3C00
	str	r0, [r4, #0x14]		@ KRS 15, DL 0, RR 0
	mov	r0, #0
	str	r0, [r4, #0x18]		@ OCT 0, FNS 0
	str	r0, [r4, #0x1C]		@ no LFO
	str	r0, [r4, #0x20]		@ no DSP send
	ldr	r0, =0x0F03
	str	r0, [r4, #0x24]		@ DISDL 15, DIPAN 3
	mov	r0, #0x20
	str	r0, [r4, #0x28]		@ TL 0, LPOFF

	ldr	r5, =0x802800
	mov	r0, #15
	str	r0, [r5]		@ MVOL 15
	mov	r0, #0x40
	str	r0, [r5, #0x9C]		@ SCIEB: timer A
	mov	r0, #0xF0
	ldr	r1, =0xC200		@ KYONEX, KYONB, LPCTL, PCMS 0, SA bits 16-22 = 0
	str	r0, [r5, #0x90]		@ timer A
	str	r1, [r4]		@ key on
	msr	cpsr_c, #0x93		@ SVC, FIQ unmasked
idle:
	b	idle

	.ltorg
	.align	2
table:
	.hword	12000, 20000, 28000, 32767, 28000, 20000, 12000, 0
	.hword	-12000, -20000, -28000, -32768, -28000, -20000, -12000, -1
