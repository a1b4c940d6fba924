| The network board's loop test: arms receive, sends a 16-byte frame, and
| on every frame received counts it, shows the count in mailbox 0, arms
| receive again and sends the next frame, 1000 in all; counts timer and mailbox
| interrupts; idles in between. Local RAM: 0x7000 frames, 0x7002 timer
| interrupts, 0x7004 mailbox interrupts.
        .include "netboard_link.inc"

        .org    0
        .long   0x8000
        .long   start
        .org    0x68
        .long   mailbox
        .org    0x70
        .long   sent
        .long   timer
        .long   received

        .org    0x100
start:  lea     LINK, %a0
        lea     CONTROL, %a2
        clr.w   0x7000
        clr.w   0x7002
        clr.w   0x7004
        link_setup
        lea     SHARED, %a1
        moveq   #15, %d1
fill:   move.b  %d1, (%a1,%d1.w)
        dbra    %d1, fill
        move.b  #0x8C, 0x17(%a0)        | arm receive
        move.b  #0x80, 0x1B(%a0)        | transmit enable
        move.b  #0x8C, 0x1D(%a0)        | send
        move.w  #0x2000, %sr
idle:   bra.s   idle

received:
        addq.w  #1, 0x7000
        move.w  0x7000, %d0
        move.w  %d0, 0x88(%a0)          | mailbox 0
        move.b  %d0, (%a1)              | the next frame starts with its number
        move.b  #0x00, 0x17(%a0)        | acknowledge
        move.b  #0x8C, 0x17(%a0)
        cmp.w   #1000, %d0              | the last one
        bcc.s   1f
        move.b  #0x8C, 0x1D(%a0)
1:      rte

sent:   move.b  #0x00, 0x1D(%a0)
        rte

timer:  addq.w  #1, 0x7002
        move.w  #0, 0x40(%a2)
        rte

mailbox:
        addq.w  #1, 0x7004
        move.w  #0, 0xA0(%a2)
        rte
