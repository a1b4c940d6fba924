; The interrupt controller in mode 2 with I = 0: each handler logs its
; source number (and the IIR for the serial source) from 0x8100 on; 0x80FF
; counts the entries.
        org 0
        di
        ld sp, 0x0000
        xor a
        ld i, a
        im 2
        ld (0x80FF), a
        ld hl, 0x8100
        ld a, 0x7F
        out (0x30), a
        ld a, 0x25              ; sources 0, 2 and 5
        out (0x70), a
        ei
wait1:  in a, (0x70)
        or a
        jr nz, wait1
        ld a, 0x02              ; THR empty enabled with an empty FIFO
        out (0x11), a
wait2:  ld a, (0x80FF)
        cp 4
        jr nz, wait2
        ld a, 0x80              ; source 7 only: the board's latch
        out (0x30), a
wait3:  ld a, (0x80FF)
        cp 5
        jr nz, wait3
        di
        halt

log:    ld (hl), a
        inc hl
        ld a, (0x80FF)
        inc a
        ld (0x80FF), a
        ret

h0:     push af
        ld a, 0
        call log
        pop af
        ei
        reti
h1:     push af
        ld a, 1
        call log
        pop af
        ei
        reti
h2:     push af
        ld a, 2
        call log
        pop af
        ei
        reti
h3:     push af
        ld a, 3
        call log
        in a, (0x12)            ; reading the IIR clears the request
        ld (hl), a
        inc hl
        pop af
        ei
        reti
h4:     push af
        ld a, 4
        call log
        pop af
        ei
        reti
h5:     push af
        ld a, 5
        call log
        pop af
        ei
        reti
h6:     push af
        ld a, 6
        call log
        pop af
        ei
        reti

        ds 0xF2 - $
        dw h0, h1, h2, h3, h4, h5, h6
