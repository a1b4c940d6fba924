# uint64_t vesk_call_checking_saved(uint64_t (*function)(void*), void* argument, uint32_t* broken)
# Calls function(argument) with known values in the registers the SysV ABI makes
# callee-saved and stores in *broken a mask of those it did not give back:
# bit 0 rbx, 1 rbp, 2 r12, 3 r13, 4 r14, 5 r15, 6 rsp. Returns the function's rax.
        .intel_syntax noprefix
        .text
        .globl vesk_call_checking_saved
        .type vesk_call_checking_saved, @function
vesk_call_checking_saved:
        push rbx
        push rbp
        push r12
        push r13
        push r14
        push r15
        sub rsp, 24                     # rsp = 0 mod 16 at the call
        mov [rsp + 8], rdx
        mov [rsp], rsp
        mov rax, rdi
        mov rdi, rsi
        movabs rbx, 0x1111111111111111
        movabs rbp, 0x2222222222222222
        movabs r12, 0x3333333333333333
        movabs r13, 0x4444444444444444
        movabs r14, 0x5555555555555555
        movabs r15, 0x6666666666666666
        call rax
        xor ecx, ecx
        movabs rsi, 0x1111111111111111
        cmp rbx, rsi
        je 1f
        or ecx, 1
1:      movabs rsi, 0x2222222222222222
        cmp rbp, rsi
        je 2f
        or ecx, 2
2:      movabs rsi, 0x3333333333333333
        cmp r12, rsi
        je 3f
        or ecx, 4
3:      movabs rsi, 0x4444444444444444
        cmp r13, rsi
        je 4f
        or ecx, 8
4:      movabs rsi, 0x5555555555555555
        cmp r14, rsi
        je 5f
        or ecx, 16
5:      movabs rsi, 0x6666666666666666
        cmp r15, rsi
        je 6f
        or ecx, 32
6:      cmp rsp, [rsp]
        je 7f
        or ecx, 64
7:      mov rdx, [rsp + 8]
        mov [rdx], ecx
        add rsp, 24
        pop r15
        pop r14
        pop r13
        pop r12
        pop rbp
        pop rbx
        ret
        .size vesk_call_checking_saved, . - vesk_call_checking_saved
        .section .note.GNU-stack, "", @progbits
