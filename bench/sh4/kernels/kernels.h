/* The SH-4 speed kernels, in freestanding C: built for the SH-4 (run on the
   core and under qemu-sh4) and for the host, whose results they must match.
   No division, no float compare and no `while (n--)`: gcc 12's SH back end
   miscompiles some such tests (its sh_treg_combine pass), and a division
   would need libgcc. */
#ifndef VESK_BENCH_SH4_KERNELS_H
#define VESK_BENCH_SH4_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kernel_checksum = 0,
  kernel_memcpy = 1,
  kernel_sort = 2,
  kernel_matrix = 3,
  kernel_checksum_small = 4, /* the same three on 1 KB of initialised data */
  kernel_memcpy_small = 5,
  kernel_sort_small = 6,
  /* Everyday compiled C: CRC-32 by table, a multiply-and-rotate hash, byte
     and halfword memset/memcpy/memcmp loops, a quicksort of signed words, a
     bytecode interpreter on a jump table, 64-bit pair arithmetic. */
  kernel_crc32 = 7,
  kernel_hash = 8,
  kernel_bytes = 9,
  kernel_halves = 10,
  kernel_quicksort = 11,
  kernel_interpreter = 12,
  kernel_wide = 13,
  kernel_count = 14
};

/* Runs one kernel for a number of rounds and returns its check value. */
uint32_t run_kernel(uint32_t kernel, uint32_t rounds);

#ifdef __cplusplus
}
#endif

#endif
