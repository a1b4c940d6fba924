; The 837-13741's D71054 as its interrupt source 7: counter 0 = 0x0100 as a
; rate generator into counter 2 = 0x0010 as a square wave, one request every
; 4096 chip cycles; each one counted at 0x8000.
        org 0
        ld a, 0x34
        out (0xA3), a
        ld a, 0x00
        out (0xA0), a
        ld a, 0x01
        out (0xA0), a
        ld a, 0xB6
        out (0xA3), a
        ld a, 0x10
        out (0xA2), a
        xor a
        out (0xA2), a
        ld sp, 0x0000
        im 1
        ld a, 0x80
        out (0x30), a
        ei
idle:   halt
        jr idle

        ds 0x38 - $
; Interrupt mode 1: every request comes here.
        push af
        ld a, (0x8000)
        inc a
        ld (0x8000), a
        pop af
        ei
        reti
