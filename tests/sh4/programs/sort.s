! Insertion sort of R5 signed words at R4, in place.
	.text
	.global	_start
_start:
	bra	main
	nop
done:
	bra	done
	nop

main:
	mov	#1, r1		! i
outer:
	cmp/hs	r5, r1		! i >= n: sorted
	bt	done
	mov	r1, r2
	shll2	r2
	mov	r4, r7
	add	r2, r7		! r7 = &a[j], j = i
	mov.l	@r7, r3		! the key
inner:
	cmp/eq	r4, r7		! j = 0
	bt	place
	mov	r7, r8
	add	#-4, r8
	mov.l	@r8, r0		! a[j - 1]
	cmp/gt	r3, r0		! a[j - 1] > key: move it up
	bf	place
	mov.l	r0, @r7
	bra	inner
	mov	r8, r7
place:
	mov.l	r3, @r7
	bra	outer
	add	#1, r1
