/* The kernel under qemu-sh4: `kernels_qemu KERNEL ROUNDS` prints the check
   value as 8 hexadecimal digits and a newline. */
#include "kernels.h"

int32_t sys_write(int32_t fd, const void* buffer, uint32_t length);

static uint32_t number(const char* text) {
  uint32_t n = 0;
  for (; *text >= '0' && *text <= '9'; text++) n = n * 10 + (uint32_t)(*text - '0');
  return n;
}

int qemu_main(uint32_t* stack) {
  if (stack[0] != 3) return 2;
  char** argv = (char**)(stack + 1);
  const uint32_t check = run_kernel(number(argv[1]), number(argv[2]));
  char line[9];
  for (int i = 0; i < 8; i++) line[i] = "0123456789ABCDEF"[(check >> (28 - 4 * i)) & 15];
  line[8] = '\n';
  return sys_write(1, line, 9) == 9 ? 0 : 1;
}
