! The Gaelco bench's boot program (the Ref020419's, out of the FPGA bits).
! The master moves the slave's entry over its own, copies the worker into
! its RAM, gives the permit, releases the slave and runs the worker reading
! its link window; the slave copies the worker into its RAM and runs it
! polling the PMX1's interrupt status. The worker keeps its data on its
! code's page and counts its trips at 0C000F00.
	.include	"board.inc"
	boot_ram_entry
	mov.l	slave_words, r3
1:	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	1b
	add	#4, r2
	mov.l	worker_at, r1
	mov.l	ram_code, r2
	mov.l	worker_words, r3
2:	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	2b
	add	#4, r2
	mov.l	pctra, r1
	mov.l	pins, r0
	mov.l	r0, @r1
	mov.l	pdtra, r1
	mov.w	permit, r0
	mov.w	r0, @r1
	mov.l	control, r1
	mov	#4, r0
	mov.l	r0, @r1
	mov.l	control, r8
	mov.l	ram_code, r0
	jmp	@r0
	nop
	.align	2
boot_ram_at:	.long	0xA0000000
slave_words:	.long	(slave_end - slave_code) / 4
worker_at:	.long	worker
ram_code:	.long	0x8C001000
worker_words:	.long	(worker_end - worker) / 4
pctra:		.long	0xFF80002C
pins:		.long	0x55550000
pdtra:		.long	0xFF800030
control:	.long	0xA0020000
permit:		.word	0x71FF

	.align	2
slave_code:
	mov.l	s_worker, r1
	mov.l	s_ram_code, r2
	mov.l	s_words, r3
1:	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	1b
	add	#4, r2
	mov.l	s_status, r8
	mov.l	s_ram_code, r0
	jmp	@r0
	nop
	.align	2
s_worker:	.long	worker
s_ram_code:	.long	0x8C001000
s_words:	.long	(worker_end - worker) / 4
s_status:	.long	0xB4000070
slave_end:

! r8: the window word read once a trip.
	.align	2
worker:
	mov.l	w_counter, r4
	mova	w_data, r0
	mov	r0, r5
	mov	#0, r6
	mov	#16, r7
1:	mov.l	@r5, r1
	mov	r7, r3
2:	add	r6, r1
	xor	r3, r1
	shll	r1
	mov	r1, r2
	shlr2	r2
	add	r2, r1
	dt	r3
	bf	2b
	mov.l	@r8, r2
	add	r2, r1
	add	#1, r6
	mov.l	r1, @r5
	mov.l	@r4, r0
	add	#1, r0
	bra	1b
	mov.l	r0, @r4
	.align	2
w_counter:	.long	0x8C000F00
w_data:		.long	0
worker_end:
