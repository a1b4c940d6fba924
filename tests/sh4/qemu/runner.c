/* Runs SH-4 snippets under qemu-sh4 and writes out the state each one ends in.
 *
 * Freestanding (raw Linux system calls with TRAPA #0x17). Standard input holds
 * a package: a header, the initial data area, one seed per snippet and the code
 * blob. Each snippet starts with its seed registers and the data area restored,
 * and ends by fetching from a page that is not mapped; the SIGSEGV handler then
 * records R0-R15, PC, PR, SR, GBR, MACH and MACL and starts the next snippet by
 * rewriting the signal context.
 *
 * qemu-sh4 7.2 keeps T, Q and M apart from SR and passes neither through a
 * signal context, so the snippets set them themselves (a prologue before their
 * start) and show them at their end: T by which of two holes they end in, and
 * whether Q equals M by a DIV1 probe that the handler runs next (the probe at
 * the code's start: CLRT, DIV1 R1,R0 with R0 = 0 and R1 = 1, then into the
 * hole; R0 ends 0xFFFFFFFF when Q equals M). Output per snippet: the 22 words,
 * the probe's R0, the data area. */

enum {
  SYS_exit_group = 252, SYS_read = 3, SYS_write = 4, SYS_mprotect = 125, SYS_sigaltstack = 186,
  SYS_rt_sigaction = 174, SYS_rt_sigreturn = 173, SYS_mmap2 = 192,
};

static long sys6(long n, long a, long b, long c, long d, long e, long f) {
  /* The number in r3, the arguments in r4-r7, r0 and r1; the result in r0. */
  register long r3 asm("r3") = n, r4 asm("r4") = a, r5 asm("r5") = b, r6 asm("r6") = c, r7 asm("r7") = d;
  register long r0 asm("r0") = e, r1 asm("r1") = f;
  asm volatile("trapa #0x17" : "+r"(r0) : "r"(r1), "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7) : "memory", "t");
  return r0;
}

#include "runner_glue.h"

/* The package's header: PackageHead's words, then the count of holes. */
struct Header {
  u32 magic, count, code_base, code_size, data_base, data_size, hole_count;
};
struct Seed {
  u32 pc, r[16], pr, sr, gbr, mach, macl;
};

static const struct Header* header;
static int probing;
static u32 saved[22];

/* The signal context: R0-R15 at 32 bytes into the ucontext, then PC, PR, SR,
 * GBR, MACH, MACL. */
static void on_fault(int sig, void* info, void* ucontext) {
  u32* regs = (u32*)((u8*)ucontext + 32);
  (void)sig, (void)info;
  if (current >= 0 && !probing) {
    copy(saved, regs, sizeof saved);
    regs[0] = 0;
    regs[1] = 1;
    regs[16] = header->code_base;
    probing = 1;
    return;
  }
  if (current >= 0) {
    put(saved, sizeof saved);
    put(&regs[0], 4);
  }
  probing = 0;
  const struct Seed* s = next_snippet();
  for (int i = 0; i < 16; i++) regs[i] = s->r[i];
  regs[16] = s->pc;
  regs[17] = s->pr;
  regs[18] = s->sr;
  regs[19] = s->gbr;
  regs[20] = s->mach;
  regs[21] = s->macl;
}

extern void restorer(void);
asm(".text\n.align 2\nrestorer:\n mov.l 1f, r3\n trapa #0x17\n .align 2\n1: .long 173\n");

void _start(void) {
  header = load_package(64u << 20, 0x31534B56, sizeof *header, sizeof(struct Seed));
  /* Every other page from the second on is a hole the snippets branch into. */
  for (u32 page = 1; page < header->code_size / 4096; page += 2)
    if (sys3(SYS_mprotect, header->code_base + page * 4096, 4096, 0) != 0) fail("runner: mprotect failed\n");
  static const int signals[1] = {11}; /* SIGSEGV */
  catch_signals(signals, 1, on_fault, restorer);
  /* The first fault starts the first snippet. */
  ((void (*)(void))(header->code_base + 4096))();
  fail("runner: came back\n");
}
