| Supervisor program for the 68000 interrupt test: installs its vectors,
| opens the mask and loops; the handlers of the autovectored levels 1 and 2
| and of the vector 64 count their interrupts in RAM at 0x2000.
        .text
        .org    0
        .long   0x8000                  | supervisor stack
        .long   start
        .org    0x64
        .long   level1                  | autovector 25
        .long   level2                  | autovector 26
        .org    0x100
        .long   vectored                | vector 64
        .org    0x400
start:  clr.l   0x2000
        clr.w   0x2004
        move.w  #0x2000,%sr             | mask 0
loop:   addq.l  #1,%d7
        bra.s   loop

level1: addq.w  #1,0x2000
        rte
level2: addq.w  #1,0x2002
        rte
vectored:
        addq.w  #1,0x2004
        rte
