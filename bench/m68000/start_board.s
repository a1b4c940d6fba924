| The kernels on the bench's bus: D0 selects the kernel; the result goes to
| 0x800 and the core stops.
        .text
        .globl _start
_start: move.l  #0x80000,%sp
        move.l  %d0,-(%sp)
        jsr     run_kernel
        move.l  %d0,0x800
        stop    #0x2700
        .section .note.GNU-stack,"",@progbits
