; Loops for the drive board's idle-loop skipping, chosen by the command byte:
; 1 reads a port, 2 reads R, 3 writes nine RAM bytes, 4 counts in RAM,
; 5 writes a byte and puts it back, 6 writes eight RAM bytes, anything else
; halts between timer NMIs.
        org 0
        ld sp, 0x0000
        in a, (0x28)
        cp 1
        jp z, port_loop
        cp 2
        jp z, r_loop
        cp 3
        jp z, nine_loop
        cp 4
        jp z, counting_loop
        cp 5
        jp z, same_value_loop
        cp 6
        jp z, eight_loop
        jp halt_loop
        ds 0x66 - $, 0xFF
nmi:    push hl
        ld hl, (0xE400)
        inc hl
        ld (0xE400), hl
        pop hl
        retn

port_loop:
        in a, (0x2C)
        xor a
        jr port_loop
r_loop: ld a, r
        xor a
        jr r_loop
nine_loop:
        xor a
        ld (0xE100), a
        ld (0xE101), a
        ld (0xE102), a
        ld (0xE103), a
        ld (0xE104), a
        ld (0xE105), a
        ld (0xE106), a
        ld (0xE107), a
        ld (0xE108), a
        jr nine_loop
eight_loop:
        xor a
        ld (0xE100), a
        ld (0xE101), a
        ld (0xE102), a
        ld (0xE103), a
        ld (0xE104), a
        ld (0xE105), a
        ld (0xE106), a
        ld (0xE107), a
        jr eight_loop
counting_loop:
        ld a, (0xE200)
        inc a
        ld (0xE200), a
        xor a
        jr counting_loop
same_value_loop:
        ld a, 7
        ld (0xE300), a
        ld a, 5
        ld (0xE300), a
        jr same_value_loop
halt_loop:
        ld a, 0x87              ; an NMI every 16,000 cycles
        out (0x10), a
        ld a, 100
        out (0x10), a
        ld a, 0xC7
        out (0x11), a
        ld a, 10
        out (0x11), a
halted: halt
        jr halted
