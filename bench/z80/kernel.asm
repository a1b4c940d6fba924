; z80_speed kernel: what a small controller's firmware does all day, in one
; loop: a block move, a checksum, a table walk through IX, a bitwise CRC,
; calls with pushes, a status poll and a 16-bit counter in RAM.
        org 0
        ld sp,0ff00h
loop:   ld hl,8000h
        ld de,8100h
        ld bc,64
        ldir

        ld hl,8100h
        ld b,64
        xor a
        ld c,a
sum:    add a,(hl)
        jr nc,no_carry
        inc c
no_carry:
        inc hl
        djnz sum
        ld (8200h),a

        ld ix,8000h
        ld b,16
walk:   ld a,(ix+0)
        xor (ix+1)
        ld (ix+48),a
        inc ix
        djnz walk

        ld hl,8000h
        ld b,16
        ld e,0
crc:    ld a,(hl)
        xor e
        ld d,8
crc_bit:
        add a,a
        jr nc,crc_next
        xor 07h
crc_next:
        dec d
        jr nz,crc_bit
        ld e,a
        inc hl
        djnz crc
        ld a,e
        ld (8201h),a

        call mix
        in a,(15h)
        and 1
        jr z,no_output
        out (10h),a
no_output:
        ld hl,(counter)
        inc hl
        ld (counter),hl
        jp loop

mix:    push bc
        push de
        ld b,4
mix_step:
        ld a,b
        cp 2
        jr c,mix_skip
        rlca
mix_skip:
        djnz mix_step
        pop de
        pop bc
        ret

counter: defw 0
