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

typedef unsigned int u32;
typedef unsigned char u8;

enum {
  SYS_exit_group = 252, SYS_read = 3, SYS_write = 4, SYS_mprotect = 125, SYS_sigaltstack = 186,
  SYS_rt_sigaction = 174, SYS_rt_sigreturn = 173, SYS_mmap2 = 192,
};

static long sys6(long n, long a, long b, long c, long d, long e, long f) {
  register long r3 asm("r3") = n;
  register long r4 asm("r4") = a;
  register long r5 asm("r5") = b;
  register long r6 asm("r6") = c;
  register long r7 asm("r7") = d;
  register long r0 asm("r0") = e;
  register long r1 asm("r1") = f;
  asm volatile("trapa #0x17" : "+r"(r0) : "r"(r1), "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7) : "memory", "t");
  return r0;
}
#define sys3(n, a, b, c) sys6(n, (long)(a), (long)(b), (long)(c), 0, 0, 0)

static void copy(void* to, const void* from, u32 n) {
  u8* t = to;
  const u8* f = from;
  while (n--) *t++ = *f++;
}

static void fail(const char* text) {
  u32 n = 0;
  while (text[n]) n++;
  sys3(SYS_write, 2, text, n);
  sys3(SYS_exit_group, 1, 0, 0);
}

static void put(const void* data, u32 n) {
  const u8* p = data;
  while (n) {
    long done = sys3(SYS_write, 1, p, n);
    if (done <= 0) fail("runner: write failed\n");
    p += done;
    n -= (u32)done;
  }
}

/* The package's header, then data_size bytes, count seeds, code_size bytes. */
struct Header {
  u32 magic, count, code_base, code_size, data_base, data_size, hole_count;
};
struct Seed {
  u32 pc, r[16], pr, sr, gbr, mach, macl;
};

static struct Header* header;
static const u8* data_init;
static const struct Seed* seeds;
static int current = -1;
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
    put((const void*)header->data_base, header->data_size);
  }
  probing = 0;
  current++;
  if ((u32)current == header->count) sys3(SYS_exit_group, 0, 0, 0);
  copy((void*)header->data_base, data_init, header->data_size);
  const struct Seed* s = &seeds[current];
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

struct KernelSigaction {
  void* handler;
  u32 flags;
  void* restorer;
  u32 mask[2];
};

static u8 alt_stack[65536];

void _start(void) {
  const u32 room = 64u << 20;
  u8* buffer = (u8*)sys6(SYS_mmap2, 0, room, 3, 0x22, -1, 0);
  if ((long)buffer < 0 && (long)buffer > -4096) fail("runner: no buffer\n");
  u32 have = 0;
  for (;;) {
    long got = sys3(SYS_read, 0, buffer + have, room - have);
    if (got < 0) fail("runner: read failed\n");
    if (got == 0) break;
    have += (u32)got;
  }
  header = (struct Header*)buffer;
  if (have < sizeof *header || header->magic != 0x31534B56) fail("runner: not a package\n");
  data_init = buffer + sizeof *header;
  seeds = (const struct Seed*)(data_init + header->data_size);
  const u8* code = (const u8*)(seeds + header->count);
  if (code + header->code_size != buffer + have) fail("runner: package of the wrong length\n");

  long at = sys6(SYS_mmap2, header->code_base, header->code_size, 7, 0x32, -1, 0);
  if ((u32)at != header->code_base) fail("runner: cannot map the code\n");
  copy((void*)header->code_base, code, header->code_size);
  /* Every other page from the second on is a hole the snippets branch into. */
  for (u32 page = 1; page < header->code_size / 4096; page += 2)
    if (sys3(SYS_mprotect, header->code_base + page * 4096, 4096, 0) != 0) fail("runner: mprotect failed\n");
  const u32 data_pages = (header->data_size + 4095) & ~4095u;
  at = sys6(SYS_mmap2, header->data_base, data_pages, 3, 0x32, -1, 0);
  if ((u32)at != header->data_base) fail("runner: cannot map the data\n");

  u32 stack[3] = {(u32)alt_stack, 0, sizeof alt_stack};
  if (sys3(SYS_sigaltstack, stack, 0, 0) != 0) fail("runner: sigaltstack failed\n");
  static struct KernelSigaction action;
  action.handler = (void*)on_fault;
  action.flags = 0x04000000 | 0x08000000 | 4; /* SA_RESTORER, SA_ONSTACK, SA_SIGINFO */
  action.restorer = (void*)restorer;
  if (sys6(SYS_rt_sigaction, 11, (long)&action, 0, 8, 0, 0) != 0) fail("runner: sigaction failed\n");
  /* The first fault starts the first snippet. */
  ((void (*)(void))(header->code_base + 4096))();
  fail("runner: came back\n");
}
