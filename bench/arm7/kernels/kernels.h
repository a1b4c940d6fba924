/* Kernels shaped like a sound CPU's work, for the ARM7 speed comparison. */
#pragma once

enum { kernel_mix = 1, kernel_copy = 2, kernel_crc = 4, kernel_sort = 8 };

/* Runs the kernels in `mask` `iterations` times; returns a check value. */
unsigned kernels_run(unsigned iterations, unsigned mask);
