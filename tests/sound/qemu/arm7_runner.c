/* Runs ARM sequences under qemu-arm and writes out the state each one ends in.
 *
 * Freestanding (raw Linux system calls, SWI 0 with the number in r7). Standard
 * input holds a package: a header, the initial data area, one seed per
 * sequence and the code. Each sequence starts with its seed's r0-r15 and CPSR
 * and the data area restored, and ends on an undefined word; the SIGILL
 * handler records r0-r15 and the CPSR from the signal context, writes them and
 * the data area out, and starts the next sequence by rewriting the context.
 * Any other fault (SIGSEGV, SIGBUS) ends a sequence the same way, so that the
 * test sees where it went wrong. */

enum {
  SYS_exit_group = 248, SYS_read = 3, SYS_write = 4, SYS_mmap2 = 192, SYS_sigaltstack = 186, SYS_rt_sigaction = 174,
};

static long sys6(long n, long a, long b, long c, long d, long e, long f) {
  /* The number in r7, the arguments in r0-r5; the result in r0. */
  register long r7 asm("r7") = n;
  register long r0 asm("r0") = a, r1 asm("r1") = b, r2 asm("r2") = c, r3 asm("r3") = d, r4 asm("r4") = e;
  register long r5 asm("r5") = f;
  asm volatile("swi 0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7) : "memory");
  return r0;
}

#include "runner_glue.h"

struct Header {
  u32 magic, count, code_base, code_size, data_base, data_size;
};
struct Seed {
  u32 r[16], cpsr;
};

/* The ARM signal context: r0-r15 at 32 bytes into the ucontext, then the CPSR. */
static void on_fault(int sig, void* info, void* ucontext) {
  u32* regs = (u32*)((u8*)ucontext + 32);
  (void)sig, (void)info;
  if (current >= 0) put(regs, 17 * 4);
  copy(regs, next_snippet(), 17 * 4);
}

extern void restorer(void);
asm(".text\n.align 2\nrestorer:\n mov r7, #173\n swi 0\n");

void _start(void) {
  load_package(32u << 20, 0x374D5241, sizeof(struct Header), sizeof(struct Seed));
  static const int signals[3] = {4, 7, 11}; /* SIGILL, SIGBUS, SIGSEGV */
  catch_signals(signals, 3, on_fault, restorer);
  /* The first undefined word starts the first sequence. */
  asm volatile(".word 0xE7F000F0");
  fail("runner: came back\n");
}
