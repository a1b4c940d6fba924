! The master runs what the test put at 8C010000; the slave sleeps.
	.include	"board.inc"
	boot_start	sleep_loop
	mov.l	target, r0
	jmp	@r0
	nop
	sleep_for_ever	sleep_loop

	board_literals
target:		.long	0x8C010000
