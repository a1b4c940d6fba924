/* Four loads on an SH-4 interpreter: an integer checksum over 64 KB, memcpy
   of 64 KB, a branchy sort of 2048 values and a single-precision 16 x 16
   matrix product. Every loop changes its registers each trip, so the run
   loop's loop skips never apply: every instruction really runs.
   The checksum, memcpy and sort again on 1 KB arrays that are initialised
   data: linked with -N they follow the code on its page, as in a small
   program whose code and variables are linked together; linked as usual
   they lie on a page of their own. */
#include "kernels.h"

#define WORDS 16384 /* 64 KB */
#define SORTED 2048
#define SIDE 16

static uint32_t buffer_a[WORDS];
static uint32_t buffer_b[WORDS];
static float matrix_a[SIDE * SIDE], matrix_b[SIDE * SIDE], matrix_c[SIDE * SIDE];

#define SMALL 256 /* 1 KB */
static uint32_t small_a[SMALL] = {1};
static uint32_t small_b[SMALL] = {1};

static uint32_t lcg(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

static void fill(uint32_t* p, uint32_t count, uint32_t seed) {
  for (uint32_t i = 0; i < count; i++) p[i] = lcg(&seed);
}

static uint32_t checksum(uint32_t rounds) {
  fill(buffer_a, WORDS, 1);
  uint32_t sum = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    for (uint32_t i = 0; i < WORDS; i++) {
      sum = ((sum << 5) | (sum >> 27)) ^ buffer_a[i];
      sum += i;
    }
  }
  return sum;
}

/* The small forms store as they go: the checksum into its array's first word
   every round. */
static uint32_t checksum_small(uint32_t rounds) {
  fill(small_a, SMALL, 1);
  uint32_t sum = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    for (uint32_t i = 0; i < SMALL; i++) {
      sum = ((sum << 5) | (sum >> 27)) ^ small_a[i];
      sum += i;
    }
    small_a[0] = sum;
  }
  return sum;
}

static void copy(uint32_t* to, const uint32_t* from, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 4) {
    to[i] = from[i];
    to[i + 1] = from[i + 1];
    to[i + 2] = from[i + 2];
    to[i + 3] = from[i + 3];
  }
}

static uint32_t copies(uint32_t rounds) {
  fill(buffer_a, WORDS, 2);
  for (uint32_t r = 0; r < rounds; r++) {
    copy(buffer_b, buffer_a, WORDS);
    buffer_b[r & (WORDS - 1)] ^= r;
    copy(buffer_a, buffer_b, WORDS);
  }
  return buffer_a[0] ^ buffer_a[WORDS / 2] ^ buffer_a[WORDS - 1] ^ buffer_a[(rounds - 1) & (WORDS - 1)];
}

static uint32_t copies_small(uint32_t rounds) {
  fill(small_a, SMALL, 2);
  for (uint32_t r = 0; r < rounds; r++) {
    copy(small_b, small_a, SMALL);
    small_b[r & (SMALL - 1)] ^= r;
    copy(small_a, small_b, SMALL);
  }
  return small_a[0] ^ small_a[SMALL / 2] ^ small_a[SMALL - 1] ^ small_a[(rounds - 1) & (SMALL - 1)];
}

/* Quicksort down to runs of 8, then insertion sort: both branch on data. */
static void insertion_sort(uint32_t* p, int32_t low, int32_t high) {
  for (int32_t i = low + 1; i <= high; i++) {
    const uint32_t v = p[i];
    int32_t j = i - 1;
    for (; j >= low && p[j] > v; j--) p[j + 1] = p[j];
    p[j + 1] = v;
  }
}

static void quicksort(uint32_t* p, int32_t low, int32_t high) {
  for (;;) {
    if (high - low < 8) {
      insertion_sort(p, low, high);
      return;
    }
    const uint32_t pivot = p[low + ((high - low) >> 1)];
    int32_t i = low, j = high;
    for (;;) {
      for (; p[i] < pivot; i++) {
      }
      for (; p[j] > pivot; j--) {
      }
      if (i >= j) break;
      const uint32_t t = p[i];
      p[i] = p[j];
      p[j] = t;
      i++;
      j--;
    }
    /* The smaller side by recursion, the larger by the loop. */
    if (j - low < high - j) {
      quicksort(p, low, j);
      low = j + 1;
    } else {
      quicksort(p, j + 1, high);
      high = j;
    }
  }
}

static uint32_t sorts(uint32_t rounds) {
  uint32_t check = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    fill(buffer_a, SORTED, r + 3);
    quicksort(buffer_a, 0, SORTED - 1);
    check = (check << 1 | check >> 31) ^ buffer_a[0] ^ buffer_a[SORTED / 3] ^ buffer_a[SORTED - 1];
  }
  return check;
}

static uint32_t sorts_small(uint32_t rounds) {
  uint32_t check = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    fill(small_a, SMALL, r + 3);
    quicksort(small_a, 0, SMALL - 1);
    check = (check << 1 | check >> 31) ^ small_a[0] ^ small_a[SMALL / 3] ^ small_a[SMALL - 1];
  }
  return check;
}

static uint32_t bits_of(float f) {
  union {
    float f;
    uint32_t u;
  } v;
  v.f = f;
  return v.u;
}

static uint32_t matrices(uint32_t rounds) {
  for (uint32_t i = 0; i < SIDE; i++) {
    for (uint32_t j = 0; j < SIDE; j++) {
      matrix_a[i * SIDE + j] = (float)(int32_t)(i + 2 * j) * 0.25f - 3.0f;
      matrix_b[i * SIDE + j] = (float)(int32_t)(3 * i + j) * 0.125f - 2.0f;
    }
  }
  uint32_t check = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    for (uint32_t i = 0; i < SIDE; i++) {
      for (uint32_t j = 0; j < SIDE; j++) {
        float sum = 0.0f;
        for (uint32_t k = 0; k < SIDE; k++) sum += matrix_a[i * SIDE + k] * matrix_b[k * SIDE + j];
        matrix_c[i * SIDE + j] = sum;
      }
    }
    /* Fold the product back into A, scaled so that the values stay small. */
    for (uint32_t k = 0; k < SIDE * SIDE; k++) matrix_a[k] = matrix_c[k] * 0.0078125f + matrix_b[k];
    check = (check << 3 | check >> 29) ^ bits_of(matrix_c[r & (SIDE * SIDE - 1)]);
  }
  return check;
}

uint32_t run_kernel(uint32_t kernel, uint32_t rounds) {
  if (kernel == kernel_checksum) return checksum(rounds);
  if (kernel == kernel_memcpy) return copies(rounds);
  if (kernel == kernel_sort) return sorts(rounds);
  if (kernel == kernel_matrix) return matrices(rounds);
  if (kernel == kernel_checksum_small) return checksum_small(rounds);
  if (kernel == kernel_memcpy_small) return copies_small(rounds);
  if (kernel == kernel_sort_small) return sorts_small(rounds);
  return 0;
}
