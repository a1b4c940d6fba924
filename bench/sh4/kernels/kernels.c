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

/* The compiled-C set: the shapes gcc makes of everyday integer code. */

#define BYTES 4096

static uint8_t bytes_a[BYTES], bytes_b[BYTES];
static uint16_t halves_a[BYTES / 2], halves_b[BYTES / 2];
static uint32_t crc_table[256];

static void fill_bytes(uint8_t* p, uint32_t count, uint32_t seed) {
  for (uint32_t i = 0; i < count; i++) p[i] = (uint8_t)(lcg(&seed) >> 24);
}

/* Table-driven CRC-32 (the reflected 0xEDB88320 form) over 4 KB a round. */
static uint32_t crc32s(uint32_t rounds) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    crc_table[i] = c;
  }
  fill_bytes(bytes_a, BYTES, 5);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t r = 0; r < rounds; r++) {
    for (uint32_t i = 0; i < BYTES; i++) crc = crc_table[(crc ^ bytes_a[i]) & 0xFF] ^ (crc >> 8);
    bytes_a[r & (BYTES - 1)] ^= (uint8_t)crc;
  }
  return ~crc;
}

static uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

/* A multiply-and-rotate hash of 4 KB of words a round (MurmurHash3's mix). */
static uint32_t hashes(uint32_t rounds) {
  fill(buffer_a, BYTES / 4, 6);
  uint32_t h = 0x9747B28Cu;
  for (uint32_t r = 0; r < rounds; r++) {
    for (uint32_t i = 0; i < BYTES / 4; i++) {
      uint32_t k = buffer_a[i] * 0xCC9E2D51u;
      k = rotl32(k, 15) * 0x1B873593u;
      h = rotl32(h ^ k, 13) * 5 + 0xE6546B64u;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
  }
  return h;
}

/* Byte-at-a-time memset, memcpy and memcmp, as a small C library writes them. */
static void set8(uint8_t* p, uint8_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) p[i] = v;
}
static void copy8(uint8_t* to, const uint8_t* from, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) to[i] = from[i];
}
static int32_t compare8(const uint8_t* a, const uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (a[i] != b[i]) return (int32_t)a[i] - (int32_t)b[i];
  return 0;
}

static uint32_t bytes_rounds(uint32_t rounds) {
  fill_bytes(bytes_a, BYTES, 7);
  uint32_t check = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    set8(bytes_b, (uint8_t)r, BYTES);
    copy8(bytes_b, bytes_a, BYTES - (r & 63));
    bytes_a[(r * 29) & (BYTES - 1)] ^= (uint8_t)(r | 1);
    check = rotl32(check, 3) ^ (uint32_t)compare8(bytes_a, bytes_b, BYTES);
  }
  return check;
}

static void set16(uint16_t* p, uint16_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) p[i] = v;
}
static void copy16(uint16_t* to, const uint16_t* from, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) to[i] = from[i];
}
static int32_t compare16(const uint16_t* a, const uint16_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (a[i] != b[i]) return (int32_t)a[i] - (int32_t)b[i];
  return 0;
}

static uint32_t halves_rounds(uint32_t rounds) {
  for (uint32_t i = 0; i < BYTES / 2; i++) halves_a[i] = (uint16_t)(i * 40503u);
  uint32_t check = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    set16(halves_b, (uint16_t)r, BYTES / 2);
    copy16(halves_b, halves_a, BYTES / 2 - (r & 31));
    halves_a[(r * 29) & (BYTES / 2 - 1)] ^= (uint16_t)(r | 1);
    check = rotl32(check, 3) ^ (uint32_t)compare16(halves_a, halves_b, BYTES / 2);
  }
  return check;
}

/* Quicksort of signed words, Lomuto's partition on a median of three. */
static void swap32(int32_t* a, int32_t* b) {
  const int32_t t = *a;
  *a = *b;
  *b = t;
}

static void quicksort_signed(int32_t* p, int32_t low, int32_t high) {
  while (low < high) {
    const int32_t mid = low + ((high - low) >> 1);
    if (p[mid] < p[low]) swap32(&p[mid], &p[low]);
    if (p[high] < p[low]) swap32(&p[high], &p[low]);
    if (p[mid] < p[high]) swap32(&p[mid], &p[high]);
    const int32_t pivot = p[high];
    int32_t store = low;
    for (int32_t i = low; i < high; i++)
      if (p[i] < pivot) swap32(&p[i], &p[store++]);
    swap32(&p[store], &p[high]);
    if (store - low < high - store) {
      quicksort_signed(p, low, store - 1);
      low = store + 1;
    } else {
      quicksort_signed(p, store + 1, high);
      high = store - 1;
    }
  }
}

static uint32_t quicksorts(uint32_t rounds) {
  int32_t* p = (int32_t*)buffer_b;
  uint32_t check = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    uint32_t seed = r + 11;
    for (uint32_t i = 0; i < 1024; i++) p[i] = (int32_t)lcg(&seed) >> 4;
    quicksort_signed(p, 0, 1023);
    check = rotl32(check, 1) ^ (uint32_t)p[0] ^ (uint32_t)p[341] ^ (uint32_t)p[1023];
  }
  return check;
}

/* A register machine's bytecode run through a switch that gcc makes a jump
   table: 4-byte instructions (op, a, b, c) on eight registers. */
enum { vm_halt, vm_movi, vm_add, vm_sub, vm_mul, vm_xor, vm_shl, vm_shr, vm_and, vm_addi, vm_jnz, vm_load, vm_store };

__attribute__((noinline)) static uint32_t vm_run(const uint8_t* code, uint32_t* reg, uint32_t* memory) {
  uint32_t pc = 0;
  for (;;) {
    const uint8_t* in = code + pc * 4;
    pc++;
    switch (in[0]) {
      case vm_halt: return reg[0];
      case vm_movi: reg[in[1] & 7] = (uint32_t)in[2] | (uint32_t)in[3] << 8; break;
      case vm_add: reg[in[1] & 7] = reg[in[2] & 7] + reg[in[3] & 7]; break;
      case vm_sub: reg[in[1] & 7] = reg[in[2] & 7] - reg[in[3] & 7]; break;
      case vm_mul: reg[in[1] & 7] = reg[in[2] & 7] * reg[in[3] & 7]; break;
      case vm_xor: reg[in[1] & 7] = reg[in[2] & 7] ^ reg[in[3] & 7]; break;
      case vm_shl: reg[in[1] & 7] = reg[in[2] & 7] << (in[3] & 31); break;
      case vm_shr: reg[in[1] & 7] = reg[in[2] & 7] >> (in[3] & 31); break;
      case vm_and: reg[in[1] & 7] = reg[in[2] & 7] & reg[in[3] & 7]; break;
      case vm_addi: reg[in[1] & 7] += (uint32_t)(int8_t)in[2]; break;
      case vm_jnz: {
        /* By a mask, not a branch: gcc 12 branches here on the T bit of
           the switch's range test, never testing the register. */
        const uint32_t target = (uint32_t)in[2] | (uint32_t)in[3] << 8;
        pc += (target - pc) & (0u - (uint32_t)(reg[in[1] & 7] != 0));
        break;
      }
      case vm_load: reg[in[1] & 7] = memory[(reg[in[2] & 7] + in[3]) & 255]; break;
      case vm_store: memory[(reg[in[2] & 7] + in[3]) & 255] = reg[in[1] & 7]; break;
      default: return 0xFFFFFFFFu;
    }
  }
}

static const uint8_t vm_program[] = {
    vm_movi, 1, 0, 4,     /* r1 = 1024 trips */
    vm_movi, 2, 0x35, 0x12, /* r2 = 0x1235 */
    vm_movi, 3, 0, 0,     /* r3 = 0 (index) */
    /* 3: the loop */
    vm_load, 4, 3, 0,     /* r4 = m[r3] */
    vm_add, 0, 0, 4,      /* r0 += r4 */
    vm_mul, 5, 0, 2,      /* r5 = r0 * r2 */
    vm_shr, 6, 5, 7,      /* r6 = r5 >> 7 */
    vm_xor, 0, 0, 6,      /* r0 ^= r6 */
    vm_shl, 7, 0, 3,      /* r7 = r0 << 3 */
    vm_sub, 0, 7, 0,      /* r0 = r7 - r0 */
    vm_store, 0, 3, 1,    /* m[r3 + 1] = r0 */
    vm_addi, 3, 1, 0,     /* r3++ */
    vm_and, 6, 3, 2,      /* r6 = r3 & r2 */
    vm_addi, 1, (uint8_t)-1, 0, /* r1-- */
    vm_jnz, 1, 3, 0,      /* loop while r1 */
    vm_halt, 0, 0, 0,
};

static uint32_t interpreters(uint32_t rounds) {
  uint32_t memory[256];
  for (uint32_t i = 0; i < 256; i++) memory[i] = i * 2654435761u;
  uint32_t check = 0;
  for (uint32_t r = 0; r < rounds; r++) {
    uint32_t reg[8] = {r, 0, 0, 0, 0, 0, 0, 0};
    check = rotl32(check, 5) ^ vm_run(vm_program, reg, memory);
  }
  return check;
}

/* 64-bit arithmetic on register pairs: additions, subtractions, shifts by
   constants and multiplies (DMULU.L and MUL.L under a 64-bit product). */
static uint32_t wides(uint32_t rounds) {
  uint64_t a = 0x0123456789ABCDEFull, b = 0xFEDCBA9876543210ull, c = 1;
  uint32_t seed = 9;
  for (uint32_t r = 0; r < rounds; r++) {
    for (uint32_t i = 0; i < 256; i++) {
      const uint64_t x = (uint64_t)lcg(&seed) << 32 | i;
      a += x;
      b -= a >> 3;
      c = c * 6364136223846793005ull + 1442695040888963407ull;
      a ^= c << 7;
      b += (uint64_t)(uint32_t)a * (uint32_t)(b >> 32);
      a = (a << 1) | (b >> 63);
    }
  }
  return (uint32_t)(a ^ a >> 32) ^ (uint32_t)(b ^ b >> 32) ^ (uint32_t)(c >> 17);
}

uint32_t run_kernel(uint32_t kernel, uint32_t rounds) {
  if (kernel == kernel_checksum) return checksum(rounds);
  if (kernel == kernel_memcpy) return copies(rounds);
  if (kernel == kernel_sort) return sorts(rounds);
  if (kernel == kernel_matrix) return matrices(rounds);
  if (kernel == kernel_checksum_small) return checksum_small(rounds);
  if (kernel == kernel_memcpy_small) return copies_small(rounds);
  if (kernel == kernel_sort_small) return sorts_small(rounds);
  if (kernel == kernel_crc32) return crc32s(rounds);
  if (kernel == kernel_hash) return hashes(rounds);
  if (kernel == kernel_bytes) return bytes_rounds(rounds);
  if (kernel == kernel_halves) return halves_rounds(rounds);
  if (kernel == kernel_quicksort) return quicksorts(rounds);
  if (kernel == kernel_interpreter) return interpreters(rounds);
  if (kernel == kernel_wide) return wides(rounds);
  return 0;
}
