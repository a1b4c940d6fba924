; A JVS master on the main MIE's UART for an I/O board run from its program
; on the line: it resets the board, addresses it, asks for its switches, coins
; and analog channels in one frame, then sends a frame with a wrong checksum.
; Each reply is stored as it arrived (escapes and all): from 0x8100, 0x8200
; and 0x8300, their ends' low bytes at 0x8000, 0x8001 and 0x8005. The sense
; port before and after addressing at 0x8003 and 0x8004; 0x8002 = 1 when done.
        org 0
        di
        ld sp, 0x0000
        ld a, 0x80
        out (0x13), a
        ld a, 8
        out (0x10), a
        xor a
        out (0x11), a
        ld a, 0x03
        out (0x13), a
        ld a, 0x07
        out (0x12), a
        in a, (0x91)
        ld (0x8003), a
        ld hl, reset
        call send
        ld hl, set_address
        call send
        ld hl, 0x8100
        call receive
        ld a, l
        ld (0x8000), a
        in a, (0x91)
        ld (0x8004), a
        ld hl, inputs
        call send
        ld hl, 0x8200
        call receive
        ld a, l
        ld (0x8001), a
        ld hl, wrong
        call send
        ld hl, 0x8300
        call receive
        ld a, l
        ld (0x8005), a
        ld a, 1
        ld (0x8002), a
        halt

; HL: a count, then the frame's bytes.
send:   ld a, 1
        out (0x90), a
        ld b, (hl)
        inc hl
send1:  in a, (0x15)
        and 0x20
        jr z, send1
        ld a, (hl)
        out (0x10), a
        inc hl
        djnz send1
send2:  in a, (0x15)
        and 0x40
        jr z, send2
        xor a
        out (0x90), a
        ret

; One frame into HL on: sync, destination, length, then that many bytes.
receive: call getb
        ld (hl), a
        inc hl
        call getu
        call getu
        ld c, a
recv1:  call getu
        dec c
        jr nz, recv1
        ret

; A byte as sent, stored; the escape undone in A.
getu:   call getb
        ld (hl), a
        inc hl
        cp 0xD0
        ret nz
        call getb
        ld (hl), a
        inc hl
        inc a
        ret

getb:   in a, (0x15)
        and 1
        jr z, getb
        in a, (0x10)
        ret

reset:  db 6, 0xE0, 0xFF, 0x03, 0xF0, 0xD9, 0xCB
set_address:
        db 6, 0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4
; To address 1: switches of 2 players, 2 bytes each; 2 coin slots; 8 channels.
inputs: db 11, 0xE0, 0x01, 0x08, 0x20, 0x02, 0x02, 0x21, 0x02, 0x22, 0x08, 0x7A
; A request for the identification whose checksum should be 0x13.
wrong:  db 5, 0xE0, 0x01, 0x02, 0x10, 0x00
