; A MIE-like program: bursts of work between waits. It sends a JVS frame
; (set address), polls the UART while the bytes leave, ends the frame, polls
; for the reply, then sits in delay loops of several shapes, and starts over.
; Interrupts stay masked except in one stretch where the mask is set.
        include "jvs_uart.inc"
        org 0
        uart_start
main:   ld hl, 0                ; work: a checksum of the ROM's first 256 bytes
        ld b, 0
        ld e, 0
sum:    ld a, (hl)
        add a, e
        ld e, a
        inc hl
        djnz sum
        ld a, e
        ld (0x8000), a
        ld hl, (0x8002)         ; passes
        inc hl
        ld (0x8002), hl
        ld hl, 0x9000           ; work that writes memory
        ld b, 64
fill:   ld (hl), b
        inc hl
        djnz fill
        ld a, 1                 ; a frame
        out (0x90), a
        ld hl, frame
        ld b, 6
send:   in a, (0x15)            ; room in the transmitter
        and 0x20
        jr z, send
        ld a, (hl)
        out (0x10), a
        inc hl
        djnz send
drain:  in a, (0x15)            ; a long trip: every byte has left?
        and 0x40
        jr nz, drained
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        jr drain
drained: xor a                  ; frame end: the reply comes back
        out (0x90), a
        ld hl, 0x8100
        ld b, 6
recv:   in a, (0x15)            ; wait for a byte
        and 1
        jr z, recv
        in a, (0x10)
        ld (hl), a
        inc hl
        djnz recv
        ld b, 0                 ; 256 trips of DJNZ
d1:     djnz d1
        ld b, 3                 ; DJNZ around a little work
d2:     ld a, c
        xor 0x5A
        ld d, a
        djnz d2
        ld c, 200               ; DEC C whose flags die before the trip ends
d3:     dec c
        jp z, d3e
        and a
        jr d3
d3e:    ld e, 0                 ; the counter in E, flags taken by JR NZ
d4:     ld a, d
        dec e
        jr nz, d4x
        jr d4e
d4x:    or a
        jp d4
d4e:    ld a, 0x01              ; a stretch with the interrupt mask set
        out (0x30), a
        ld b, 40
d5:     djnz d5
        xor a
        out (0x30), a
        ld bc, 0x0040           ; a 16-bit count: not a counter loop
d6:     dec bc
        ld a, b
        or c
        jr nz, d6
        jp main

frame:  db 0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4
