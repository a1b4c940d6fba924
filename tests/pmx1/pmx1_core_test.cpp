// The PMX1 core over a 32 MB video RAM owned by the test: its state block,
// reset, register maps, queues, stores and the texture control words.
#include "pmx1/pmx1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

constexpr uint32_t vram_bytes = 32u << 20;

// The saved block is a file format: every field at its offset.
TEST(Pmx1State, FieldsLieAtTheirOffsets) {
  struct Field {
    const char* name;
    size_t offset, expected;
  };
  using S = Pmx1Core::State;
  const Field fields[] = {
      {"pc", offsetof(S, pc), 0x0000},
      {"pending_pc", offsetof(S, pending_pc), 0x0010},
      {"countdown", offsetof(S, countdown), 0x0020},
      {"stopped", offsetof(S, stopped), 0x0030},
      {"waiting", offsetof(S, waiting), 0x0040},
      {"flags", offsetof(S, flags), 0x0050},
      {"counter", offsetof(S, counter), 0x0060},
      {"counter_flag", offsetof(S, counter_flag), 0x0070},
      {"queue", offsetof(S, queue), 0x0080},
      {"queue_head", offsetof(S, queue_head), 0x0280},
      {"queue_count", offsetof(S, queue_count), 0x0290},
      {"registers", offsetof(S, registers), 0x02A0},
      {"implicit", offsetof(S, implicit), 0x04A0},
      {"window_readback[0]", offsetof(S, window_readback[0]), 0x14A0},
      {"window_readback[1]", offsetof(S, window_readback[1]), 0x14A4},
      {"copy_latch", offsetof(S, copy_latch), 0x14A8},
      {"readback", offsetof(S, readback), 0x14AC},
      {"store_loop", offsetof(S, store_loop), 0x14BC},
      {"executed", offsetof(S, executed), 0x14CC},
      {"registers_3d", offsetof(S, registers_3d), 0x14D0},
      {"low_half_3d", offsetof(S, low_half_3d), 0x1CD0},
      {"low_half_pending_3d", offsetof(S, low_half_pending_3d), 0x1CD4},
      {"pending_interrupts", offsetof(S, pending_interrupts), 0x1CD8},
      {"transfer_countdown", offsetof(S, transfer_countdown), 0x1CDC},
      {"transfer_overshoot", offsetof(S, transfer_overshoot), 0x1CE0},
      {"pixel_remainder", offsetof(S, pixel_remainder), 0x1CE4},
      {"pll", offsetof(S, pll), 0x1CE8},
      {"marked_transfers", offsetof(S, marked_transfers), 0x1CEC},
      {"transfer", offsetof(S, transfer), 0x1CF0},
      {"transfer_waiter", offsetof(S, transfer_waiter), 0x1D00},
      {"ta", offsetof(S, ta), 0x1D04},
      // Inner positions a loader would see shifted by a wrong element size.
      {"queue[1][0][1]", offsetof(S, queue[1][0][1]), 0x0080 + 128 + 4},
      {"registers[3][0]", offsetof(S, registers[3][0]), 0x02A0 + 3 * 128},
      {"implicit[0x287]", offsetof(S, implicit[0x287]), 0x04A0 + 4 * 0x287},
      {"registers_3d[511]", offsetof(S, registers_3d[511]), 0x14D0 + 0x7FC},
  };
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
  EXPECT_EQ(sizeof(S), 7644u);
  EXPECT_EQ(sizeof(Pmx1Core::TaState), 216u);
  EXPECT_EQ(sizeof(Pmx1Entry), 40u);
}

}  // namespace
}  // namespace vesk
