! Waits for an I/O register in a quiet page to read other than 0; a trip of
! seven instructions.
	.text
	.global	_start
_start:
	bra	main
	nop
done:
	bra	done
	nop
	.long	head
	.long	0
main:
	mov.l	io, r8
head:
	nop
	mov.l	@r8, r0
	nop
	nop
	nop
	tst	r0, r0
	bt	head
	bra	done
	nop
	.align	2
io:
	.long	0xB4000000
