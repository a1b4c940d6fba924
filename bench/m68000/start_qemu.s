| The kernels under qemu-m68k: the count of arguments less one selects the
| kernel; the result's low byte is the exit status.
        .text
        .globl _start
_start: move.l  (%sp),%d0
        subq.l  #1,%d0
        move.l  %d0,-(%sp)
        jsr     run_kernel
        move.l  %d0,%d1
        moveq   #1,%d0
        trap    #0
        .section .note.GNU-stack,"",@progbits
