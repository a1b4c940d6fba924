/* 68000 speed kernels: a checksum, a sort and a copy, in C for the 68000
   alone (no 32-bit multiply or divide: nothing provides the helpers). */
#include <stdint.h>

#define BYTES 2048
#define WORDS 256

static uint8_t source[BYTES], destination[BYTES];
static uint16_t values[WORDS];

static uint32_t checksum(void) {
  uint32_t a = 1, b = 0;
  for (unsigned i = 0; i < BYTES; ++i) source[i] = (uint8_t)(i ^ (i >> 3));
  for (unsigned i = 0; i < BYTES; ++i) {
    a += source[i];
    /* Both sums stay below 65521, so one subtraction is enough and no divide is needed: 65500 +
       100 = 65600 becomes 79. */
    if (a >= 65521) a -= 65521;
    b += a;
    if (b >= 65521) b -= 65521;
  }
  return b << 16 | a;
}

static uint32_t sort(void) {
  /* The fixed seed refills the array with the same unsorted values on every call, so later rounds
     don't sort sorted data. */
  uint16_t seed = 12345;
  for (unsigned i = 0; i < WORDS; ++i) {
    seed = (uint16_t)(seed ^ (seed << 7));
    seed = (uint16_t)(seed ^ (seed >> 9));
    seed = (uint16_t)(seed ^ (seed << 8));
    values[i] = seed;
  }
  for (unsigned i = 1; i < WORDS; ++i) {
    uint16_t v = values[i];
    unsigned j = i;
    /* Testing j first stops the scan before values[-1] is read. */
    while (j > 0 && values[j - 1] > v) {
      values[j] = values[j - 1];
      --j;
    }
    values[j] = v;
  }
  return (uint32_t)values[0] << 16 | values[WORDS - 1];
}

static uint32_t copy(void) {
  for (unsigned i = 0; i < BYTES; ++i) source[i] = (uint8_t)i;
  const uint32_t* from = (const uint32_t*)source;
  uint32_t* to = (uint32_t*)destination;
  for (unsigned r = 0; r < 8; ++r)
    for (unsigned i = 0; i < BYTES / 4; ++i) to[i] = from[i] + r;
  uint32_t sum = 0;
  /* Samples each sixteenth word's first byte, its high byte on the big-endian 68000, which adding
     r leaves alone: 0, 64, 128, 192, eight times over, give 3072. */
  for (unsigned i = 0; i < BYTES; i += 64) sum += destination[i];
  return sum;
}

uint32_t run_kernel(uint32_t which) {
  uint32_t result = 0;
  for (unsigned r = 0; r < 4; ++r) {
    /* Any number but 0 and 1 runs the copy. */
    if (which == 0) result += checksum();
    else if (which == 1) result += sort();
    else result += copy();
  }
  return result;
}
