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

typedef unsigned int u32;
typedef unsigned char u8;

enum {
  SYS_exit_group = 248, SYS_read = 3, SYS_write = 4, SYS_mmap2 = 192, SYS_sigaltstack = 186, SYS_rt_sigaction = 174,
};

static long sys6(long n, long a, long b, long c, long d, long e, long f) {
  register long r7 asm("r7") = n;
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  register long r4 asm("r4") = e;
  register long r5 asm("r5") = f;
  asm volatile("swi 0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7) : "memory");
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

struct Header {
  u32 magic, count, code_base, code_size, data_base, data_size;
};
struct Seed {
  u32 r[16], cpsr;
};

static struct Header* header;
static const u8* data_init;
static const struct Seed* seeds;
static int current = -1;

/* The ARM signal context: r0-r15 at 32 bytes into the ucontext, then the CPSR. */
static void on_fault(int sig, void* info, void* ucontext) {
  u32* regs = (u32*)((u8*)ucontext + 32);
  (void)sig, (void)info;
  if (current >= 0) {
    put(regs, 17 * 4);
    put((const void*)header->data_base, header->data_size);
  }
  current++;
  if ((u32)current == header->count) sys3(SYS_exit_group, 0, 0, 0);
  copy((void*)header->data_base, data_init, header->data_size);
  copy(regs, &seeds[current], 17 * 4);
}

extern void restorer(void);
asm(".text\n.align 2\nrestorer:\n mov r7, #173\n swi 0\n");

struct KernelSigaction {
  void* handler;
  u32 flags;
  void* restorer;
  u32 mask[2];
};

static u8 alt_stack[65536];

void _start(void) {
  const u32 room = 32u << 20;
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
  if (have < sizeof *header || header->magic != 0x374D5241) fail("runner: not a package\n");
  data_init = buffer + sizeof *header;
  seeds = (const struct Seed*)(data_init + header->data_size);
  const u8* code = (const u8*)(seeds + header->count);
  if (code + header->code_size != buffer + have) fail("runner: package of the wrong length\n");

  long at = sys6(SYS_mmap2, header->code_base, header->code_size, 7, 0x32, -1, 0);
  if ((u32)at != header->code_base) fail("runner: cannot map the code\n");
  copy((void*)header->code_base, code, header->code_size);
  at = sys6(SYS_mmap2, header->data_base, (header->data_size + 4095) & ~4095u, 3, 0x32, -1, 0);
  if ((u32)at != header->data_base) fail("runner: cannot map the data\n");

  u32 stack[3] = {(u32)alt_stack, 0, sizeof alt_stack};
  if (sys3(SYS_sigaltstack, stack, 0, 0) != 0) fail("runner: sigaltstack failed\n");
  static struct KernelSigaction action;
  action.handler = (void*)on_fault;
  action.flags = 0x04000000 | 0x08000000 | 4; /* SA_RESTORER, SA_ONSTACK, SA_SIGINFO */
  action.restorer = (void*)restorer;
  static const int signals[3] = {4, 7, 11}; /* SIGILL, SIGBUS, SIGSEGV */
  for (int i = 0; i < 3; i++)
    if (sys6(SYS_rt_sigaction, signals[i], (long)&action, 0, 8, 0, 0) != 0) fail("runner: sigaction failed\n");
  /* The first undefined word starts the first sequence. */
  asm volatile(".word 0xE7F000F0");
  fail("runner: came back\n");
}
