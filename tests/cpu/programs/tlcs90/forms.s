; The forms the other programs leave out: short direct-page forms, a
; register form that repeats a one-byte form, and more operations behind
; each memory prefix. Results are pushed onto a log growing down from
; 0xFF00; memory results stay at 0xFE00-0xFE4F and 0xFF60-0xFF65.
	.include	"program.inc"

	stack_start
	ld	hl,#table
	ld	de,#0xfe00
	ld	bc,#8
	ldir				; FE00-FE07 = 10 20 30 40 50 60 70 80
	ld	(0xff60),#0x05
	ld	(0xff61),#0xff
	setaf	0x3c, 0x00
	ld	b,a
	push	bc			; 1: 3C00
	ld	hl,#0xbeef
	ld	(0xff62),hl		; FF62 = EF BE
	setaf	0x10, 0x00
	add	a,(0xff60)
	push	af			; 2: 1500
	sub	a,(0xff60)
	push	af			; 3: 1002
	and	a,(0xff60)
	push	af			; 4: 0054
	cp	a,(0xff60)
	push	af			; 5: 009B
	ldw	(0xff64),#0x8000
	setaf	0x00, 0x00
	decw	(0xff64)		; FF64 = FF 7F
	push	af			; 6: 0016
	setaf	0x00, 0x01
	bit	4,(0xff60)
	push	af			; 7: 0051
	res	0,(0xff61)		; FF61 = FE
	setaf	0x00, 0x00
	or	(0xff61),#0x01		; FF61 = FF
	push	af			; 8: 0084
	ld	hl,#0xfe03
	mul	hl,(hl)
	push	hl			; 9: 00C0
	ld	hl,#100
	setaf	0x00, 0x04
	div	hl,(0xff60)
	push	hl			; 10: 0014
	push	af			; 11: 0000
	ld	ix,#0x1000
	ld	hl,#0xfe00
	setaf	0x00, 0x00
	add	ix,(hl)
	push	ix			; 12: 3010
	ld	hl,#0xfe00
	ld	de,#0xfe40
	ld	bc,#1
	.db	0xfe, 0x50		; ldiw: FE40 = 10 20
	push	hl			; 13: FE02
	push	af			; 14: 0000
	ld	hl,#0xfe06
	ld	de,#0xfe4e
	ld	bc,#2
	.db	0xfe, 0x53		; lddrw: FE4E = 70 80, FE4C = 50 60
	push	hl			; 15: FE02
	push	de			; 16: FE4A
	ld	bc,#0x1234
	.db	0xe3, 0x62, 0xff, 0x50	; ex (0xff62),bc: FF62 = 34 12
	push	bc			; 17: BEEF
	ld	ix,#0xfe00
	setaf	0xff, 0x00
	xor	a,2(ix)
	push	af			; 18: CF84
	ld	iy,#0xfe08
	ld	hl,#0x0101
	setaf	0x00, 0x00
	or	hl,-4(iy)
	push	hl			; 19: 6151
	push	af			; 20: 0004
	ld	hl,#0xfe00
	setaf	0x07, 0x00
	inc	a(hl)			; FE07 = 81
	push	af			; 21: 0780
	setaf	0x00, 0x01
	rrc	1(ix)			; FE01 = 10
	push	af			; 22: 0000
	ld	hl,#0x0102
	push	hl
	set	7,1(sp)			; 23: 8102
	setaf	0x00, 0x00
	ld	b,#0x5a
	.db	0xf8, 0x36		; ld a,b in its register form
	push	af			; 24: 5A00
	setaf	0x00, 0x00
	sub	3(ix),#0x40		; FE03 = 00
	push	af			; 25: 0042
	halt

table:	.db	0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80
