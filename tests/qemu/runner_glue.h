/* What the qemu runners share, freestanding: output, the package read from
 * standard input and mapped, the step from one snippet's results to the next
 * snippet, and the fault handler taken on a stack of its own. A runner defines
 * sys6 (its ABI's system call) and its ABI's SYS_exit_group, SYS_read,
 * SYS_write, SYS_mmap2, SYS_sigaltstack and SYS_rt_sigaction before including
 * this.
 *
 * A package: the runner's header, whose first six words are those of
 * PackageHead, then data_size bytes that the data area starts each snippet
 * with, count seeds and code_size bytes of code. */

typedef unsigned int u32;
typedef unsigned char u8;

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

struct PackageHead {
  u32 magic, count, code_base, code_size, data_base, data_size;
};

static const struct PackageHead* package;
static const u8* data_init;
static const u8* first_seed;
static u32 seed_size;
static int current = -1; /* the snippet running; -1 before the first */

/* Reads the package into a buffer of `room` bytes, checks its magic and its
 * length, and maps its code (copied there) and its data area at their bases.
 * Returns the header. */
static const void* load_package(u32 room, u32 magic, u32 header_size, u32 one_seed) {
  u8* buffer = (u8*)sys6(SYS_mmap2, 0, room, 3, 0x22, -1, 0);
  if ((long)buffer < 0 && (long)buffer > -4096) fail("runner: no buffer\n");
  u32 have = 0;
  for (;;) {
    long got = sys3(SYS_read, 0, buffer + have, room - have);
    if (got < 0) fail("runner: read failed\n");
    if (got == 0) break;
    have += (u32)got;
  }
  package = (const struct PackageHead*)buffer;
  if (have < header_size || package->magic != magic) fail("runner: not a package\n");
  data_init = buffer + header_size;
  first_seed = data_init + package->data_size;
  seed_size = one_seed;
  const u8* code = first_seed + package->count * seed_size;
  if (code + package->code_size != buffer + have) fail("runner: package of the wrong length\n");

  long at = sys6(SYS_mmap2, package->code_base, package->code_size, 7, 0x32, -1, 0);
  if ((u32)at != package->code_base) fail("runner: cannot map the code\n");
  copy((void*)package->code_base, code, package->code_size);
  at = sys6(SYS_mmap2, package->data_base, (package->data_size + 4095) & ~4095u, 3, 0x32, -1, 0);
  if ((u32)at != package->data_base) fail("runner: cannot map the data\n");
  return buffer;
}

/* A snippet's end, after the runner has written its registers: the data area
 * written out (nothing before the first snippet); then the run's end after the
 * last, or the next snippet's data area restored. Returns the next seed. */
static const void* next_snippet(void) {
  if (current >= 0) put((const void*)package->data_base, package->data_size);
  current++;
  if ((u32)current == package->count) sys3(SYS_exit_group, 0, 0, 0);
  copy((void*)package->data_base, data_init, package->data_size);
  return first_seed + (u32)current * seed_size;
}

struct KernelSigaction {
  void* handler;
  u32 flags;
  void* restorer;
  u32 mask[2];
};

static u8 alt_stack[65536];

/* `handler` takes the signals on alt_stack, with the siginfo and the context,
 * and returns through `restorer`. */
static void catch_signals(const int* signals, int count, void (*handler)(int, void*, void*), void (*restorer)(void)) {
  u32 stack[3] = {(u32)alt_stack, 0, sizeof alt_stack};
  if (sys3(SYS_sigaltstack, stack, 0, 0) != 0) fail("runner: sigaltstack failed\n");
  static struct KernelSigaction action;
  action.handler = (void*)handler;
  action.flags = 0x04000000 | 0x08000000 | 4; /* SA_RESTORER, SA_ONSTACK, SA_SIGINFO */
  action.restorer = (void*)restorer;
  for (int i = 0; i < count; i++)
    if (sys6(SYS_rt_sigaction, signals[i], (long)&action, 0, 8, 0, 0) != 0) fail("runner: sigaction failed\n");
}
