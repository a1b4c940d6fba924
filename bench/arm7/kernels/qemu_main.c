/* Start-up under qemu-arm: kernels <iterations> <mask>; prints the check value. */
#include "kernels.h"

/* Runs the kernels as a program without a C library: _start hands the initial stack pointer to
   start_c, which parses the arguments and makes its Linux system calls through sys3. */
static long sys3(long n, long a, long b, long c) {
  register long r7 asm("r7") = n;
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  asm volatile("swi 0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r7) : "memory");
  return r0;
}

static unsigned number(const char* text) {
  unsigned v = 0;
  while (*text >= '0' && *text <= '9') v = v * 10 + (unsigned)(*text++ - '0');
  return v;
}

void start_c(long* sp) {
  const long argc = sp[0];
  const char** argv = (const char**)(sp + 1);
  const unsigned check = argc > 2 ? kernels_run(number(argv[1]), number(argv[2])) : 0;
  char text[9];
  for (int i = 0; i < 8; i++) {
    /* Highest digit first: i = 0 shifts by 28, i = 7 by 0. */
    const unsigned d = (check >> (28 - 4 * i)) & 15;
    text[i] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
  }
  text[8] = '\n';
  sys3(4, 1, (long)text, 9);
  /* Ends the process; _start has nothing to return to. */
  sys3(248, 0, 0, 0);
}

asm(".text\n.global _start\n_start:\n mov r0, sp\n bl start_c\n");
