; Rotates and shifts, bit operations, digit rotates, decimal adjust, the
; carry operations, increments (with INCX / DECX), MUL and DIV. Each result
; is pushed onto a log growing down from 0xFF00 (the register or word
; first, then AF); memory results stay at 0xFE00 and 0xFF40-0xFF55.
	.include	"program.inc"

	stack_start
	ld	hl,#0xfe00
	setaf	0x81, 0x00
	rlca				; 1: A = 03, F = 0D
	push	af
	setaf	0x00, 0x00
	ld	d,#0x01
	rrc	d			; 2: D = 80, F = 89
	push	de
	push	af
	ld	(hl),#0x80
	setaf	0x00, 0x01
	rl	(hl)			; 3: (FE00) = 01, F = 09
	push	af
	setaf	0x01, 0x00
	rr	a			; 4: A = 00, F = 4D
	push	af
	ld	(0xff40),#0x40
	setaf	0x00, 0x00
	sla	(0xff40)		; 5: (FF40) = 80, F = 80
	push	af
	setaf	0x00, 0x00
	ld	e,#0x81
	sra	e			; 6: E = C0, F = 8D
	push	de
	push	af
	setaf	0xff, 0x00
	sll	a			; 7: A = FE, F = 89
	push	af
	setaf	0x03, 0x00
	srl	a			; 8: A = 01, F = 09
	push	af
	setaf	0x80, 0x01
	bit	7,a			; 9: F = 11
	push	af
	ld	(hl),#0xfe
	setaf	0x00, 0x00
	bit	0,(hl)			; 10: F = 50
	push	af
	set	3,(0xff41)		; (FF41) = 08
	ld	d,#0xff
	res	7,d
	push	de			; 11: D = 7F
	ld	ix,#0xff41
	setaf	0x00, 0x00
	.db	0xf0, 0x01, 0x1a	; tset 2,1(ix): 12: (FF42) = 04, F = 50
	push	af
	ld	e,#0x01
	setaf	0x00, 0x00
	tset	0,e			; 13: E = 01, F = 10
	push	af
	ld	(hl),#0x34
	setaf	0x12, 0x09
	.db	0xe2, 0x10		; rld (hl): 14: (FE00) = 42, A = 13, F = 09
	push	af
	ld	(0xff43),#0x34
	setaf	0x12, 0x00
	.db	0xe7, 0x43, 0x11	; rrd (0xff43): 15: (FF43) = 23, A = 14, F = 04
	push	af
	setaf	0x15, 0x00
	add	a,#0x27
	daa				; 16: A = 42, F = 14
	push	af
	setaf	0x10, 0x00
	sub	a,#0x01
	daa				; 17: A = 09, F = 06
	push	af
	setaf	0x5a, 0x00
	cpl				; 18: A = A5, F = 12
	push	af
	setaf	0x00, 0x00
	scf				; 19: F = 09
	push	af
	setaf	0x00, 0x19
	ccf				; 20: F = 10
	push	af
	setaf	0x00, 0x10
	ccf				; 21: F = 19
	push	af
	setaf	0x00, 0x1b
	.db	0x0c			; rcf: 22: F = 00
	push	af
	; increments
	setaf	0x00, 0x01
	ld	d,#0xff
	inc	d			; 23: D = 00, F = 59
	push	de
	push	af
	setaf	0x7f, 0x00
	inc	a			; 24: A = 80, F = 94
	push	af
	setaf	0x00, 0x00
	ld	e,#0x00
	dec	e			; 25: E = FF, F = 9A
	push	de
	push	af
	ld	(hl),#0x80
	setaf	0x00, 0x00
	dec	(hl)			; 26: (FE00) = 7F, F = 16
	push	af
	ld	(0xff50),#0xff
	ld	(0xff51),#0x12
	setaf	0x00, 0x00
	inc	(0xff50)		; (FF50) = 00, X set
	incx	(0xff51)		; 27: (FF51) = 13, F = 00
	push	af
	incx	(0xff51)		; X clear: (FF51) stays 13; 28: F = 00
	push	af
	ld	(0xff52),#0x00
	ld	(0xff53),#0x00
	setaf	0x00, 0x00
	dec	(0xff52)		; (FF52) = FF
	decx	(0xff53)		; (FF53) = FF, X stays set
	decx	(0xff53)		; 29: (FF53) = FE, F = 82
	push	af
	ldw	(0xff54),#0x7fff
	setaf	0x00, 0x00
	incw	(0xff54)		; 30: (FF54) = 8000, F = 94
	push	af
	ld	(hl),#0x00
	inc	hl
	ld	(hl),#0x00
	dec	hl
	setaf	0x00, 0x00
	decw	(hl)			; 31: (FE00) = FFFF, F = 9A
	push	af
	setaf	0x00, 0xd7
	ld	de,#0xffff
	inc	de			; 32: DE = 0000, F = DF
	push	de
	push	af
	ld	de,#0x0001
	dec	de			; 33: DE = 0000, F = D7
	push	de
	push	af
	; MUL and DIV (flags other than V untouched)
	setaf	0x00, 0x00
	ld	hl,#0x1234
	mul	hl,#0x10		; 34: HL = 0340
	push	hl
	ld	hl,#0x00ff
	ld	d,#0xff
	mul	hl,d			; 35: HL = FE01
	push	hl
	ld	hl,#0x0345
	div	hl,#0x10		; 36: HL = 0534, F = 00
	push	hl
	push	af
	ld	hl,#0x1234
	div	hl,#0x10		; 37: quotient 0123 > 255: F = 04
	push	af
	ld	hl,#0x1234
	ld	e,#0x00
	div	hl,e			; 38: HL = 34ED, F = 04
	push	hl
	push	af
	halt
