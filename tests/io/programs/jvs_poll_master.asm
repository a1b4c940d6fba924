; A JVS master on the main MIE's UART polling an I/O board the way a game
; does: the board addressed once, then a request for switches, coins and
; analog channels after every delay of about 100,000 cycles. The frames
; answered are counted at 0x8006 (and the first two bytes of RAM count the
; passes, as the speed bench reads them); the last reply is stored from 0x8200.
        include "jvs_uart.inc"
        org 0
        uart_start
        ld hl, 0
        ld (0x8006), hl
        ld (0x8002), hl
        ld hl, set_address
        ld de, 0x8100
        call exchange
poll:   ld hl, inputs
        ld de, 0x8200
        call exchange
        ld hl, (0x8006)
        inc hl
        ld (0x8006), hl
        ld (0x8002), hl
        ld c, 30
delay:  ld b, 0
delay1: djnz delay1
        dec c
        jr nz, delay
        jr poll

        jvs_master_io           ; send, receive, getu, exchange, getb

set_address:
        db 6, 0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4
inputs: db 11, 0xE0, 0x01, 0x08, 0x20, 0x02, 0x02, 0x21, 0x02, 0x22, 0x08, 0x7A
