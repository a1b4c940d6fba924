! Counts the underflows of TMU channel 0 in R8: the channel counts P/4
! (16 CPU cycles on the Hikaru's clocks) from 99, reloads 99, and its
! interrupt (TUNI0, priority 15) runs the handler at VBR + 0x600, which
! clears UNF and adds one to R8. The main program waits in an idle loop.
! Loaded at 0x8C010000, which is also VBR.
	.text
start:
	bra	main
	nop
done:
	bra	done
	nop
main:
	mov.l	vbr_value, r0
	ldc	r0, vbr
	mov	#0, r8
	mov.l	ipra, r1
	mov.l	ipra_value, r0
	mov.w	r0, @r1			! IPRA: TMU0 at priority 15
	mov.l	tmu, r1
	mov.l	period, r0
	mov.l	r0, @(8, r1)		! TCOR0
	mov.l	r0, @(12, r1)		! TCNT0
	mov	#0x20, r0
	mov.w	r0, @(16, r1)		! TCR0: UNIE, P/4
	mov	#1, r0
	mov.b	r0, @(4, r1)		! TSTR: channel 0 counts
	mov.l	sr_value, r0
	ldc	r0, sr			! MD only: BL and IMASK clear
idle:
	bra	idle
	nop

	.align 2
vbr_value:	.long 0x8C010000
ipra:		.long 0xFFD00004
ipra_value:	.long 0xF000
tmu:		.long 0xFFD80000
period:		.long 99
sr_value:	.long 0x40000000

	.org 0x600
handler:
	mov.l	tcr0, r0
	mov	#0x20, r1
	mov.w	r1, @r0			! UNF cleared, UNIE kept
	rte
	add	#1, r8
	.align 2
tcr0:		.long 0xFFD80010
