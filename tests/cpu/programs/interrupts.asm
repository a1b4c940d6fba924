; Interrupt modes 1 and 2, the EI delay, HALT and NMI on the test bus:
; port 10h raises /INT with A as the acknowledge byte (the acknowledge drops
; it again), port 11h raises the NMI, port 12h raises /INT after A more
; steps, port 0FFh ends the run. Results go to 8000h.
results: equ 8000h

        org 0
        jp start

        defs 38h - $
im1:    push af
        ld a,b
        ld (results+0),a        ; B as the handler saw it
        ld a,(results+1)
        inc a
        ld (results+1),a        ; IM 1 entries
        pop af
        ei
        reti

        defs 66h - $
nmi:    push af
        push hl
        ld hl,results+2
        inc (hl)                ; NMI entries
        ld a,(hl)
        add a,8
        ld l,a                  ; results+9 for the first, +10 for the second
        ld a,i                  ; P/V = IFF2
        ld a,1
        jp pe,nmi_enabled
        ld a,2
nmi_enabled:
        ld (hl),a
        pop hl
        pop af
        retn

start:  ld sp,0ff00h
        im 1
        ld b,55h
        ld a,0ffh
        out (10h),a             ; /INT while interrupts are off: nothing
        ld b,66h
        ei
        ld b,0aah               ; still runs before the handler
        ld b,0bbh
        ld a,(results+0)
        ld (results+8),a        ; what the first IM 1 entry saw

        di
        ld a,5
        out (12h),a             ; /INT five steps from now
        ei
        halt
        ld a,0c3h
        ld (results+4),a        ; back past the HALT

        di
        ld a,90h
        ld i,a
        im 2
        ld hl,im2
        ld (9013h),hl           ; odd vector byte 13h
        ld a,13h
        out (10h),a
        ei
        nop                     ; the IM 2 handler runs after this

        out (11h),a             ; NMI with interrupts on
        nop
        ld a,13h
        out (10h),a             ; taken: RETN gave IFF1 back
        nop
        di
        out (11h),a             ; NMI with interrupts off
        nop
        ld a,13h
        out (10h),a             ; stays pending
        nop
        ld a,(results+5)
        ld (results+6),a
        out (0ffh),a

im2:    push af
        ld a,(results+5)
        inc a
        ld (results+5),a        ; IM 2 entries
        pop af
        ei
        reti
