! Both SH-4s stay busy: each walks 16 KB of its own RAM, mixing every word
! with a running sum and storing it back, for ever. The master first keys a
! channel of the main sound board on.
	.include	"board.inc"
	boot_start	work
	mov.l	bank02, r1
	mov	#12, r0
	mov.b	r0, @r1
	mov.l	ch0, r1
	mov.w	lea, r0
	mov.w	r0, @(12,r1)
	mov	#31, r0
	mov.w	r0, @(16,r1)
	mov.w	disdl, r0
	mov	r1, r6
	add	#0x24, r6
	mov.w	r0, @r6
	mov	#0x20, r0
	add	#4, r6
	mov.w	r0, @r6
	mov.l	common, r6
	mov	#15, r0
	mov.w	r0, @r6
	mov.w	key_on, r0
	mov.w	r0, @r1
	busy_walk	work

	board_literals
bank02:		.long	0xA400001A
ch0:		.long	0x02700000
common:		.long	0x02702800
buffer:		.long	0x8C100000
words:		.word	4096
lea:		.word	0x0100
key_on:		.word	0xC200
disdl:		.word	0x0F00
