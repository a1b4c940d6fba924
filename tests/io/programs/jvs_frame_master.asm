; A JVS master on the main MIE's UART serving its host as a game's does:
; the I/O board reset and addressed, then one exchange for each request of
; the SH-4. The SH-4 (holding the chip, mask bit 6) reads what the last one
; brought and adds 1 to the request count at 0x8000, once a frame; the MIE
; asks the board for its switches, coins and analog channels, puts the
; reply's status and reports, their escapes undone, from 0x8010 on, counts
; the exchange at 0x8002 (16 bits) and stores the request it served at
; 0x8001. The reply as it came is kept from 0x8100.
        include "jvs_uart.inc"
        org 0
        uart_start
        ld a, 0x40              ; the SH-4s may hold the chip
        out (0x30), a
        ld hl, 0
        ld (0x8000), hl
        ld (0x8002), hl
        ld hl, reset
        call send
        ld hl, set_address
        ld de, 0x8100
        call exchange
wait:   ld a, (0x8000)
        ld b, a
        ld a, (0x8001)
        cp b
        jr z, wait
        push bc
        ld hl, inputs
        ld de, 0x8100
        call exchange
        ld a, (0x8102)          ; the reply's length, its checksum included
        dec a
        ld b, a
        ld hl, 0x8103
        ld de, 0x8010
copy:   ld a, (hl)
        inc hl
        cp 0xD0
        jr nz, copy1
        ld a, (hl)
        inc hl
        inc a
copy1:  ld (de), a
        inc de
        djnz copy
        ld hl, (0x8002)
        inc hl
        ld (0x8002), hl
        pop bc
        ld a, b
        ld (0x8001), a
        jr wait

        jvs_master_io           ; send, receive, getu, exchange, getb

reset:  db 6, 0xE0, 0xFF, 0x03, 0xF0, 0xD9, 0xCB
set_address:
        db 6, 0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4
; To address 1: switches of 2 players, 2 bytes each; 2 coin slots; 8 channels.
inputs: db 11, 0xE0, 0x01, 0x08, 0x20, 0x02, 0x02, 0x21, 0x02, 0x22, 0x08, 0x7A
