; A JVS master on the main MIE's UART for an I/O board run from its program
; on the line: it resets the board, addresses it, asks for its switches, coins
; and analog channels in one frame, then sends a frame with a wrong checksum.
; Each reply is stored as it arrived (escapes and all): from 0x8100, 0x8200
; and 0x8300, their ends' low bytes at 0x8000, 0x8001 and 0x8005. The sense
; port before and after addressing at 0x8003 and 0x8004; 0x8002 = 1 when done.
        include "jvs_uart.inc"
        org 0
        uart_start
        in a, (0x91)
        ld (0x8003), a
        ld hl, reset
        call send
        ld hl, set_address
        ld de, 0x8100
        call exchange
        ld (0x8000), a
        in a, (0x91)
        ld (0x8004), a
        ld hl, inputs
        ld de, 0x8200
        call exchange
        ld (0x8001), a
        ld hl, wrong
        ld de, 0x8300
        call exchange
        ld (0x8005), a
        ld a, 1
        ld (0x8002), a
        halt

        jvs_master_io           ; send, receive, getu, exchange, getb

reset:  db 6, 0xE0, 0xFF, 0x03, 0xF0, 0xD9, 0xCB
set_address:
        db 6, 0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4
; To address 1: switches of 2 players, 2 bytes each; 2 coin slots; 8 channels.
inputs: db 11, 0xE0, 0x01, 0x08, 0x20, 0x02, 0x02, 0x21, 0x02, 0x22, 0x08, 0x7A
; A request for the identification whose checksum should be 0x13.
wrong:  db 5, 0xE0, 0x01, 0x02, 0x10, 0x00
