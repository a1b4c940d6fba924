; A drive-board program of our own: it sets the timer for an NMI every
; 16,000 cycles (2 ms at 8 MHz), then waits in a loop that touches one RAM
; byte and puts it back. Each NMI sets a flag; the program then takes the
; command byte, hands it back as the switch byte, drives the motor with its
; complement and reads the wheel through the A/D converter.
        org 0
        jp start
        ds 0x66 - $, 0xFF
nmi:    push af
        push hl
        ld hl, (ticks)
        inc hl
        ld (ticks), hl
        ld a, 1
        ld (flag), a
        pop hl
        pop af
        retn

start:  ld sp, 0x0000
        xor a
        ld (flag), a
        ld a, 0x87              ; channel 0: timer, prescaler 16, constant next
        out (0x10), a
        ld a, 100
        out (0x10), a
        ld a, 0xC7              ; channel 1: counter, constant next
        out (0x11), a
        ld a, 10
        out (0x11), a
        ld a, 0xFE              ; the motor follows port 0x2A
        out (0x2E), a
wait:   ld a, 7                 ; the scratch byte is 7 inside a trip
        ld (scratch), a
        ld a, (flag)
        ld (scratch), a         ; and 0 again at its end while waiting
        or a
        jr z, wait
        xor a
        ld (flag), a
        in a, (0x28)            ; the command
        ld (command), a
        out (0x29), a
        cpl
        out (0x2A), a
        out (0x25), a           ; convert the wheel
        ld b, 8
        ld c, 0
adc:    in a, (0x24)
        rra
        rl c
        djnz adc
        ld a, c
        ld (wheel), a
        ld hl, (passes)
        inc hl
        ld (passes), hl
        jr wait

flag:    equ 0xE000
ticks:   equ 0xE002
command: equ 0xE004
wheel:   equ 0xE005
passes:  equ 0xE006
scratch: equ 0xE008
