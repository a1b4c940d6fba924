! The Ref020419 drawing a scene of its own out of its 1 KB of FPGA bits.
! Before the master moves the slave's part over the entry and releases it,
! it
! - reads the scene's records from page 0 of the NAND (the four chips side
!   by side, chip i in byte lane i) into the boot RAM past this program;
! - counts its power-ons in the first word of NAND block 1 (page 32; an
!   erased word counts as 0): the count read plus one is left in its RAM at
!   0C000104 and programmed back after the block is erased;
! - fills the sound window with the scene programs' pattern;
! - drives every pin of port A, latches outputs 4 and 5 and shifts out the
!   scene programs' output levels 0 to 2.
! The slave copies the records into video RAM (a word count, the address,
! the words; a count of 0 ends them) and starts the PMX1 at 0x100000.
	.include	"board.inc"

	.macro	scene_work
	mov	r1, r12
	mov	r2, r13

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

	! The power-on count.
	bsr	nand_command
	mov	#0x00, r0
	bsr	nand_page
	mov	#32, r8
	mov.l	@r4, r9
	mov	#-1, r0
	cmp/eq	r0, r9
	bf	3f
	mov	#0, r9
3:	add	#1, r9
	mov.l	m_count_seen, r1
	mov.l	r9, @r1
	bsr	nand_command
	mov	#0x60, r0
	bsr	nand_address
	mov	#32, r0
	bsr	nand_address
	mov	#0, r0
	bsr	nand_command
	mov	#0xD0 - 256, r0		! erase
	bsr	nand_command
	mov	#0x80 - 256, r0		! program
	bsr	nand_page
	mov	#32, r8
	mov.l	r9, @r4
	bsr	nand_command
	mov	#0x10, r0

	mov.l	m_sound_window, r2
	fill_sound_window

	! The output latch (select 15, bit 1 clear), then the levels.
	mov.l	m_pctra_at, r1
	mov.l	m_all_pins, r0
	mov.l	r0, @r1
	mov.l	m_pdtra_at, r1
	mov.w	m_outputs, r0
	mov.w	r0, @r1
	shift_levels

	mov	r12, r1
	mov	r13, r2
	.endm

	atv_master	scene_work

	shift_level_routine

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
m_nand_data:	.long	0xB4000000
m_nand_command:	.long	0xB4100000
m_nand_address:	.long	0xB4200000
m_records:	.long	0xA0000400
m_record_words:	.long	0x300
m_count_seen:	.long	0xAC000104
m_sound_window:	.long	0xA0020040
m_pctra_at:	.long	0xFF80002C
m_all_pins:	.long	0x55555555
m_pdtra_at:	.long	0xFF800030
m_outputs:	.word	0x7818	! outputs 4 and 5 (bits 3 and 4)
	sound_pattern_words

! The slave, from the boot RAM's start.
	.align	2
slave_code:
	mov.l	s_records, r1
	mov.l	s_vram, r4
8:	mov.l	@r1+, r3
	tst	r3, r3
	bt	9f
	mov.l	@r1+, r2
	add	r4, r2
	copy_words
	bra	8b
	nop
9:	pmx_start
10:	bra	10b
	nop
	.align	2
s_records:	.long	0xA0000400
s_vram:		.long	0xB8000000
	pmx_start_words
slave_end:
