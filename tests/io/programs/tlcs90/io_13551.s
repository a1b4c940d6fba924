; A JVS I/O board of our own for the 837-13551's TMP90PH44. Its serial
; port takes the frames from the MIE into a ring (reception interrupt);
; each byte of a reply is sent and waited for (transmission interrupt) with
; the line driver on (port 3 pin 4 low). It answers frames for its address
; (or 0xFF):
;   F0 D9  reset: no address, sense off (port 3 pin 2 high), no reply
;   F1 n   address n, sense on; report 01
;   20 p b report 01, system (0x80 Test on port 1 pin 5, 0x40 port 4 pin
;          5), then the words of players 1 and 2, high byte first, put
;          together again from ports 2 and 1, and 0 and 4
;   21 n   report 01, then the counted coins of slots 0 and 1, high byte first
;   22 n   report 01, then n channels from the A/D (0-3 with port 5 pin 6
;          high, 4-7 with it low), each followed by 00
;   other  report 02, and nothing after it
; A frame whose checksum is wrong gets status 03 alone. Coins are falling
; edges of port 1 pin 6 and port 4 pin 6, sampled at every frame answered
; and at every timer 1 interrupt (1024 states × 100), which also clears the
; watchdog (2^19 states) and counts at `ticks`.
	.area	CODE (ABS)

ring	= 0xfe00		; 64 bytes from the serial input
head	= 0xfe40		; written by the reception interrupt
tail	= 0xfe41
txdone	= 0xfe42
addr	= 0xfe43
prev1	= 0xfe44
prev4	= 0xfe45
coin0	= 0xfe46
coin1	= 0xfe48
frames	= 0xfe4a
ticks	= 0xfe4c
dogbit	= 0xfe4e		; 0x57 when the watchdog has fired
buf	= 0xfe50
rbuf	= 0xfe90

	.org	0
	jp	start
	.org	0x20
	jp	dog_isr
	.org	0x28
	jp	timer_isr
	.org	0x60
	jp	rx_isr
	.org	0x68
	jp	tx_isr

start:	ld	sp,#0xffc0
	ld	(0xffd2),#0xe0		; watchdog on, 2^19 states
	ld	(0xffd3),#0x4e
	ld	(0xffc6),#0xff		; sense off, line driver off
	ld	(0xffc7),#0x14		; port 3 pins 2 and 4 as outputs
	ld	(0xffef),#0xf7		; A/D
	ld	(0xffe9),#0x02
	ld	(0xffe6),#0x29		; reception on
	ld	hl,#head
	ld	b,#16
clr:	ld	(hl),#0
	inc	hl
	djnz	clr
	ld	a,#0xff
	ld	(addr),a
	ld	(prev1),a
	ld	(prev4),a
	ld	(0xffd5),#100		; timer 1's period
	ld	(0xffd8),#0x0c		; timer 1: a tick every 1024 states
	ld	(0xffdc),#0x22		; the prescaler and timer 1 run
	ld	(0xfff5),#0x4c		; timer 1 and the serial port
	ld	(0xfff4),#0x0c
	ei

main:	call	getb
	cp	a,#0xe0
	jr	nz,main
frame:	ld	sp,#0xffc0
	ld	hl,#buf
	call	getu
	ld	(hl),a
	inc	hl
	ld	d,a
	call	getu
	ld	(hl),a
	inc	hl
	ld	c,a
	add	a,d
	ld	b,a
	ld	a,c
	or	a,a
	jr	z,main
rd:	call	getu
	ld	(hl),a
	inc	hl
	dec	c
	jr	z,rd_end
	add	a,b
	ld	b,a
	jr	rd
rd_end:	cp	a,b
	ld	e,#0x03
	jr	nz,rd_to
	ld	e,#0x01
rd_to:	ld	a,d
	cp	a,#0xff
	jr	z,mine
	ld	a,(addr)
	cp	a,d
	jr	nz,main
mine:	ld	a,e
	cp	a,#0x01
	jp	nz,bad
	di
	call	sample
	ei
	ld	ix,#buf+2
	ld	a,(buf+1)
	dec	a
	ld	c,a
	ld	iy,#rbuf+3
	ld	a,#0x01
	ld	(rbuf+2),a
cmd:	ld	a,c
	or	a,a
	jp	z,reply
	ld	a,0(ix)
	cp	a,#0xf0
	jr	z,c_reset
	cp	a,#0xf1
	jr	z,c_addr
	cp	a,#0x20
	jr	z,c_sw
	cp	a,#0x21
	jp	z,c_coin
	cp	a,#0x22
	jp	z,c_an
	ld	0(iy),#0x02
	inc	iy
	jp	reply

c_reset: ld	a,#0xff
	ld	(addr),a
	set	2,(0xffc6)
	jp	main

c_addr:	ld	a,1(ix)
	ld	(addr),a
	res	2,(0xffc6)
	ld	0(iy),#0x01
	inc	iy
	ld	de,#2
	jp	next

c_sw:	ld	0(iy),#0x01
	ld	b,#0
	bit	5,(0xffc2)
	jr	nz,.+4
	set	7,b
	bit	5,(0xffc8)
	jr	nz,.+4
	set	6,b
	ld	1(iy),b
	ld	a,(0xffc4)
	ld	d,a
	ld	a,(0xffc2)
	ld	e,a
	call	unpack
	ld	2(iy),h
	ld	3(iy),l
	ld	a,(0xffc0)
	ld	d,a
	ld	a,(0xffc8)
	ld	e,a
	call	unpack
	ld	4(iy),h
	ld	5(iy),l
	ld	de,#6
	add	iy,de
	ld	de,#3
	jp	next

c_coin:	ld	0(iy),#0x01
	di
	ld	hl,(coin0)
	ld	1(iy),h
	ld	2(iy),l
	ld	hl,(coin1)
	ld	3(iy),h
	ld	4(iy),l
	ei
	ld	de,#5
	add	iy,de
	ld	de,#2
	jp	next

c_an:	ld	0(iy),#0x01
	inc	iy
	ld	b,1(ix)
	ld	e,#0
an1:	ld	a,e
	and	a,#4
	jr	nz,an2
	ld	(0xffca),#0x40
	jr	an3
an2:	ld	(0xffca),#0x00
an3:	ld	a,e
	and	a,#3
	add	a,#0xf0
	ld	l,a
	ld	h,#0xff
	ld	a,(hl)
	ld	0(iy),a
	ld	1(iy),#0
	inc	iy
	inc	iy
	inc	e
	djnz	an1
	ld	de,#2

; The command took E bytes.
next:	add	ix,de
	ld	a,c
	sub	a,e
	ld	c,a
	jp	cmd

bad:	ld	iy,#rbuf+3
	ld	a,#0x03
	ld	(rbuf+2),a

; The reply from rbuf to IY: destination 00, length, status and reports,
; then the checksum; escaped on the way out.
reply:	ld	a,#0
	ld	(rbuf),a
	push	iy
	pop	hl
	ld	de,#rbuf+1
	sub	hl,de
	ld	a,l
	ld	(rbuf+1),a
	ld	c,l
	ld	hl,#rbuf
	ld	b,#0
	inc	c
	ld	e,c
sum:	ld	a,(hl)
	add	a,b
	ld	b,a
	inc	hl
	dec	e
	jr	nz,sum
	ld	(hl),b
	inc	c
	res	4,(0xffc6)
	ld	a,#0xe0
	call	putb
	ld	hl,#rbuf
rep1:	ld	a,(hl)
	call	putu
	inc	hl
	dec	c
	jr	nz,rep1
	set	4,(0xffc6)
	incw	(frames)
	jp	main

; A player's word from its two ports: D (pins 0-7: bits 15, 10, 11, 13,
; 12, 9, 8, 7) and E (pins 0-4: bits 6, 5, 4, 3, 14), active low, into HL.
	.macro	wire	r, pin, dst, bitno
	bit	pin,r
	jr	nz,.+4
	set	bitno,dst
	.endm
unpack:	ld	hl,#0
	wire	d, 0, h, 7
	wire	d, 1, h, 2
	wire	d, 2, h, 3
	wire	d, 3, h, 5
	wire	d, 4, h, 4
	wire	d, 5, h, 1
	wire	d, 6, h, 0
	wire	d, 7, l, 7
	wire	e, 0, l, 6
	wire	e, 1, l, 5
	wire	e, 2, l, 4
	wire	e, 3, l, 3
	wire	e, 4, h, 6
	ret

; Coin edges: pins that were high and are low now.
sample:	push	bc
	ld	a,(0xffc2)
	ld	b,a
	ld	a,(prev1)
	ld	c,a
	ld	a,b
	ld	(prev1),a
	cpl
	and	a,c
	bit	6,a
	jr	z,1$
	incw	(coin0)
1$:	ld	a,(0xffc8)
	ld	b,a
	ld	a,(prev4)
	ld	c,a
	ld	a,b
	ld	(prev4),a
	cpl
	and	a,c
	bit	6,a
	jr	z,2$
	incw	(coin1)
2$:	pop	bc
	ret

; A byte, escaped when it is a sync or a mark; HL and C are kept.
putu:	cp	a,#0xe0
	jr	z,1$
	cp	a,#0xd0
	jr	nz,putb
1$:	dec	a
	push	af
	ld	a,#0xd0
	call	putb
	pop	af
putb:	ld	(txdone),#0
	ld	(0xffe8),a
2$:	ld	a,(txdone)
	or	a,a
	jr	z,2$
	ret

; A byte with its escape undone; a sync starts the frame again.
getu:	call	getb
	cp	a,#0xe0
	jp	z,frame
	cp	a,#0xd0
	ret	nz
	call	getb
	inc	a
	ret

; The next byte of the ring (waits for one).
getb:	ld	a,(tail)
	cp	a,(head)
	jr	z,getb
	push	hl
	ld	l,a
	ld	h,#0xfe
	inc	a
	and	a,#0x3f
	ld	(tail),a
	ld	a,(hl)
	pop	hl
	ret

rx_isr:	push	hl
	push	bc
	ld	a,(0xffe8)
	ld	b,a
	ld	a,(head)
	ld	l,a
	ld	h,#0xfe
	ld	(hl),b
	inc	a
	and	a,#0x3f
	ld	(head),a
	pop	bc
	pop	hl
	reti

tx_isr:	ld	(txdone),#1
	reti

timer_isr:
	ld	(0xffd3),#0x4e
	incw	(ticks)
	call	sample
	reti

dog_isr: ld	(dogbit),#0x57
	halt
