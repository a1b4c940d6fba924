! The Ref020419 drawing a scene of its own out of its 1 KB of FPGA bits.
! The master moves the slave's part over the entry, reads the scene's records
! from page 0 of the NAND (the four chips side by side, chip i in byte lane
! i) into the boot RAM past this program, counts its power-ons in block 1
! (read, erase, program back; the count also left at 0C000000), fills the
! sound window with a pattern, latches outputs 4 and 5, shifts motor levels
! 0 (0xFF) and 2 (0xC0) out of the serial register, gives the permit and
! releases the slave. The slave copies the records into video RAM (a word
! count, the offset, the words; a count of 0 ends them) and starts the PMX1
! at 0x100000.
	.include	"board.inc"
	boot_ram_entry
	mov.l	m_slave_words, r3
1:	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	1b
	add	#4, r2

! The records: page 0 from column 0, read on across the pages.
	bsr	nand_command
	mov	#0x00, r0
	bsr	nand_page
	mov	#0, r8
	mov.l	m_nand_data, r4
	mov.l	m_records, r2
	mov.l	m_record_words, r3
2:	mov.l	@r4, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	2b
	add	#4, r2

! The power-on count: the first word of block 1 (page 32), one more,
! the block erased and the word programmed back.
	bsr	nand_command
	mov	#0x00, r0
	bsr	nand_page
	mov	#32, r8
	mov.l	@r4, r9
	add	#1, r9
	mov.l	m_count, r1
	mov.l	r9, @r1
	bsr	nand_command
	mov	#0x60, r0
	bsr	nand_address
	mov	#32, r0
	bsr	nand_address
	mov	#0, r0
	bsr	nand_command
	mov	#-48, r0		! D0: erase
	bsr	nand_command
	mov	#-128, r0		! 80: program
	bsr	nand_page
	mov	#32, r8
	mov.l	r9, @r4
	bsr	nand_command
	mov	#0x10, r0

! The sound window: halfword h (channel h & 3 of sample h >> 2) is
! (h - 16) x 0x321.
	mov.l	m_sound, r1
	mov	#32, r3
	mov.w	m_sound_first, r0
	mov.w	m_sound_step, r2
3:	mov.w	r0, @r1
	add	#2, r1
	dt	r3
	bf/s	3b
	add	r2, r0

! Every pin of port A driven; the output latch (select 15, bit 1 clear).
	mov.l	m_pctra, r1
	mov.l	m_pins, r0
	mov.l	r0, @r1
	mov.l	m_pdtra, r7
	mov.w	m_lamps, r0
	mov.w	r0, @r7
	mov.w	m_level0, r9
	bsr	shift_level
	nop
	mov.w	m_level2, r9
	bsr	shift_level
	nop

! The permit, the slave released by bit 2 of the control word.
	mov.w	m_permit, r0
	mov.w	r0, @r7
	mov.l	m_control, r1
	mov	#4, r0
	mov.l	r0, @r1
4:	bra	4b
	nop

! The serial register's 11 bits of r9, the highest first, each shift after
! a write that sets the register enable; then the load strobe's rising edge
! sets the level the top two bits name.
shift_level:
	mov	#11, r3
	mov.w	m_select31, r6
5:	mov	r6, r0
	or	#0x20, r0
	mov.w	r0, @r7
	mov	r9, r0
	shlr8	r0
	shlr2	r0
	and	#1, r0
	shll2	r0
	shll2	r0
	or	#0x40, r0
	or	r6, r0
	mov.w	r0, @r7
	shll	r9
	dt	r3
	bf	5b
	mov	r6, r0
	or	#0x80, r0
	mov.w	r0, @r7
	rts
	mov.w	r6, @r7

! The NAND ports take one byte for all four chips: r0's low byte four times.
nand_page:			! column 0, then page r8 in two row bytes
	sts	pr, r10
	bsr	nand_address
	mov	#0, r0
	bsr	nand_address
	mov	r8, r0
	bsr	nand_address
	mov	#0, r0
	lds	r10, pr
	rts
	nop
nand_address:
	mov.l	m_nand_address, r5
	bra	nand_send
	nop
nand_command:
	mov.l	m_nand_command, r5
nand_send:
	extu.b	r0, r0
	mov	r0, r6
	shll8	r6
	or	r6, r0
	mov	r0, r6
	shll16	r6
	or	r6, r0
	rts
	mov.l	r0, @r5

	.align	2
boot_ram_at:	.long	0xA0000000
m_slave_words:	.long	(slave_end - slave_code) / 4
m_nand_data:	.long	0xB4000000
m_nand_command:	.long	0xB4100000
m_nand_address:	.long	0xB4200000
m_records:	.long	0xA0000400
m_record_words:	.long	0x300
m_count:	.long	0xAC000000
m_sound:	.long	0xA0020040
m_pctra:	.long	0xFF80002C
m_pins:		.long	0x55555555
m_pdtra:	.long	0xFF800030
m_control:	.long	0xA0020000
m_sound_first:	.word	-16 * 0x321
m_sound_step:	.word	0x321
m_lamps:	.word	0x7818
m_select31:	.word	0xF800
m_level0:	.word	0x0FF
m_level2:	.word	0x4C0
m_permit:	.word	0x71FF

! The slave, from the boot RAM's start.
	.align	2
slave_code:
	mov.l	s_records, r1
	mov.l	s_vram, r4
1:	mov.l	@r1+, r3
	tst	r3, r3
	bt	3f
	mov.l	@r1+, r2
	add	r4, r2
2:	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	2b
	add	#4, r2
	bra	1b
	nop
3:	mov.l	s_reg10, r1
	mov.l	s_start_low, r0
	mov.l	r0, @r1
	mov.l	s_reg11, r1
	mov	#0x0F, r0
	mov.l	r0, @r1
	mov.l	s_run, r1
	mov	#0, r0
	mov.l	r0, @r1
	mov	#4, r0
	mov.l	r0, @r1
4:	bra	4b
	nop
	.align	2
s_records:	.long	0xA0000400
s_vram:		.long	0xB8000000
s_reg10:	.long	0xB4000040
s_start_low:	.long	0x0000FFFC
s_reg11:	.long	0xB4000044
s_run:		.long	0xB40000A4
slave_end:
