/* Kernels shaped like a sound CPU's work: a voice mixer of the kind a sound
 * driver runs every sample block, a block copy, a table-driven CRC-32 and an
 * insertion sort. Code and data share the program's pages. */
#include "kernels.h"

/* Runs a choice of integer workloads over static arrays and folds their results into one check
   value. setup fills the tables from a seeded generator, then every iteration runs the kernels
   picked by the mask in a fixed order. They share state: crc reads what copy wrote, and sort keeps
   drawing from the generator setup used. */
typedef unsigned int u32;
typedef int i32;
typedef short i16;
typedef unsigned char u8;

enum { voices = 8, block = 128, wave_length = 2048 };

struct Voice {
  u32 position, step;  /* 16.16 */
  i32 left, right;     /* volumes, 8.8 */
};

static i16 wave[wave_length];
static struct Voice voice[voices];
static i32 mix_left[block], mix_right[block];
static i16 out[2 * block];
static u32 crc_table[256];
static u32 copy_from[1024], copy_to[1024];
static u32 sort_data[160];
static u32 seed = 12345;

static u32 next_random(void) {
  seed = seed * 1103515245u + 12345u;
  /* Dropping the low 8 bits discards the generator's weakest ones, which repeat with short
     periods; results are below 2^24. */
  return seed >> 8;
}

static void setup(void) {
  /* A triangle wave with some noise. */
  for (u32 i = 0; i < wave_length; i++) {
    i32 t = (i32)(i & 511) - 256;
    if (t < 0) t = -t;
    /* With t from 0 to 256 the sum stays within -25728 to 25727, so the cast to 16 bits loses
       nothing. */
    wave[i] = (i16)((t - 128) * 200 + (i32)(next_random() & 255) - 128);
  }
  for (u32 v = 0; v < voices; v++) {
    voice[v].position = v << 20;
    voice[v].step = 0x8000 + v * 0x2345;
    voice[v].left = 40 + (i32)v * 20;
    voice[v].right = 200 - (i32)v * 20;
  }
  for (u32 n = 0; n < 256; n++) {
    u32 c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
  for (u32 i = 0; i < 1024; i++) copy_from[i] = next_random();
}

static u32 mix(void) {
  for (u32 i = 0; i < block; i++) mix_left[i] = mix_right[i] = 0;
  for (u32 v = 0; v < voices; v++) {
    struct Voice* p = &voice[v];
    u32 position = p->position;
    const u32 step = p->step;
    const i32 left = p->left, right = p->right;
    for (u32 i = 0; i < block; i++) {
      const i32 s = wave[position >> 16];
      position += step;
      /* One subtraction is enough, as the largest step, 0x8000 + 7 * 0x2345 = 0x176E3, is under
         two samples. The next index therefore stays below 2048. */
      if ((position >> 16) >= wave_length) position -= (u32)wave_length << 16;
      mix_left[i] += (s * left) >> 8;
      mix_right[i] += (s * right) >> 8;
    }
    p->position = position;
  }
  u32 check = 0;
  for (u32 i = 0; i < block; i++) {
    i32 l = mix_left[i] >> 2, r = mix_right[i] >> 2;
    if (l > 32767) l = 32767;
    if (l < -32768) l = -32768;
    if (r > 32767) r = 32767;
    if (r < -32768) r = -32768;
    out[2 * i] = (i16)l;
    out[2 * i + 1] = (i16)r;
    check += (u32)l ^ ((u32)r << 3);
  }
  return check;
}

static u32 copy(void) {
  const u32* from = copy_from;
  u32* to = copy_to;
  for (u32 n = 1024 / 4; n; n--) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = from[3];
    to += 4;
    from += 4;
  }
  /* Flips a bit in the source, at an index taken from the copied data, so that the next call has a
     changed block to copy. */
  copy_from[copy_to[5] & 1023] ^= 1;
  return copy_to[1023];
}

static u32 crc(void) {
  const u8* p = (const u8*)copy_to;
  u32 c = 0xFFFFFFFFu;
  /* Covers the first 2048 bytes, half of copy_to; they are still zero if copy has not run. */
  for (u32 i = 0; i < 2048; i++) c = crc_table[(c ^ p[i]) & 255] ^ (c >> 8);
  return ~c;
}

static u32 sort(void) {
  const u32 n = sizeof sort_data / sizeof sort_data[0];
  /* Refilled on every call, as the insertion sort would otherwise meet sorted data from the second
     call on. */
  for (u32 i = 0; i < n; i++) sort_data[i] = next_random();
  for (u32 i = 1; i < n; i++) {
    const u32 v = sort_data[i];
    u32 j = i;
    while (j > 0 && sort_data[j - 1] > v) {
      sort_data[j] = sort_data[j - 1];
      j--;
    }
    sort_data[j] = v;
  }
  return sort_data[0] ^ sort_data[n / 2] ^ sort_data[n - 1];
}

unsigned kernels_run(unsigned iterations, unsigned mask) {
  setup();
  u32 check = 0;
  for (unsigned k = 0; k < iterations; k++) {
    /* Multiplying by 31 before adding makes the result depend on the order of the kernels' values,
       not just their sum. */
    if (mask & kernel_mix) check = check * 31 + mix();
    if (mask & kernel_copy) check = check * 31 + copy();
    if (mask & kernel_crc) check = check * 31 + crc();
    if (mask & kernel_sort) check = check * 31 + sort();
  }
  return check;
}
