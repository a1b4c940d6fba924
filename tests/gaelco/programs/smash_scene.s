! The Ref010131 starting a PMX1 program with its data: 16 KB from 0x1000 of
! the ROM image (the program, its texture, lists and vertices) copied into
! video RAM at 0x100000. Then the master, as a game would:
! - fills the sound window with eight samples of four channels (sample j:
!   channel 3 1000 + 100j, channel 2 -2000 - 100j, channel 1 300 + 10j,
!   channel 0 7) and leaves them there;
! - counts its power-ons in the first word of flash sector 8 (an erased word
!   counts as 0): the count read plus one is left in its RAM at 0C000104 and
!   written back, the sector erased and the word programmed a byte at a time
!   through the flash's unlock sequences;
! - shifts out output levels 0 to 2 (outputs 17 to 19) through the serial
!   output register: 200, 50 and 128;
! - then polls switch byte 1 and, while its bit 6 (HORN) is held, asks the
!   slave for the video off through the word at 0x3FC of the boot RAM.
! The slave, once it has started the PMX1, copies that request into the
! video word at 0x103800 of video RAM (1: video on, 0: off), which the PMX1
! program writes into its video control register every round.
	.set	PMX_PROGRAM, 0xA0001000
	.set	PMX_WORDS, 4096
	.include	"board.inc"
	.text
	.global	_start
_start:
	mova	slave_code, r0
	mov	r0, r1
	mov.l	boot_window, r2
	mov.l	control, r4
	master_release

	! The sound window, 16 words.
	mov.l	sound_window, r2
	fill_sound_window

	! The power-on count.
	mov.l	count_word, r1
	mov.l	@r1, r4
	mov	#-1, r0
	cmp/eq	r0, r4
	bf	2f
	mov	#0, r4
2:	add	#1, r4
	mov.l	count_seen, r0
	mov.l	r4, @r0
	mov.l	unlock_5555, r2
	mov.l	unlock_aaaa, r3
	mov	#0xAA - 256, r5
	mov	#0x55, r6
	mov.b	r5, @r2		! erase: AA 55 80 AA 55, 30 in the sector
	mov.b	r6, @r3
	mov	#0x80 - 256, r0
	mov.b	r0, @r2
	mov.b	r5, @r2
	mov.b	r6, @r3
	mov	#0x30, r0
	mov.b	r0, @r1
	mov	#4, r7
3:	mov.b	r5, @r2		! program: AA 55 A0, then the byte
	mov.b	r6, @r3
	mov	#0xA0 - 256, r0
	mov.b	r0, @r2
	mov.b	r4, @r1
	shlr8	r4
	dt	r7
	bf/s	3b
	add	#1, r1

	! The output levels, through port A with pins 1, 4-7 and 11-15 driven.
	mov.l	pctra_at, r1
	mov.l	pctra_pins, r0
	mov.l	r0, @r1
	mov.l	pdtra_at, r1
	shift_levels

	! HORN held: the video off.
	mov.l	video_request, r6
	mov	#0, r7
	mov.w	select_byte_1, r2
4:	mov.l	poll_delay, r3
5:	dt	r3
	bf	5b
	mov.w	r2, @r1
	mov.w	@r1, r0
	shlr8	r0
	shlr	r0
	and	#1, r0		! port bit 9: 0 while held
	xor	#1, r0
	cmp/eq	r0, r7
	bt	4b
	mov	r0, r7
	bra	4b
	mov.l	r0, @r6

	shift_level_routine

	.align	2
boot_window:	.long	0xB0000000
control:	.long	0xB0000400
sound_window:	.long	0xB0000440
count_word:	.long	0xB4080000
count_seen:	.long	0x8C000104
unlock_5555:	.long	0xB4005555
unlock_aaaa:	.long	0xB400AAAA
pctra_at:	.long	0xFF80002C
pctra_pins:	.long	0x55405504
pdtra_at:	.long	0xFF800030
video_request:	.long	0xB00003FC
poll_delay:	.long	0x4000
select_byte_1:	.word	0xE800	! bit 12 clear, the other selects set
	sound_pattern_words

	.align	2
slave_code:
	slave_pmx_start
	mov.l	s_request, r1
	mov.l	s_video, r2
	mov	#0, r5
8:	mov.l	@r1, r0
	cmp/eq	r0, r5
	bt	8b
	mov	r0, r5
	tst	r0, r0
	movt	r0
	bra	8b
	mov.l	r0, @r2
	.align	2
s_request:	.long	0xA00003FC
s_video:	.long	0xB8103800
slave_end:
