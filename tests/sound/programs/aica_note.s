@ Plays one looping note on channel 0 and counts timer A's FIQs.
@ The sample (16 words of 16 bits) is copied from the table below to 0x2000;
@ channel 0 loops it at one sample a frame, attack rate 31, no filter, send
@ level 15 with pan 3 (left 9 dB down). Timer A starts at 0xF0 with prescale
@ 0, so it overflows every 16 frames; the FIQ handler counts at 0x1000,
@ reloads the timer, resets the source in SCIRE and clears the interrupt.
	.include "arm7.inc"
	.text
	.arm
	vectors
fiq:				@ r8: common registers at 0x802800, r9: the count
	timer_a_fiq 0xF0	@ timer A: 0xF0, prescale 0

reset:
	msr	cpsr_c, #0xD1		@ FIQ mode: its banked r8, r9
	ldr	r8, =0x802800
	mov	r9, #0x1000
	mov	r10, #0
	str	r10, [r9]
	msr	cpsr_c, #0xD3		@ SVC, both masked
	loop_note r4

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
	note_table
