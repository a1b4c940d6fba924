; A JVS I/O board of our own for the 837-13741's MIE-type chip: it waits on
; its UART for frames, and answers those for its address (or 0xFF) with:
;   F0 D9  reset: no address, sense off, no reply
;   F1 n   address n, sense on; report 01
;   20 p b report 01, system = NOT port 0 AND 0xF0, then NOT port 1,
;          NOT port 6 AND 0x0F, NOT port 2, NOT port 6 >> 4
;   21 n   report 01, then the counted coins of slots 0 and 1, high byte first
;   22 n   report 01, then n channels from port 0x0F, each followed by 00
;   other  report 02, and nothing after it
; A frame whose checksum is wrong gets status 03 alone. Coins are counted
; as falling edges of port 0 bits 4 and 5, sampled at every frame answered.
addr:   equ 0x8000
prev:   equ 0x8001
coin0:  equ 0x8002
coin1:  equ 0x8004
frames: equ 0x8006
buf:    equ 0x8010
rbuf:   equ 0x8100

        include "jvs_uart.inc"
        org 0
        uart_start
        ld a, 0xFF
        ld (addr), a
        ld (prev), a
        ld hl, 0
        ld (coin0), hl
        ld (coin1), hl
        ld (frames), hl
        xor a
        out (0x90), a

main:   call getb
        cp 0xE0
        jr nz, main
frame:  ld sp, 0x0000
        ld hl, buf
        call getu
        ld (hl), a
        inc hl
        ld d, a
        call getu
        ld (hl), a
        inc hl
        ld c, a
        add a, d
        ld b, a
        ld a, c
        or a
        jr z, main
rd:     call getu
        ld (hl), a
        inc hl
        dec c
        jr z, rd_end
        add a, b
        ld b, a
        jr rd
rd_end: cp b
        ld e, 0x03
        jr nz, rd_to
        ld e, 0x01
rd_to:  ld a, d
        cp 0xFF
        jr z, mine
        ld a, (addr)
        cp d
        jr nz, main
mine:   ld a, e
        cp 0x01
        jp nz, bad
        call sample
        ld ix, buf + 2
        ld a, (buf + 1)
        dec a
        ld c, a
        ld iy, rbuf + 3
        ld a, 0x01
        ld (rbuf + 2), a
cmd:    ld a, c
        or a
        jp z, reply
        ld a, (ix + 0)
        cp 0xF0
        jr z, c_reset
        cp 0xF1
        jr z, c_addr
        cp 0x20
        jr z, c_sw
        cp 0x21
        jr z, c_coin
        cp 0x22
        jr z, c_an
        ld (iy + 0), 0x02
        inc iy
        jp reply

c_reset: ld a, 0xFF
        ld (addr), a
        xor a
        out (0x90), a
        jp main

c_addr: ld a, (ix + 1)
        ld (addr), a
        ld a, 0x02
        out (0x90), a
        ld (iy + 0), 0x01
        inc iy
        ld de, 2
        jr next

c_sw:   ld (iy + 0), 0x01
        in a, (0x00)
        cpl
        and 0xF0
        ld (iy + 1), a
        in a, (0x01)
        cpl
        ld (iy + 2), a
        in a, (0x06)
        cpl
        ld b, a
        and 0x0F
        ld (iy + 3), a
        in a, (0x02)
        cpl
        ld (iy + 4), a
        ld a, b
        rrca
        rrca
        rrca
        rrca
        and 0x0F
        ld (iy + 5), a
        ld de, 6
        add iy, de
        ld de, 3
        jr next

c_coin: ld (iy + 0), 0x01
        ld hl, (coin0)
        ld (iy + 1), h
        ld (iy + 2), l
        ld hl, (coin1)
        ld (iy + 3), h
        ld (iy + 4), l
        ld de, 5
        add iy, de
        ld de, 2
        jr next

c_an:   ld (iy + 0), 0x01
        inc iy
        ld b, (ix + 1)
        out (0x0F), a
c_an1:  in a, (0x0F)
        ld (iy + 0), a
        ld (iy + 1), 0
        inc iy
        inc iy
        djnz c_an1
        ld de, 2

; The command took E bytes.
next:   add ix, de
        ld a, c
        sub e
        ld c, a
        jp cmd

bad:    ld iy, rbuf + 3
        ld a, 0x03
        ld (rbuf + 2), a

; The reply from rbuf to IY: destination 00, length, status and reports,
; then the checksum; escaped on the way out.
reply:  xor a
        ld (rbuf), a
        push iy
        pop hl
        ld de, rbuf + 1
        or a
        sbc hl, de
        ld a, l
        ld (rbuf + 1), a
        ld c, l
        ld hl, rbuf
        ld b, 0
        inc c
        ld e, c
sum:    ld a, (hl)
        add a, b
        ld b, a
        inc hl
        dec e
        jr nz, sum
        ld (hl), b
        inc c
        ld a, 0xE0
        call putb
        ld hl, rbuf
rep1:   ld a, (hl)
        call putu
        inc hl
        dec c
        jr nz, rep1
        ld hl, (frames)
        inc hl
        ld (frames), hl
        jp main

; Coin edges: bits that were high and are low now.
sample: in a, (0x00)
        ld b, a
        ld a, (prev)
        ld c, a
        ld a, b
        ld (prev), a
        cpl
        and c
        ld b, a
        bit 4, b
        jr z, samp1
        ld hl, (coin0)
        inc hl
        ld (coin0), hl
samp1:  bit 5, b
        ret z
        ld hl, (coin1)
        inc hl
        ld (coin1), hl
        ret

; A byte, escaped when it is a sync or a mark.
putu:   cp 0xE0
        jr z, putu1
        cp 0xD0
        jr nz, putb
putu1:  dec a
        push af
        ld a, 0xD0
        call putb
        pop af
        uart_putb

; A byte with its escape undone; a sync starts the frame again.
getu:   call getb
        cp 0xE0
        jp z, frame
        cp 0xD0
        ret nz
        call getb
        inc a
        ret
        uart_getb
