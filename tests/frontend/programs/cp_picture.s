! cp_list's program (tests/hikaru/programs/cp_list.s) with its list in the
! boot ROM and the handler starting the list again once a frame, so every
! frame the renderer takes has a list begun. The list draws one rectangle of
! two triangles, (100, 100)-(300, 250) from the lower left corner of 640 x
! 480, in red 0x80, green 0x40, blue 0x20. The slave sleeps.
	.set	each_frame, 1
	.include	"cp_list.s"

	! The whole screen, focal lengths 1, centre at the lower left corner:
	! eye point (x, y, -1) on window pixel (x, y); identity matrix; one
	! opaque diffuse material.
	.org	0xFFFC
	.long	(list_end - list) / 4
list:
	.long	0x021
	.float	1.0, 1.0, 0.1
	.long	0x221, 480 << 16, 0, 640 | 480 << 16
	.long	0x421
	.float	1.0, 0.0
	.long	0
	.long	0x00010004, 0x00010003
	.long	0x1043
	.long	0x00000261
	.float	1.0, 0.0, 0.0
	.long	0x00010261
	.float	0.0, 1.0, 0.0
	.long	0x00020261
	.float	0.0, 0.0, 1.0
	.long	0x00030261
	.float	0.0, 0.0, 0.0
	.long	0x091, 0x00204080
	.long	0x084, 0x1083
	.long	0xFF000303
	! a strip: its second triangle sets bit 0 to keep its winding
	.long	0xFF0001AC
	.float	100.0, 100.0, -1.0
	.long	0xFF0001AC
	.float	300.0, 100.0, -1.0
	.long	0xFF000FAC
	.float	100.0, 250.0, -1.0
	.long	0xFF000FAD
	.float	300.0, 250.0, -1.0
	.long	0x1C2
list_end:
