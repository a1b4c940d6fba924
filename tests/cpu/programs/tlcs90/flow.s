; Conditions, jumps, calls, returns, DJNZ, SWI / RETI and the block
; transfers and searches. Results land at 0xFE00-0xFED9; a stack log grows
; down from 0xFF00; the program ends on HALT.
	.include	"program.inc"
	jp	start

	.org	0x10			; SWI
	push	af
	pop	de
	ld	(0xfea2),de		; AF inside: I cleared
	ld	hl,2(sp)
	ld	(0xfea6),hl		; the address after SWI
	.db	0x1f			; reti

	; One block of 16 results at base: 1 where JR cc was not taken.
	.macro	conds	fv, base
	setaf	0x00, fv
	ld	ix,#base
	.db	0xc0, 3			; jr f (never taken)
	ld	0(ix),#1
	jr	lt,.+6
	ld	1(ix),#1
	jr	le,.+6
	ld	2(ix),#1
	jr	ule,.+6
	ld	3(ix),#1
	jr	ov,.+6
	ld	4(ix),#1
	jr	mi,.+6
	ld	5(ix),#1
	jr	z,.+6
	ld	6(ix),#1
	jr	c,.+6
	ld	7(ix),#1
	.db	0xc8, 4			; jr t
	ld	8(ix),#1
	jr	ge,.+6
	ld	9(ix),#1
	jr	gt,.+6
	ld	10(ix),#1
	jr	ugt,.+6
	ld	11(ix),#1
	jr	nov,.+6
	ld	12(ix),#1
	jr	pl,.+6
	ld	13(ix),#1
	jr	nz,.+6
	ld	14(ix),#1
	jr	nc,.+6
	ld	15(ix),#1
	.endm

start:	stack_start
	conds	0x00, 0xfe00
	conds	0x80, 0xfe10		; S
	conds	0x40, 0xfe20		; Z
	conds	0x04, 0xfe30		; V
	conds	0x01, 0xfe40		; C
	conds	0x84, 0xfe50		; S V
	conds	0xdf, 0xfe60		; all but I

	; jumps through every kind of target, each leaving a mark
	setaf	0x00, 0x40		; Z
	jp	nz,bad			; not taken
	jp	z,j1
	jp	bad
j1:	ld	(0xfe80),#1
	ld	hl,#j2
	.db	0xea, 0xc8		; jp (hl)
	jp	bad
j2:	ld	(0xfe81),#2
	ld	ix,#j3-2
	.db	0xf4, 0x02, 0xc8	; jp 2(ix)
	jp	bad
j3:	ld	(0xfe82),#3
	ld	bc,#j4
	.db	0xe8, 0xce		; jp nz,(bc): not taken
	.db	0xe8, 0xc6		; jp z,(bc)
	jp	bad
j4:	ld	(0xfe83),#4
	ld	hl,#j5-4
	ld	a,#4
	.db	0xf7, 0xc8		; jp a(hl)
	jp	bad
j5:	ld	(0xfe84),#5
	.db	0x1b			; jrl j6
	.dw	j6-.-2
	jp	bad
j6:	ld	(0xfe85),#6

	; calls and returns: sub logs its return address through IY from
	; 0xFE90; the same addresses, as the assembler sees them, from 0xFED0
	ld	iy,#0xfe90
	call	sub
r1:	ld	(0xfe88),#1
	.db	0x1d			; calr sub
	.dw	sub-.-2
r2:	ld	(0xfe89),#2
	setaf	0x00, 0x40
	call	nz,sub			; not taken
	ld	(0xfe8a),#3
	call	z,sub
r3:	ld	(0xfe8b),#4
	ld	hl,#sub
	.db	0xea, 0xd8		; call (hl)
r4:	ld	(0xfe8c),#5
	setaf	0x00, 0x40
	call	retsub			; ret nz falls through, ret z returns
	ld	(0xfe8d),#6
	ld	hl,#r1
	ld	(0xfed0),hl
	ld	hl,#r2
	ld	(0xfed2),hl
	ld	hl,#r3
	ld	(0xfed4),hl
	ld	hl,#r4
	ld	(0xfed6),hl
	ld	hl,#swiret
	ld	(0xfed8),hl

	; DJNZ
	ld	b,#5
	ld	a,#0
d1:	inc	a
	djnz	d1
	ld	(0xfe98),a		; 05
	ld	(0xfe99),b		; 00
	ld	bc,#0x0103
	ld	de,#0
d2:	inc	de
	djnz	bc,d2
	ld	(0xfe9a),de		; 03 01
	ld	(0xfe9c),bc		; 00 00

	; SWI and RETI
	setaf	0x5a, 0x21		; I set
	swi
swiret:	push	af
	pop	de
	ld	(0xfea4),de		; 21 5A: I back
	di

	; block transfers and searches over src = 11 22 33 44
	setaf	0x00, 0x00
	ld	hl,#src
	ld	de,#0xfeb0
	ld	bc,#4
	ldir				; FEB0-FEB3 = 11 22 33 44
	push	af			; log 1: 0000
	push	hl			; log 2: src + 4
	push	de			; log 3: FEB4
	push	bc			; log 4: 0000
	ld	hl,#src+2
	ld	de,#0xfeba
	ld	bc,#3
	lddr				; FEB8-FEBA = 11 22 33
	push	hl			; log 5: src - 1
	push	de			; log 6: FEB7
	setaf	0x00, 0x00
	ld	hl,#src
	ld	de,#0xfebc
	ld	bc,#2
	ldi				; FEBC = 11
	push	af			; log 7: 0004
	push	bc			; log 8: 0001
	setaf	0x33, 0x01
	ld	hl,#src
	ld	bc,#4
	cpir
	push	af			; log 9: 3347 (Z V N, C kept)
	push	hl			; log 10: src + 3
	push	bc			; log 11: 0001
	setaf	0x99, 0x00
	ld	hl,#src+3
	ld	bc,#4
	cpdr
	push	af			; log 12: 9982 (S N)
	push	hl			; log 13: src - 1
	push	bc			; log 14: 0000
	setaf	0x22, 0x00
	ld	hl,#src
	ld	bc,#2
	cpi
	push	af			; log 15: 2206 (V N)
	ld	hl,#src
	ld	de,#0xfec0
	ld	bc,#2
	.db	0xfe, 0x51		; ldirw: FEC0-FEC3 = 11 22 33 44
	push	hl			; log 16: src + 4
	push	de			; log 17: FEC4
	ld	hl,#src+2
	ld	de,#0xfec6
	ld	bc,#1
	.db	0xfe, 0x52		; lddw: FEC6-FEC7 = 33 44
	push	hl			; log 18: src
	push	de			; log 19: FEC4
	halt

bad:	ld	(0xfe8f),#0xee
	halt

sub:	pop	de
	push	de
	ld	(iy),de
	inc	iy
	inc	iy
	ret

retsub:	ret	nz
	ld	(0xfe9e),#7
	ret	z
	ld	(0xfe9f),#8		; never
	ret

	.org	0x0800
src:	.db	0x11, 0x22, 0x33, 0x44
