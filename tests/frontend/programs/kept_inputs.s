! The master counts its power-ons in the first word of the backup RAM and in
! byte 0 of the main board's 93C46 (through port A: CS bit 4, CLK bit 3, DI
! bit 2, DO bit 5; bit 0 keeps the slave's NMI high). It reads the whole chip
! in one READ, 130 bytes (round past the last to bytes 0 and 1 again), into
! the backup RAM from 200, keeping byte 0 at 4 too; it writes byte 0 back
! plus one, then, one at a time as the chip gets ready, each byte n from 1
! to 127 with n plus 64 times the count (in a byte). Meanwhile it copies,
! again and again, the JVS reply the MIE's program keeps at 8200 (a byte in
! each even byte of the MIE window) into the backup RAM from 100. The slave
! sleeps.
	.include	"board.inc"
	boot_start	sleep_loop
	mov.l	bram, r1
	mov.l	@r1, r0
	add	#1, r0
	mov.l	r0, @r1
	! r9: the count times 64, the pattern's offset
	mov	r0, r9
	shll2	r9
	shll2	r9
	shll2	r9

	mov.l	pctra, r1
	mov.l	pctra_out, r0
	mov.l	r0, @r1
	mov.l	pdtra, r1
	mov	#1, r0
	mov.w	r0, @r1
	! READ from byte 0: start bit, 10, address 0; 130 bytes in one go
	mov.l	read_cmd, r5
	bsr	send_bits
	mov	#10, r6
	mov.l	chip_copy, r10
	mov.l	chip_reads, r11
read_chip:
	bsr	read_byte
	nop
	mov	r3, r0
	mov.b	r0, @r10
	dt	r11
	bf/s	read_chip
	add	#1, r10
	mov	#1, r0
	mov.w	r0, @r1
	mov.l	chip_copy, r2
	mov.b	@r2, r3
	extu.b	r3, r3
	mov.l	bram, r2
	mov	r3, r0
	mov.b	r0, @(4, r2)
	! EWEN: start bit, 00, 11 and five more address bits
	mov.l	ewen_cmd, r5
	bsr	send_bits
	mov	#10, r6
	mov	#1, r0
	mov.w	r0, @r1
	! WRITE byte 0 with the byte read plus one
	add	#1, r3
	extu.b	r3, r3
	shll8	r3
	shll2	r3
	shll2	r3
	shll2	r3
	mov.l	write_cmd, r5
	or	r3, r5
	bsr	send_bits
	mov	#18, r6
	mov	#1, r0
	mov.w	r0, @r1
	mov	#1, r8

copy:
	! The next byte of the pattern while any are left, when the chip is ready
	! (selected, DO is its ready line)
	mov	#127, r0
	cmp/gt	r0, r8
	bt	copy_reply
	mov	#0x11, r0
	mov.w	r0, @r1
	mov.w	@r1, r0
	tst	#0x20, r0
	bt	not_ready
	! WRITE byte r8: start bit, 01, the address, the byte
	mov	r8, r3
	add	r9, r3
	extu.b	r3, r3
	shll8	r3
	shll2	r3
	shll2	r3
	shll2	r3
	mov	r8, r0
	shll16	r0
	shll2	r0
	shll2	r0
	shll2	r0
	or	r0, r3
	mov.l	write_cmd, r5
	or	r3, r5
	bsr	send_bits
	mov	#18, r6
	mov	#1, r0
	mov.w	r0, @r1
	bra	copy_reply
	add	#1, r8
not_ready:
	mov	#1, r0
	mov.w	r0, @r1
copy_reply:
	mov.l	mie_reply, r2
	mov.l	bram_copy, r3
	mov	#64, r4
copy_byte:
	mov.b	@r2, r0
	mov.b	r0, @r3
	add	#2, r2
	add	#1, r3
	dt	r4
	bf	copy_byte
	mov.l	delay, r4
wait:
	dt	r4
	bf	wait
	bra	copy
	nop
! r6 bits of r5 from bit 31 down, CS held, each on a rising clock; r1 PDTRA.
send_bits:
	mov	#0x11, r2
send_bit:
	mov	r2, r0
	shll	r5
	bf	send_low
	or	#4, r0
send_low:
	mov.w	r0, @r1
	or	#8, r0
	mov.w	r0, @r1
	dt	r6
	bf	send_bit
	mov	r2, r0
	rts
	mov.w	r0, @r1

! Eight bits from DO into r3, each after a rising clock.
read_byte:
	mov	#8, r6
	mov	#0, r3
read_bit:
	mov	#0x19, r0
	mov.w	r0, @r1
	mov.w	@r1, r0
	shlr2	r0
	shlr2	r0
	shlr	r0
	and	#1, r0
	shll	r3
	or	r0, r3
	mov	#0x11, r0
	mov.w	r0, @r1
	dt	r6
	bf	read_bit
	rts
	nop

	sleep_for_ever	sleep_loop

	board_literals
bram:		.long	0xA0C00000
bram_copy:	.long	0xA0C00100
chip_copy:	.long	0xA0C00200
chip_reads:	.long	130
mie_reply:	.long	0xA0830400
delay:		.long	200000
pctra:		.long	0xFF80002C
pctra_out:	.long	0x00000151
pdtra:		.long	0xFF800030
read_cmd:	.long	0xC0000000
ewen_cmd:	.long	0x98000000
write_cmd:	.long	0xA0000000
