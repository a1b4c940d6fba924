; The eight byte and eight word operations and their flags. Each result is
; pushed (AF, with HL first for the word forms) onto a log that grows down
; from 0xFF00; the program ends on HALT.
	.include	"program.inc"

	stack_start
	setaf	0x01, 0x00
	add	a,#0x0f			; 1: A = 10, F = 10
	push	af
	setaf	0x80, 0x00
	ld	b,#0x80
	add	a,b			; 2: A = 00, F = 4D
	push	af
	setaf	0x00, 0x01
	adc	a,#0x7f			; 3: A = 80, F = 94
	push	af
	setaf	0x00, 0x00
	sub	a,#0x01			; 4: A = FF, F = 9B
	push	af
	ld	hl,#0xfe00
	ld	(hl),#0x00
	setaf	0x80, 0x01
	sbc	a,(hl)			; 5: A = 7F, F = 16
	push	af
	setaf	0x42, 0x00
	cp	a,#0x42			; 6: A = 42, F = 42
	push	af
	setaf	0x3c, 0x09
	and	a,#0x0f			; 7: A = 0C, F = 14
	push	af
	setaf	0x01, 0x00
	or	a,#0x80			; 8: A = 81, F = 84
	push	af
	setaf	0x5a, 0x00
	xor	a,a			; 9: A = 00, F = 44
	push	af
	setaf	0x7f, 0x20
	add	a,#0x01			; 10: A = 80, F = B4 (I kept)
	push	af
	di
	setaf	0x80, 0x00
	neg				; 11: A = 80, F = 8F
	push	af
	ld	(hl),#0xfb
	setaf	0x00, 0x00
	add	(hl),#0x05		; 12: (FE00) = 00, F = 59
	push	af
	ld	(0xff30),#0x10
	setaf	0x10, 0x00
	cp	(0xff30),#0x11		; 13: F = 9B
	push	af
	setaf	0x33, 0x00
	ld	d,#0x0f
	add	d,#0x01			; 14: D = 10, F = 10
	push	de
	push	af
	; words
	ld	hl,#0xffff
	setaf	0x00, 0x00
	add	hl,#0x0001		; 15: HL = 0000, F = 59
	push	hl
	push	af
	ld	hl,#0x8000
	ld	de,#0x0001
	setaf	0x00, 0x00
	sub	hl,de			; 16: HL = 7FFF, F = 16
	push	hl
	push	af
	ldw	(0xff32),#0x0000
	ld	hl,#0x0fff
	setaf	0x00, 0x01
	adc	hl,(0xff32)		; 17: HL = 1000, F = 10
	push	hl
	push	af
	ld	hl,#0x1234
	ld	bc,#0x1235
	push	bc
	pop	af			; F = 35: I set, then
	di				; cleared
	cp	hl,bc			; 18: HL = 1234, F = 9B
	push	hl
	push	af
	setaf	0x00, 0x00
	and	hl,#0x00ff		; 19: HL = 0034, F = 10
	push	hl
	push	af
	setaf	0x00, 0x00
	xor	hl,hl			; 20: HL = 0000, F = 44
	push	hl
	push	af
	.db	0xeb, 0x02, 0xfe, 0x3f, 0x01, 0x80	; ldw (0xfe02),#0x8001
	ld	hl,#0xfe02
	setaf	0x00, 0x01
	sbc	hl,(hl)			; 21: HL = FE02 - 8001 - 1 = 7E00, F = 02
	push	hl
	push	af
	ld	ix,#0xffff
	setaf	0x00, 0x00
	add	ix,#0x0001		; 22: IX = 0000, F = 19
	push	ix
	push	af
	ld	iy,#0x7000
	ld	de,#0x1000
	setaf	0x00, 0xc0
	add	iy,de			; 23: IY = 8000, F = C0
	push	iy
	push	af
	halt
