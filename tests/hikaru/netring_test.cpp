// Two Hikaru boards in one process, linked in a ring over loopback: their
// flags and link status, a frame of A's 68000 in B's shared RAM, the window
// under the runner's mutex, saving and loading refused; a port already taken.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "env_scope.h"
#include "hikaru/board_test_util.h"
#include "io/net_board_runner.h"
#include "io/net_cable.h"
#include "io/net_test_util.h"

namespace vesk::test {
namespace {

// A board in ring mode on `own`, its next cabinet on `next`.
std::unique_ptr<Rig> ring_rig(uint16_t own, uint16_t next, const char* cabinet, std::string* err = nullptr) {
  const std::string port = std::to_string(own), address = "127.0.0.1:" + std::to_string(next);
  EnvScope netbd("VESK_NETBD", "ring"), p("VESK_NETBD_PORT", port.c_str()), n("VESK_NETBD_NEXT", address.c_str()),
      c("VESK_NETBD_CABINET", cabinet), l("VESK_NETBD_LISTEN", nullptr);
  std::unique_ptr<Rig> rig;
  auto [out, e] = captured([&] { rig = std::make_unique<Rig>("idle"); });
  if (err) *err = e;
  return rig;
}

std::vector<uint8_t> ring_program() {
  std::ifstream in(NETBOARD_RING_PROGRAM, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The 68000's program written through the window, then started.
void start_68000(Hikaru& board, const std::vector<uint8_t>& program) {
  for (size_t a = 0; a + 1 < program.size(); a += 2)
    ASSERT_TRUE(board.write(0x0E020000 + uint32_t(a) * 2, 2, uint32_t(program[a]) << 8 | program[a + 1]));
  ASSERT_TRUE(board.write(0x0E010180, 2, 1));
}

uint16_t local_word(Hikaru& board, uint32_t address) {
  uint64_t v = 0;
  EXPECT_TRUE(board.read(0x0E020000 + address * 2, 2, &v));
  return uint16_t(v);
}

TEST(NetRing, TwoBoardsInOneProcess) {
  const uint16_t port_a = free_port(), port_b = free_port();
  auto a = ring_rig(port_a, port_b, "1");
  auto b = ring_rig(port_b, port_a, "2");
  ASSERT_TRUE(a && a->board && a->board->netboard && a->board->net_runner && a->board->net_cable);
  ASSERT_TRUE(b && b->board && b->board->netboard && b->board->net_runner && b->board->net_cable);
  Hikaru& ha = *a->board;
  Hikaru& hb = *b->board;

  // Both flags rise, and the link status shows them.
  ASSERT_TRUE(wait_until([&] {
    const LinkStatus sa = ha.link_status(), sb = hb.link_status();
    return sa.previous_linked && sa.next_linked && sb.previous_linked && sb.next_linked;
  }));
  for (Hikaru* h : {&ha, &hb}) {
    const LinkStatus s = h->link_status();
    EXPECT_TRUE(s.has_network_board);
    EXPECT_TRUE(s.has_cable);
    EXPECT_FALSE(s.link_failed);
  }

  // Each 68000 sends a frame every 16.384 ms; the frames of A reach B's
  // shared RAM whole, while both boards run their frames.
  const std::vector<uint8_t> program = ring_program();
  ASSERT_GT(program.size(), 0x100u);
  start_68000(hb, program);
  start_68000(ha, program);
  ASSERT_TRUE(wait_until([&] {
    a->frames(1);
    b->frames(1);
    return local_word(hb, 0x7000) >= 3 && local_word(ha, 0x7000) >= 3;
  }));
  {
    std::lock_guard<std::mutex> lock(hb.net_runner->mutex());
    const uint8_t* got = hb.netboard->shared_ram[0] + 0x1000;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 4), "RING");
    EXPECT_GT(got[4] << 8 | got[5], 0);
    for (int i = 6; i < 16; ++i) EXPECT_EQ(got[i], 0xA0 + i);
    EXPECT_EQ(got[16], 0);  // 16 bytes, no more
    EXPECT_GE(hb.netboard->counters.received, 3u);
  }
  EXPECT_GE(local_word(ha, 0x7002), 3u);  // and sent them

  // Saving and loading are refused, the boards untouched.
  const std::string path = testing::TempDir() + "netring-state.bin";
  auto [out, err] = captured([&] { EXPECT_FALSE(ha.save_state(path)); });
  EXPECT_EQ(err, "ERROR: save state: not with the network board linked to other cabinets\n");
  std::tie(out, err) = captured([&] { EXPECT_FALSE(ha.load_state(path)); });
  EXPECT_EQ(err, "ERROR: load state: not with the network board linked to other cabinets\n");
  EXPECT_TRUE(ha.netboard && ha.net_runner && ha.net_cable);
  EXPECT_TRUE(wait_until([&] {
    const uint16_t before = local_word(hb, 0x7000);
    a->frames(1);
    b->frames(1);
    return local_word(hb, 0x7000) > before;
  }));

  // The end stops the runner and the cable first.
  a.reset();
  EXPECT_TRUE(wait_until([&] { return !hb.link_status().previous_linked && !hb.link_status().next_linked; }));
}

TEST(NetRing, PortAlreadyTaken) {
  const uint16_t port = free_port();
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  std::string err;
  auto rig = ring_rig(port, free_port(), "1", &err);
  close(taken);
  ASSERT_TRUE(rig && rig->board);
  EXPECT_EQ(err, "ERROR: network board: port " + std::to_string(port) +
                     " cannot be opened\nERROR: no network board\n");
  EXPECT_EQ(rig->board->netboard, nullptr);
  EXPECT_EQ(rig->board->net_runner, nullptr);
  EXPECT_EQ(rig->board->net_cable, nullptr);
  const LinkStatus s = rig->board->link_status();
  EXPECT_TRUE(s.link_failed);
  EXPECT_FALSE(s.has_network_board);
  EXPECT_FALSE(s.has_cable);
  rig->frames(2);
}

}  // namespace
}  // namespace vesk::test
