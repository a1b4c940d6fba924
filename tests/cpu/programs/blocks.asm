; Block moves and compares, BCD arithmetic, DJNZ and indexed loops.
; Results go to 8000h; port 0FFh ends the run.
        org 0
        ld sp,0ff00h
        ld hl,text
        ld de,8000h
        ld bc,6
        ldir                    ; "HIKARU" at 8000h
        ld hl,text
        ld bc,6
        ld a,'R'
        cpir                    ; stops past the R, one byte left
        ld (8010h),bc
        ld (8012h),hl
        ld a,34h
        add a,78h
        daa
        ld (8014h),a            ; 34 + 78 = 1 12
        ld a,12h
        adc a,56h
        daa
        ld (8015h),a            ; 12 + 56 + 1 = 69
        xor a
        ld b,10
sum:    add a,b
        djnz sum
        ld (8016h),a            ; 10 + 9 + ... + 1 = 55
        ld ix,text
        ld iy,8020h
        ld b,6
next:   ld a,(ix+0)
        inc a
        ld (iy+0),a             ; "IJLBSV"
        inc ix
        inc iy
        djnz next
        ld hl,8005h
        ld de,8007h
        ld bc,6
        lddr                    ; overlapping move up by two: "HIHIKARU"
        ld a,8fh
        defb 0cbh,37h           ; SLL A: 1Fh, carry
        ld (8017h),a
        ld a,0
        rla
        ld (8018h),a            ; the carry SLL left
        out (0ffh),a

        defs 100h - $
text:   defm "HIKARU"
