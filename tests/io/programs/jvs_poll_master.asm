; A JVS master on the main MIE's UART polling an I/O board the way a game
; does: the board addressed once, then a request for switches, coins and
; analog channels after every delay of about 100,000 cycles. The frames
; answered are counted at 0x8006 (and the first two bytes of RAM count the
; passes, as the speed bench reads them); the last reply is stored from 0x8200.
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
        ld hl, 0
        ld (0x8006), hl
        ld (0x8002), hl
        ld hl, set_address
        call send
        ld hl, 0x8100
        call receive
poll:   ld hl, inputs
        call send
        ld hl, 0x8200
        call receive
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

set_address:
        db 6, 0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4
inputs: db 11, 0xE0, 0x01, 0x08, 0x20, 0x02, 0x02, 0x21, 0x02, 0x22, 0x08, 0x7A
