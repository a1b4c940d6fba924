// Assembled 68000 programs on the test bus.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "cpu/m68000.h"
#include "cpu/m68000_test_bus.h"

namespace {

std::vector<uint8_t> load_program(const char* name) {
  std::ifstream in(std::string(M68000_PROGRAMS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program takes autovectored interrupts at levels 1 and 2 and a vectored
// one (64) at level 3, raised by the bus at given cycles, and counts them.
// Each handler's first fetch comes 6 cycles after the request is seen, then
// 8 (autovector) or 4 (vector number), the three stacking writes, the two
// vector reads and the fetch's own 4.
TEST(M68000Programs, InterruptsAreTakenAndTimed) {
  std::vector<uint8_t> image = load_program("interrupts.bin");
  ASSERT_FALSE(image.empty());
  vesk::test::M68000TestBus bus;
  bus.load(0, image);
  bus.vectors[3] = 64;
  bus.requests = {{1000, 1}, {2000, 2}, {3000, 3}, {4000, 1}};
  vesk::M68000 cpu(&bus);
  cpu.reset();
  EXPECT_EQ(cpu.A[7], 0x8000u);
  bus.run(cpu, 5000);
  EXPECT_EQ(bus.get16(0x2000), 2);
  EXPECT_EQ(bus.get16(0x2002), 1);
  EXPECT_EQ(bus.get16(0x2004), 1);
  ASSERT_EQ(bus.raised_at.size(), 4u);
  EXPECT_EQ(bus.acknowledged, (std::vector<unsigned>{1, 2, 3, 1}));
  const uint32_t handlers[] = {0x410, 0x416, 0x41C, 0x410};
  const unsigned acknowledge[] = {8, 8, 4, 8};
  size_t from = 0;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    uint64_t start = bus.raised_at[i];
    uint64_t want = start + 6 + acknowledge[i] + 3 * 4 + 2 * 4 + 4;
    // The loop's prefetch also reads past its branch into the first handler.
    while (from < bus.fetches.size() &&
           (bus.fetches[from].first != handlers[i] || bus.fetches[from].second <= start))
      ++from;
    ASSERT_LT(from, bus.fetches.size());
    EXPECT_EQ(bus.fetches[from].second, want);
    ++from;
  }
}

}  // namespace
