// The texture cache over two banks in memory: level placement, texel forms,
// sharing, forgetting by written rectangle, and the forget queue filled by a
// board thread between the frontend's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "render/recording_drawing.h"
#include "render/texture_cache.h"

namespace vesk {
namespace {

using test::RecordingDrawing;

// Both dimensions count 16-bit words. The cache receives bare pointers with no size, so the banks
// must be allocated in full, and W is also the row stride in every y * W + x below.
constexpr uint32_t W = 2048, H = 1024;

// A texel value that tells its bank and place apart.
uint16_t marker(uint32_t bank, uint32_t x, uint32_t y) {
  // The cast keeps the low 16 bits, so distant places in a bank can share a value, but the bank
  // number flips bit 15: the same (x, y) differs between the banks, as marker(0, 0, 0) = 0 and
  // marker(1, 0, 0) = 0x8000.
  return static_cast<uint16_t>((bank << 15) ^ (x * 7) ^ (y * 131));
}

struct Banks {
  std::vector<uint16_t> bank[2] = {std::vector<uint16_t>(W * H), std::vector<uint16_t>(W * H)};
  Banks() {
    for (uint32_t b = 0; b < 2; ++b)
      for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) bank[b][y * W + x] = marker(b, x, y);
  }
};

// Slot (sx, sy) of a bank; wexp, hexp size exponents; format.
HikaruTexhead head(uint32_t bank, uint32_t sx, uint32_t sy, uint32_t wexp, uint32_t hexp, uint32_t format,
                   uint32_t extra_2c1 = 0) {
  // A side is 16 << exponent texels. Slot x counts from 128 and slot y from 192 in steps of 16
  // texels, so slot (132, 194) is texel (64, 32). With format 1 and both exponents 0 it gives
  // word_2c1 = 0x04000000 and word_4c1 = 0xC2840000. extra_2c1 is ORed in and must avoid the size
  // and format bits.
  HikaruTexhead t{};
  t.word_0c1 = 0;
  t.word_2c1 = wexp << 16 | hexp << 19 | format << 26 | extra_2c1;
  t.word_4c1 = sy << 24 | sx << 16 | bank << 12;
  t.flags = 7;
  return t;
}

// The member order matters: the cache is built last, from the addresses of the other two, and
// destroyed first, while the drawing it gives its textures back to still exists.
struct CacheTest : ::testing::Test {
  Banks banks;
  RecordingDrawing drawing;
  TextureCache cache{&drawing, banks.bank[0].data(), banks.bank[1].data()};
};

TEST_F(CacheTest, LevelsAlternateBanksTowardsTheFarCorner) {
  // Slot (132, 194): texel (64, 32); 16 x 16 gives 5 levels.
  struct Level {
    uint32_t bank, x, y, size;
  };
  // Each step changes bank and goes to x' = 1024 + x / 2, y' = 512 + y / 2: 64 gives 1056, then
  // 1552, 1800 and 1924, while 32 gives 528, 776, 900 and 962.
  const Level expected[] = {{0, 64, 32, 16}, {1, 1056, 528, 8}, {0, 1552, 776, 4}, {1, 1800, 900, 2}, {0, 1924, 962, 1}};
  for (uint32_t format : {0u, 1u, 4u}) {
    HikaruTexhead t = head(0, 132, 194, 0, 0, format);
    HostTexture tex = cache.texture(t);
    ASSERT_NE(tex, 0u);
    const auto& made = drawing.made.back();
    // Formats 0 and 1 keep their number as the host's texel form, while format 4 becomes form 2.
    // In all three one word is one texel, so the levels can be compared with the markers directly.
    EXPECT_EQ(static_cast<uint32_t>(made.texels), format == 4 ? 2u : format);
    ASSERT_EQ(made.levels.size(), 5u);
    for (int k = 0; k < 5; ++k) {
      const Level& l = expected[k];
      ASSERT_EQ(made.levels[k].width, l.size);
      ASSERT_EQ(made.levels[k].height, l.size);
      for (uint32_t j = 0; j < l.size; ++j)
        for (uint32_t i = 0; i < l.size; ++i)
          ASSERT_EQ(made.levels[k].texels[j * l.size + i], marker(l.bank, l.x + i, l.y + j)) << format << " " << k;
    }
    // The last argument is the slot number within the bank, (194 - 192) * 128 + (132 - 128) = 260.
    // The entry must also hold where its levels lie, since a write to a small level has to find
    // it.
    const TextureCache::Entry* e = cache.find(t, 0, 2 * 128 + 4);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->texture, tex);
    EXPECT_EQ(e->levels, 5u);
    EXPECT_EQ(e->level[4].x, 1924u);
  }
}

TEST_F(CacheTest, LevelCountFollowsTheSmallerSide) {
  // 64 x 256 (wexp 2, hexp 4): 7 levels, down to 1 x 4.
  cache.texture(head(1, 128, 192, 2, 4, 0));
  const auto& made = drawing.made.back();
  // Halving 64 down to 1 gives seven levels; the longer side is then 256 >> 6 = 4 and is not
  // halved further.
  ASSERT_EQ(made.levels.size(), 7u);
  EXPECT_EQ(made.levels[0].width, 64u);
  EXPECT_EQ(made.levels[0].height, 256u);
  EXPECT_EQ(made.levels[6].width, 1u);
  EXPECT_EQ(made.levels[6].height, 4u);
  cache.one_level = true;
  // Another slot is used because the texture above is already cached with seven levels. The new
  // one is fetched through back() again, as `made` was bound to the first.
  cache.texture(head(1, 136, 192, 2, 4, 0));
  EXPECT_EQ(drawing.made.back().levels.size(), 1u);
}

TEST_F(CacheTest, FourBitIntensitiesUnpackIntoTwiceTheSize) {
  HikaruTexhead t = head(1, 130, 200, 0, 0, 2);
  uint32_t x = 32, y = 128;
  // The words are written before texture() because that call decodes them. Slot (130, 200) is
  // texel (32, 128), and the second word is the last of the 16 x 16 block.
  banks.bank[1][y * W + x] = 0x1234;
  banks.bank[1][(y + 15) * W + x + 15] = 0xF0A5;
  ASSERT_NE(cache.texture(t), 0u);
  const auto& made = drawing.made.back();
  EXPECT_EQ(made.texels, TextureTexels::abgr4444);
  ASSERT_EQ(made.levels.size(), 5u);
  const uint32_t sizes[] = {32, 16, 8, 4, 2};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(made.levels[k].width, sizes[k]);
  const auto& l0 = made.levels[0].texels;
  // A word becomes a 2 x 2 block, highest nibble first: 1 and 2 in the first row, 3 and 4 in the
  // next, one row of 32 further on. The nibble is repeated in all four channels, so 1 becomes
  // 0x1111.
  EXPECT_EQ(l0[0], 0x1111);
  EXPECT_EQ(l0[1], 0x2222);
  EXPECT_EQ(l0[32], 0x3333);
  EXPECT_EQ(l0[33], 0x4444);
  EXPECT_EQ(l0[30 * 32 + 30], 0xFFFF);
  EXPECT_EQ(l0[30 * 32 + 31], 0x0000);
  EXPECT_EQ(l0[31 * 32 + 30], 0xAAAA);
  EXPECT_EQ(l0[31 * 32 + 31], 0x5555);
  // Level 1's first word comes from the other bank at (1040, 576).
  uint16_t w = marker(0, 1040, 576);
  EXPECT_EQ(made.levels[1].texels[0], ((w >> 12) & 15) * 0x1111);
  // Level 1 is 16 texels wide, so index 16 + 1 is (1, 1), the place of the word's lowest nibble.
  EXPECT_EQ(made.levels[1].texels[16 + 1], (w & 15) * 0x1111);
}

TEST_F(CacheTest, NoTextureWithoutASlotOrAKnownFormat) {
  HikaruTexhead no_bit23 = head(0, 128, 192, 0, 0, 0);
  no_bit23.word_4c1 &= ~(1u << 23);  // slot x below 128
  HikaruTexhead low_y = head(0, 128, 191, 0, 0, 0);
  EXPECT_EQ(cache.texture(no_bit23), 0u);
  EXPECT_EQ(cache.texture(low_y), 0u);
  for (uint32_t format : {3u, 5u, 6u, 7u}) {
    // Asked twice, so that a first refusal cannot leave an entry behind that answers the second
    // request.
    EXPECT_EQ(cache.texture(head(0, 128, 192, 0, 0, format)), 0u);
    EXPECT_EQ(cache.texture(head(0, 128, 192, 0, 0, format)), 0u);
  }
  EXPECT_TRUE(drawing.made.empty());
  EXPECT_TRUE(cache.used_slots(0).empty());
}

TEST_F(CacheTest, ARefusedTextureIsNotCached) {
  drawing.refuse_textures = true;
  EXPECT_EQ(cache.texture(head(0, 128, 192, 0, 0, 0)), 0u);
  drawing.refuse_textures = false;
  // Handle 1 shows both that the refusal was not remembered and that the refused attempt used up
  // no handle.
  EXPECT_EQ(cache.texture(head(0, 128, 192, 0, 0, 0)), 1u);
}

TEST_F(CacheTest, WrapAndModeBitsShareATexture) {
  HostTexture a = cache.texture(head(0, 140, 210, 1, 1, 1));
  // 2C1 bits 22-25 (wrap) and 29-31 (mode); 0C1 and the flags word too.
  HikaruTexhead b = head(0, 140, 210, 1, 1, 1, 0xE3C00000);
  b.word_0c1 = 0x12345678;
  EXPECT_EQ(cache.texture(b), a);
  EXPECT_EQ(drawing.made.size(), 1u);
  // Another format or size at the same slot is another texture.
  HostTexture c = cache.texture(head(0, 140, 210, 1, 1, 0));
  HostTexture d = cache.texture(head(0, 140, 210, 1, 2, 1));
  EXPECT_NE(c, a);
  EXPECT_NE(d, a);
  EXPECT_EQ(drawing.made.size(), 3u);
  // Three textures start at this slot, yet it is listed once: (210 - 192) * 128 + (140 - 128).
  EXPECT_EQ(cache.used_slots(0), std::vector<uint32_t>{18 * 128 + 12});
}

TEST_F(CacheTest, OutsideItsBankEndsTheProcess) {
  // Slot x 255: texel 2032, 32 wide.
  HikaruTexhead t = head(0, 255, 192, 1, 0, 0);
  // The slot's left edge is 127 * 16 = 2032, and 2032 + 32 = 2064 passes the 2048 texels of a row.
  // The death test runs the call in a child process, so this one goes on.
  EXPECT_DEATH(cache.texture(t), "renderer: a texture outside its bank: ");
}

TEST_F(CacheTest, AWriteForgetsExactlyTheTexturesItOverlaps) {
  HostTexture a = cache.texture(head(0, 132, 194, 0, 0, 0));   // levels as in the first test
  HostTexture b = cache.texture(head(0, 160, 194, 0, 0, 0));   // level 0 at (512, 32)
  HostTexture c = cache.texture(head(1, 132, 194, 0, 0, 0));   // bank 1 first
  struct Case {
    const char* name;
    uint32_t bank, x, y, width, height;
    std::vector<HostTexture> dropped;
  };
  // The cases build on each other: nothing is handed over in between, so the queue keeps earlier
  // drops and its order counts. Rectangles exclude their far edge: level 0 of a spans x 64 to 79
  // and y 32 to 47, so writes starting at x 80 or y 48 miss it.
  const Case cases[] = {
      {"beside level 0", 0, 80, 32, 16, 16, {}},
      {"just below level 0", 0, 64, 48, 16, 1, {}},
      {"the last 1 x 1 level of a", 0, 1924, 962, 1, 1, {a}},
      {"the last level of c, in bank 1", 1, 1924, 962, 1, 1, {c}},
      {"the corner texel of b", 0, 527, 47, 1, 1, {b}},
  };
  std::vector<HostTexture> expected;
  for (const Case& k : cases) {
    cache.forget_rect(k.bank, k.x, k.y, k.width, k.height);
    expected.insert(expected.end(), k.dropped.begin(), k.dropped.end());
    EXPECT_EQ(cache.queue(), expected) << k.name;
  }
  EXPECT_TRUE(cache.used_slots(0).empty());
  EXPECT_TRUE(cache.used_slots(1).empty());
  cache.hand_over();
  EXPECT_EQ(drawing.forgotten, expected);
  EXPECT_TRUE(cache.queue().empty());
  // Looked up again, it is decoded again.
  EXPECT_EQ(cache.texture(head(0, 132, 194, 0, 0, 0)), 4u);
}

TEST_F(CacheTest, AWholeBankSparesTheOtherBanksTextures) {
  HostTexture a = cache.texture(head(0, 132, 194, 0, 0, 0));
  HostTexture c = cache.texture(head(1, 132, 194, 0, 0, 0));  // levels 1 and 3 lie in bank 0
  // The exact size of a bank takes another path, which drops the textures that start in this bank
  // and does not look at levels that textures of the other bank keep here.
  cache.forget_rect(0, 0, 0, 2048, 1024);
  EXPECT_EQ(cache.queue(), std::vector<HostTexture>{a});
  EXPECT_TRUE(cache.find(head(1, 132, 194, 0, 0, 0), 1, 2 * 128 + 4));
  // One texel narrower is a rectangle: both banks are searched.
  a = cache.texture(head(0, 132, 194, 0, 0, 0));
  cache.forget_rect(0, 0, 0, 2047, 1024);
  // The old a had handle 1 and is still queued; the variable now holds its successor. c goes too,
  // as its level 1 at (1056, 528) in bank 0 lies inside the rectangle.
  EXPECT_EQ(cache.queue(), (std::vector<HostTexture>{1, a, c}));
}

