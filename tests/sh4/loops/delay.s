! A DT/BF delay loop of the parameter's count of trips.
	.text
	.global	_start
_start:
	bra	main
	nop
done:
	bra	done
	nop
	.long	head
param:
	.long	1000
main:
	mov.l	param_at, r5
	mov.l	@r5, r2
head:
	dt	r2
	bf	head
	bra	done
	nop
	.align	2
param_at:
	.long	param
