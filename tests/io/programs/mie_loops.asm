; Loops that wait on what comes from outside: a flag the SH-4 writes into
; RAM through its window, and bytes on the line, with a DJNZ timeout around
; the receiver's poll. 0x8102: flags seen; 0x8104: timeouts; 0x8106: the
; last byte received; 0x8108: bytes received.
        org 0
        di
        ld sp, 0x0000
        ld a, 0x80
        out (0x13), a
        ld a, 3
        out (0x10), a
        xor a
        out (0x11), a
        ld a, 0x03
        out (0x13), a
start:  ld a, (0x8100)
        or a
        jr z, start
        xor a
        ld (0x8100), a
        ld hl, (0x8102)
        inc hl
        ld (0x8102), hl
again:  ld b, 0
wait:   in a, (0x15)
        and 1
        jr nz, got
        djnz wait
        ld hl, (0x8104)
        inc hl
        ld (0x8104), hl
        jr send
got:    in a, (0x10)
        ld (0x8106), a
        ld hl, (0x8108)
        inc hl
        ld (0x8108), hl
        cp 0x55
        jr z, start
        jr again
send:   ld a, (0x8102)
        out (0x10), a
sent:   in a, (0x15)
        and 0x40
        jr z, sent
        ld a, (0x8104)
        cp 6
        jr c, again
        ld a, 0x55
        out (0x10), a
        jr again