TEST_F(CacheTest, DestructionGivesEverythingBack) {
  // A cache of its own, so that the moment of destruction can be chosen while the fixture's
  // drawing lives on to record it.
  auto own = std::make_unique<TextureCache>(&drawing, banks.bank[0].data(), banks.bank[1].data());
  HostTexture a = own->texture(head(0, 128, 192, 0, 0, 0));
  HostTexture b = own->texture(head(1, 128, 192, 0, 0, 4));
  own->samplers[5] = 77;
  own->samplers[9] = 78;
  own.reset();
  EXPECT_EQ(drawing.forgotten, (std::vector<HostTexture>{a, b}));
  std::vector<HostSampler> s = drawing.forgotten_samplers;
  // Sorted because the order in which samplers are returned is not part of what is tested; for the
  // textures it is.
  std::sort(s.begin(), s.end());
  EXPECT_EQ(s, (std::vector<HostSampler>{77, 78}));
}

TEST_F(CacheTest, ANewAnisotropyGivesTheSamplersBack) {
  cache.samplers[1] = 50;
  cache.forget_samplers();
  // Samplers go back to the drawing at once, without the queue and hand_over() that textures pass
  // through.
  EXPECT_EQ(drawing.forgotten_samplers, std::vector<HostSampler>{50});
  EXPECT_TRUE(cache.samplers.empty());
}

TEST_F(CacheTest, TraceLine) {
  FILE* f = std::tmpfile();
  cache.trace = f;
  cache.texture(head(0, 128, 192, 0, 0, 0));
  // The rewind is needed between writing and reading the same stream, and it brings the reader to
  // the first line.
  std::rewind(f);
  char line[64] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, f));
  EXPECT_EQ(std::string(line).rfind("\tHR: TEXUPLOAD ", 0), 0u);
  std::fclose(f);
}

// The board thread writes texture RAM between the frontend's frames, under
// the screen's lock and busy flag; every texture made is given back once.
TEST_F(CacheTest, TheQueueUnderConcurrentBoardWritesLosesNothing) {
  drawing.record = false;
  std::mutex lock;
  std::condition_variable idle;
  bool busy = false, done = false;
  std::thread board([&] {
    for (uint32_t n = 0; n < 3000; ++n) {
      std::unique_lock<std::mutex> hold(lock);
      // The board may write while the frontend is not busy. `done` also ends the wait, so the
      // thread can leave before its 3000 writes are over and join() cannot hang.
      idle.wait(hold, [&] { return !busy || done; });
      if (done) break;
      uint32_t column = n % 64;
      // Column c starts at texel 32 c, which is slot 128 + 2 c in the frontend's loop, so these
      // writes hit level 0 of textures that loop makes.
      cache.forget_rect(n & 1, column * 32, 0, 16, 16 + (n % 7));
    }
  });
  std::vector<HostTexture> seen;
  for (uint32_t frame = 0; frame < 400; ++frame) {
    {
      std::lock_guard<std::mutex> hold(lock);
      // Once the flag is set the lock is released, and the frontend uses the cache without it: the
      // flag alone keeps the board out. Taking the lock first waits for a write in progress.
      busy = true;
    }
    for (uint32_t k = 0; k < 16; ++k) {
      HostTexture t = cache.texture(head(frame & 1, 128 + 2 * ((frame + k) % 64), 192, 0, 0, 0));
      if (t) seen.push_back(t);
    }
    cache.hand_over();
    {
      std::lock_guard<std::mutex> hold(lock);
      busy = false;
    }
    idle.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  idle.notify_all();
  board.join();
  // With the board joined, no lock is needed. Forgetting both banks queues what is still cached,
  // and the last hand_over() empties the queue, so the counts below can match.
  cache.forget_bank(0);
  cache.forget_bank(1);
  cache.hand_over();
  std::set<HostTexture> made;
  for (HostTexture t = 1; t < drawing.next_texture; ++t) made.insert(t);
  std::multiset<HostTexture> given(drawing.forgotten.begin(), drawing.forgotten.end());
  // The multiset keeps duplicates: equal sizes together with equal sets mean that each handle came
  // back exactly once.
  EXPECT_EQ(given.size(), made.size());
  EXPECT_EQ(std::set<HostTexture>(given.begin(), given.end()), made);
}

}  // namespace
}  // namespace vesk
