| The network board's ring test: receive always armed, and on every timer
| interrupt (16.384 ms) a 16-byte frame sent: "RING", its number (a word),
| then the bytes 0xA6 to 0xAF. Local RAM: 0x7000 frames received, 0x7002
| frames sent.
        .include "netboard_link.inc"

        .org    0
        .long   0x8000
        .long   start
        .org    0x70
        .long   sent
        .long   timer
        .long   received

        .org    0x100
start:  lea     LINK, %a0
        lea     CONTROL, %a2
        lea     SHARED, %a1
        clr.w   0x7000
        clr.w   0x7002
        link_setup
        move.l  #0x52494E47, (%a1)      | "RING"
        clr.w   4(%a1)
        moveq   #6, %d1
fill:   move.b  %d1, %d0
        add.b   #0xA0, %d0
        move.b  %d0, (%a1,%d1.w)
        addq.w  #1, %d1
        cmp.w   #16, %d1
        bne.s   fill
        move.b  #0x8C, 0x17(%a0)        | arm receive
        move.b  #0x80, 0x1B(%a0)        | transmit enable
        move.w  #0x2000, %sr
idle:   bra.s   idle

received:
        addq.w  #1, 0x7000
        move.b  #0x00, 0x17(%a0)        | acknowledge
        move.b  #0x8C, 0x17(%a0)        | and arm again
        rte

sent:   move.b  #0x00, 0x1D(%a0)
        rte

timer:  move.w  #0, 0x40(%a2)
        addq.w  #1, 0x7002
        move.w  0x7002, 4(%a1)
        move.b  #0x8C, 0x1D(%a0)
        rte
