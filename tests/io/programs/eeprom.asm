; The MIE's 93C46 on port 5 (CS bit 3, CLK bit 0, DI bit 1, ORG bit 2; 16-bit
; words), its data out on port 6 bit 0. EWEN, WRITE 0x1234 to word 5, wait
; for the programming to end, READ word 5 back. 0x8000: the word read (high,
; low); 0x8002: the count of busy polls (16 bits); 0x8004: port 6 read while
; busy; 0x8005: 1 when done.
        org 0
        di
        ld sp, 0x0000
        ld a, 0x04              ; ORG high, CS low
        out (0x05), a
        ld a, 0xDF              ; port 5 an output, port 6 an input
        out (0x08), a
        ld de, 0x9800           ; EWEN: 1 00 11xxxx
        ld b, 9
        call command
        call deselect
        ld de, 0xA280           ; WRITE word 5: 1 01 000101
        ld b, 9
        call command
        ld de, 0x1234
        ld b, 16
        call bits
        call deselect
        ld a, 0x0C              ; selected: DO tells ready
        out (0x05), a
        in a, (0x06)
        ld (0x8004), a
        ld hl, 0
busy:   inc hl
        in a, (0x06)
        and 1
        jr z, busy
        ld (0x8002), hl
        call deselect
        ld de, 0xC280           ; READ word 5: 1 10 000101
        ld b, 9
        call command
        ld b, 16
        ld hl, 0
read:   ld a, 0x0C
        out (0x05), a
        ld a, 0x0D              ; rising edge: the next bit
        out (0x05), a
        in a, (0x06)
        and 1
        add hl, hl
        or l
        ld l, a
        djnz read
        ld a, 0x0C
        out (0x05), a
        ld a, h
        ld (0x8000), a
        ld a, l
        ld (0x8001), a
        call deselect
        ld a, 1
        ld (0x8005), a
        halt

; Selects the chip and clocks out the B top bits of DE.
command: ld a, 0x0C
        out (0x05), a
; Clocks out the B top bits of DE, CS high.
bits:   ld a, 0x0C
        sla e
        rl d
        jr nc, bit0
        or 0x02
bit0:   out (0x05), a
        or 0x01
        out (0x05), a
        djnz bits
        ret

deselect: ld a, 0x04
        out (0x05), a
        ret
