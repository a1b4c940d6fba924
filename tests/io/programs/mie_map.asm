; The MIE's memory map and ports as its program sees them. Results go to
; RAM from 0x8000; the program halts at the end.
        org 0
        di
        ld sp, 0x0000
        ld a, (marker)          ; ROM
        ld (0x8000), a
        ld a, (0x0800)          ; unmapped: 0xFF
        ld (0x8001), a
        ld a, (0x6FFF)
        ld (0x8002), a
        ld a, 0x5A              ; register 35 is stored
        ld (0x7023), a
        ld a, (0x7023)
        ld (0x8003), a
        ld a, 0x77              ; register 36 is not, and reads 0
        ld (0x7024), a
        ld a, (0x7024)
        ld (0x8004), a
        ld a, 0x11              ; registers repeat every 64 bytes
        ld (0x7003), a
        ld a, (0x7443)
        ld (0x8005), a
        ld a, 0x22              ; the 2 KB window
        ld (0x7800), a
        ld a, 0x33
        ld (0x7FFF), a
        ld a, (0x7800)
        ld (0x8006), a
        ld a, (0x7FFF)
        ld (0x8007), a
        ld a, 0x99              ; writes to ROM and to unmapped memory are lost
        ld (marker), a
        ld (0x1234), a
        ld a, (marker)
        ld (0x8008), a
        ld a, (0x1234)
        ld (0x8009), a
        in a, (0x08)            ; direction after reset
        ld (0x800A), a
        in a, (0x02)            ; an input port asks the host
        ld (0x800B), a
        ld a, 0x5C              ; latch of port 2 while it is an input
        out (0x02), a
        ld a, 0xFB              ; port 2 becomes an output: the latch goes out
        out (0x08), a
        in a, (0x02)            ; an output port reads its latch
        ld (0x800C), a
        ld a, 0xC5
        out (0x02), a
        in a, (0x25)            ; the idle second UART
        ld (0x800D), a
        in a, (0x21)
        ld (0x800E), a
        ld a, 0x3C
        out (0x30), a
        in a, (0x30)
        ld (0x800F), a
        ld a, 0x0A
        out (0x50), a
        in a, (0x50)
        ld (0x8010), a
        ld a, 0x0C
        out (0x70), a
        in a, (0x70)
        ld (0x8011), a
        xor a
        out (0x70), a
        out (0x30), a
        in a, (0x40)            ; unknown port
        ld (0x8012), a
        in a, (0x91)            ; sense without a line or bus
        ld (0x8013), a
        ld hl, 0x8014           ; the sequence port: 9 reads wrap after 8
        ld b, 9
seq:    in a, (0x0F)
        ld (hl), a
        inc hl
        djnz seq
        out (0x0F), a           ; starts again at 0
        in a, (0x0F)
        ld (0x801D), a
        ld a, 0x80              ; divisor latch
        out (0x13), a
        ld a, 0x34
        out (0x10), a
        ld a, 0x12
        out (0x11), a
        in a, (0x10)
        ld (0x801E), a
        in a, (0x11)
        ld (0x801F), a
        ld a, 0x03
        out (0x13), a
        in a, (0x13)
        ld (0x8020), a
        in a, (0x15)            ; LSR: transmitter empty and idle
        ld (0x8021), a
        in a, (0x12)            ; IIR: nothing pending
        ld (0x8022), a
        ld a, 0x01
        out (0x12), a           ; FIFOs on
        in a, (0x12)
        ld (0x8023), a
        ld a, 0x5E
        out (0x17), a
        in a, (0x17)
        ld (0x8024), a
        in a, (0x10)            ; empty receive ring reads 0
        ld (0x8025), a
        ld a, 0xAA              ; an unknown output port
        out (0x44), a
        halt
marker: db 0xC3
