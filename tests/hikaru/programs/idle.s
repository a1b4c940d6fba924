! Both SH-4s sleep.
	.text
	.global	_start
_start:
	sleep
	bra	_start
	nop
