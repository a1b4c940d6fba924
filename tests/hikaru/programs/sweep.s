! Both SH-4s read every word of an 8 MiB window, over and over, gathering
! the words read into r5 by OR: the master from master_base, the slave from
! slave_base. By default nobody answers either window (1E000000); the bench
! assembles it again over the mirrors of command RAM, which the bus answers,
! for the same work answered.
	.include	"board.inc"
	.ifndef	master_base
	.set	master_base, 0xBE000000
	.endif
	.ifndef	slave_base
	.set	slave_base, 0xBE000000
	.endif
	boot_start	slave_entry
	mov.l	master_window, r1
	bra	sweep
	nop
slave_entry:
	mov.l	slave_window, r1
sweep:
	mov.l	window_mask, r4
	mov	#0, r2
	mov	#0, r5
1:	mov	r2, r0
	mov.l	@(r0,r1), r3
	or	r3, r5
	add	#4, r2
	bra	1b
	and	r4, r2

	board_literals
master_window:	.long	master_base
slave_window:	.long	slave_base
window_mask:	.long	0x007FFFFC
