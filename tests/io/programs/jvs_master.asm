; A JVS master on the MIE's UART: it addresses the I/O board, then asks for
; its switches, coins and analog channels in one frame. Each reply frame is
; stored as it arrived on the line (escapes and all): the first from 0x8100,
; the second from 0x8200; their lengths at 0x8000 and 0x8001; 0x8002 = 1 when
; done.
        include "jvs_uart.inc"
        org 0
        uart_start
        ld hl, set_address
        ld de, 0x8100
        call exchange
        ld (0x8000), a
        ld hl, inputs
        ld de, 0x8200
        call exchange
        ld (0x8001), a
        ld a, 1
        ld (0x8002), a
        halt

        jvs_master_io           ; send, receive, getu, exchange, getb

set_address:
        db 6, 0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4
; To address 1: switches of 2 players, 2 bytes each; 2 coin slots; 8 channels.
inputs: db 11, 0xE0, 0x01, 0x08, 0x20, 0x02, 0x02, 0x21, 0x02, 0x22, 0x08, 0x7A
