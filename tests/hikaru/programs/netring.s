! The ring test's boot program: the master puts the network board in window
! 02, copies the 68000's ring program (netboard_ring, included at the end)
! into the board's local RAM a word at a time, starts it and then reads the
! 68000's count of received frames (local 7000) for ever into 8C000100, as a
! game polls its board. The slave sleeps.
	.include	"board.inc"
	boot_start	sleep_loop

	mov.l	bank02, r1
	mov	#14, r0
	mov.b	r0, @r1
	! each big-endian word of the program into the first half of 4 window bytes
	mov.l	program, r1
	mov.l	local, r2
	mov.l	words, r3
copy:
	mov.w	@r1+, r0
	swap.b	r0, r0
	mov.w	r0, @r2
	dt	r3
	bf/s	copy
	add	#4, r2
	! out of reset
	mov.l	reg_c0, r1
	mov	#1, r0
	mov.w	r0, @r1
	mov.l	counts, r1
	mov.l	results, r4
keep:
	mov	#100, r3
1:	dt	r3
	bf	1b
	mov.w	@r1, r0
	extu.w	r0, r0
	bra	keep
	mov.l	r0, @r4
	sleep_for_ever	sleep_loop

	board_literals
bank02:		.long	0xA400001A
program:	.long	m68000
local:		.long	0x02020000
words:		.long	(m68000_end - m68000) / 2
reg_c0:		.long	0x02010180
counts:		.long	0x0202E000
results:	.long	0x8C000100
	.align	2
m68000:
	.incbin	"netboard_ring.bin"
	.align	1
m68000_end:
