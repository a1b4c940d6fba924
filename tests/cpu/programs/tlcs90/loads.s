; Loads, exchanges and the stack in every addressing mode. Results land at
; 0xFE00-0xFE33; the program ends on HALT with SP back at 0xFF00.
	.include	"program.inc"
	stack_start
	; byte stores in every destination mode
	ld	hl,#0xfe00
	ld	a,#0x11
	ld	(hl),a			; FE00 = 11
	ld	bc,#0xfe01
	ld	a,#0x22
	ld	(bc),a			; FE01 = 22
	ld	de,#0xfe02
	ld	(de),#0x33		; FE02 = 33
	ld	ix,#0xfe00
	ld	3(ix),#0x44		; FE03 = 44
	ld	iy,#0xfe10
	ld	b,#0x55
	ld	-12(iy),b		; FE04 = 55
	ld	(0xfe05),#0x66		; FE05 = 66
	ld	(0xff20),#0x77		; FF20 = 77
	ld	a,(0xff20)		; A = 77
	ld	(0xfe06),a		; FE06 = 77
	ld	a,#2
	ld	c,a(hl)			; C = (FE02) = 33
	ld	a,#7
	ld	a(hl),c			; FE07 = 33
	; byte loads in every source mode
	ld	bc,#0xfe03
	ld	a,(bc)
	ld	(0xfe08),a		; 44
	ld	de,#0xfe04
	ld	a,(de)
	ld	(0xfe09),a		; 55
	ld	l,(hl)			; HL = FE00: L = 11
	ld	(0xfe0a),l		; 11
	ld	ix,#0xfe01
	ld	b,(ix)
	ld	(0xfe0b),b		; 22
	ld	iy,#0xfe05
	ld	c,(iy)
	ld	(0xfe0c),c		; 66
	ld	hl,#0xa55a
	push	hl			; (FEFE) = 5A, (FEFF) = A5
	ld	d,(sp)			; 5A
	ld	e,1(sp)			; A5
	ld	(0xfe0d),de		; FE0D = A5, FE0E = 5A
	pop	hl
	ld	a,(0xfe07)
	ld	(0xfe0f),a		; 33
	ld	h,(0xff20)
	ld	(0xfe10),h		; 77
	ld	ix,#0xfe00
	ld	l,5(ix)
	ld	(0xfe11),l		; 66
	ld	iy,#0xfe10
	ld	e,-15(iy)
	ld	(0xfe12),e		; 22
	ld	hl,#0xfe00
	ld	a,#4
	ld	b,a(hl)
	ld	(0xfe13),b		; 55
	; words
	ld	bc,#0x1234
	ld	(0xfe14),bc		; 34 12
	.db	0xeb, 0x16, 0xfe, 0x3f, 0xef, 0xbe	; ldw (0xfe16),#0xbeef
	ldw	(0xff22),#0xcafe
	ld	hl,(0xff22)
	ld	(0xfe18),hl		; FE CA
	ld	ix,#0xfe14
	ld	de,(ix)			; 1234
	ld	iy,2(ix)		; BEEF
	ld	(0xfe1a),iy		; EF BE
	ld	(0xff24),de
	ld	bc,(0xff24)		; 1234
	ld	hl,bc
	ld	de,hl
	ld	ix,de			; 1234
	.db	0xf4, 0x03, 0x3a	; lda hl,3(ix)
	ld	(0xfe1c),hl		; 37 12
	.db	0x17			; ldar hl,here
	.dw	here-.-2
	ld	(0xfe1e),hl		; the address of here
	; exchanges
	ld	de,#0x1122
	ld	hl,#0x3344
	ex	de,hl
	ld	(0xfe20),de		; 44 33
	ld	bc,#0x5566
	push	bc
	ex	(sp),hl			; HL = 5566, (SP) = 1122
	pop	bc
	ld	(0xfe22),hl		; 66 55
	ld	(0xfe24),bc		; 22 11
	ld	hl,#0xfe24
	ld	ix,#0x7788
	ex	(hl),ix			; IX = 1122, FE24 = 88 77
	ld	(0xfe26),ix		; 22 11
	ld	a,#0x99
	.db	0x09			; ex af,af'
	ld	a,#0xaa
	.db	0x09			; ex af,af'
	ld	(0xfe28),a		; 99
	.db	0x09			; ex af,af'
	ld	(0xfe29),a		; AA
	.db	0x09			; ex af,af'
	ld	bc,#0x0102
	exx
	ld	bc,#0x0304
	exx
	ld	(0xfe2a),bc		; 02 01
	exx
here:	ld	(0xfe2c),bc		; 04 03
	exx
	ld	hl,#0x12d5
	push	hl
	pop	af
	push	af
	pop	de
	ld	(0xfe2e),de		; D5 12
	push	ix
	pop	iy
	ld	(0xfe30),iy		; 22 11
	ld	b,#0xc3
	ld	h,b
	ld	a,h
	ld	(0xfe32),a		; C3
	halt
