; Timer and watchdog interrupts for the 837-13551's TMP90PH44, and the
; board's output pins moved by both. Timer 1 ticks every 64 states with a
; period of 7 (an interrupt every 448 states): it counts at `ticks` and steps
; port 6's latch. The watchdog (2^13 states) is never cleared: each of its
; interrupts counts at `dogs` and steps port 7's latch. Ports 6 and 7 are
; outputs; the main loop only spins.
	.area	CODE (ABS)

ticks	= 0xfe00
dogs	= 0xfe02

	.org	0
	jp	start
	.org	0x20
	jp	dog_isr
	.org	0x28
	jp	timer_isr

start:	ld	sp,#0xffc0
	ld	(0xffd2),#0x80		; watchdog on, 2^13 states
	ld	(0xffcd),#0xff		; ports 6 and 7 as outputs
	ld	(0xffcb),#0
	ld	(0xffcc),#0
	ld	(0xffd5),#7		; timer 1's period
	ld	(0xffd8),#0x08		; timer 1: a tick every 64 states
	ld	(0xffdc),#0x22		; the prescaler and timer 1 run
	ld	(0xfff5),#0x04		; timer 1
	ei
main:	jr	main

timer_isr:
	incw	(ticks)
	inc	(0xffcb)
	reti

dog_isr: incw	(dogs)
	inc	(0xffcc)
	reti
