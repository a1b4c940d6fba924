// The network board on the Hikaru: the VESK_NETBD variables with their
// messages and the cabinet's link byte and seat that follow, the board's
// window and link status, loop mode run by a boot program of our own that
// loads and starts a 68000 program, its state items and their refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/le_bytes.h"
#include "hikaru/board_test_util.h"
#include "io/eeprom_93c46.h"

namespace vesk::test {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

// The lines of a text about the network board and its variables.
std::string network_lines(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find("network board") != std::string::npos || line.find("VESK_NETBD") != std::string::npos)
      out += line + "\n";
  return out;
}

// An EEPROM image of two settings copies with valid check values, link byte 0.
std::vector<uint8_t> blank_settings() {
  std::vector<uint8_t> image(128, 0);
  for (int copy : {0, 64}) {
    const uint16_t check = settings_check(&image[copy], 62);
    image[copy + 62] = uint8_t(check);
    image[copy + 63] = uint8_t(check >> 8);
  }
  return image;
}

// A set of four linked cabinets keeping the seat in byte 0x14 of the MIE's EEPROM.
std::unique_ptr<Game> linked_game(const std::string& program = "idle") {
  auto game = test_game(sh4_program(program));
  game->link.cabinets = 4;
  game->link.seat_in = GameLink::Mie;
  game->link.seat_byte = 0x14;
  game->link.seat_bits = 8;
  game->link.seat_first = 1;
  game->mie_eeprom = blank_settings();
  return game;
}

struct Variables {
  const char *netbd, *port, *next, *cabinet, *listen;
  std::string out;  // the network lines of the standard output, building and loading
  std::string err;
  bool board;
  uint8_t link;  // byte 9 of the MIE's settings afterwards: 0 none, 1 master, 2 slave
  uint8_t seat;
  int32_t kept_cabinet = 1;  // of the settings the board keeps (the frontend hands it 1)
};

TEST(NetVariables, EachCaseItsMessagesBoardLinkByteAndSeat) {
  const char* loop_line = "network board: 837-13404, its ring closed on itself\n";
  const std::string master = "network board: cabinet 1 of the link, the master\nnetwork board: seat 1\n";
  const std::string slave = "network board: cabinet 2 of the link, the slave\nnetwork board: seat 2\n";
  const std::string loop = loop_line + master;
  const std::string bad_next = "' is not an address or address:port: no network board\n";
  const std::vector<Variables> rows = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, "", "", false, 0, 0},
      {"none", nullptr, nullptr, "3", nullptr, "", "", false, 0, 0, 3},
      {"loop", nullptr, nullptr, nullptr, nullptr, loop, "", true, 1, 1, 0},
      {"loop", "13405", ":7000", "4", "not looked at", loop, "", true, 1, 1, 4},
      {"loop", "00080", "cabinet-2", nullptr, nullptr, loop, "", true, 1, 1, 0},
      {"loop", nullptr, nullptr, "9", nullptr, loop,
       "ERROR: VESK_NETBD_CABINET=9: not 1 to 8: settings left as they are\n", true, 1, 1, 0},
      {"loop", nullptr, nullptr, "", nullptr, loop,
       "ERROR: VESK_NETBD_CABINET=: not 1 to 8: settings left as they are\n", true, 1, 1, 0},
      {"loop", nullptr, "a b", nullptr, nullptr, master,
       "ERROR: network board: the next cabinet 'a b" + bad_next, false, 1, 1, 0},
      {"ring", nullptr, "127.0.0.1:", "2", nullptr, slave,
       "ERROR: network board: the next cabinet '127.0.0.1:" + bad_next, false, 2, 2, 2},
      {"ring", nullptr, nullptr, "2", "localhost", slave,
       "ERROR: VESK_NETBD_LISTEN=localhost: not an address: no network board\n", false, 2, 2, 2},
      {"ring", nullptr, nullptr, "2", "127.0.0", slave,
       "ERROR: VESK_NETBD_LISTEN=127.0.0: not an address: no network board\n", false, 2, 2, 2},
      {"ring", nullptr, nullptr, "1", "", "network board: cabinet 1 of the link, the master\nnetwork board: seat 1\n",
       "ERROR: VESK_NETBD_LISTEN=: not an address: no network board\n", false, 1, 1, 1},
      {"ring", nullptr, nullptr, nullptr, "::1", "",
       "ERROR: VESK_NETBD_LISTEN=::1: not an address: no network board\n", false, 0, 0, 0},
      {"Loop", nullptr, nullptr, "2", nullptr, "",
       "ERROR: VESK_NETBD=Loop VESK_NETBD_PORT=: not right (none, loop or ring; a port): no network board\n", false, 0,
       0},
      {"ring", "0", nullptr, "2", nullptr, "",
       "ERROR: VESK_NETBD=ring VESK_NETBD_PORT=0: not right (none, loop or ring; a port): no network board\n", false, 0,
       0},
      {"loop", "65536", nullptr, nullptr, nullptr, "",
       "ERROR: VESK_NETBD=loop VESK_NETBD_PORT=65536: not right (none, loop or ring; a port): no network board\n",
       false, 0, 0},
      {"loop", "123456", nullptr, nullptr, nullptr, "",
       "ERROR: VESK_NETBD=loop VESK_NETBD_PORT=123456: not right (none, loop or ring; a port): no network board\n",
       false, 0, 0},
      {"loop", " 80", nullptr, nullptr, nullptr, "",
       "ERROR: VESK_NETBD=loop VESK_NETBD_PORT= 80: not right (none, loop or ring; a port): no network board\n",
       false, 0, 0},
  };
  for (const Variables& row : rows) {
    SCOPED_TRACE(std::string(row.netbd ? row.netbd : "unset") + " port " + (row.port ? row.port : "unset") +
                 " next " + (row.next ? row.next : "unset") + " cabinet " + (row.cabinet ? row.cabinet : "unset") +
                 " listen " + (row.listen ? row.listen : "unset"));
    EnvScope netbd("VESK_NETBD", row.netbd), port("VESK_NETBD_PORT", row.port), next("VESK_NETBD_NEXT", row.next),
        cabinet("VESK_NETBD_CABINET", row.cabinet), listen("VESK_NETBD_LISTEN", row.listen);
    std::unique_ptr<Game> game = linked_game();
    std::unique_ptr<Hikaru> board;
    auto [out, err] = captured([&] {
      make_hikaru(board, *game, NetLinkSettings{});
      ASSERT_TRUE(board);
      board->load_saves("");
    });
    ASSERT_TRUE(board);
    EXPECT_EQ(network_lines(out), row.out);
    EXPECT_EQ(network_lines(err), row.err);
    EXPECT_EQ(board->netboard != nullptr, row.board);
    EXPECT_EQ(board->link_status().has_network_board, row.board);
    EXPECT_EQ(board->link_settings.cabinet, row.kept_cabinet);
    EXPECT_FALSE(board->link_status().link_failed);
    const uint8_t* image = board->mie->eeprom.image;
    for (int copy : {0, 64}) {
      EXPECT_EQ(image[copy + 9], row.link);
      EXPECT_EQ(image[copy + 0x14], row.seat);
    }
  }
  // Without VESK_NETBD a set that does not link has no board, whatever it is handed.
  EnvScope netbd("VESK_NETBD", nullptr);
  auto game = test_game(sh4_program("idle"));
  std::unique_ptr<Hikaru> board;
  captured([&] { make_hikaru(board, *game, NetLinkSettings{1, 13404, "", 1}); });
  ASSERT_TRUE(board);
  EXPECT_EQ(board->netboard, nullptr);
  EXPECT_EQ(board->link_settings.mode, 0u);
}

TEST(NetVariables, NextCabinetAddresses) {
  struct Row {
    const char* next;
    bool right;
    const char* host;
    uint16_t port;
  };
  const Row rows[] = {
      {"", true, "127.0.0.1", 13500},          {"cabinet-2", true, "cabinet-2", 13404},
      {"10.1.2.3:80", true, "10.1.2.3", 80},   {":7000", true, "127.0.0.1", 7000},
      {"host:65535", true, "host", 65535},     {"host:00001", true, "host", 1},
      {"127.0.0.1:", false, "", 0},            {"host:0", false, "", 0},
      {"host:65536", false, "", 0},            {"host:123456", false, "", 0},
      {"host:8a", false, "", 0},               {"host: 80", false, "", 0},
      {"a b", false, "", 0},                   {"a\tb:80", false, "", 0},
      {"::1", false, "", 0},                   {"[::1]:80", false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.next);
    std::string host;
    uint16_t port = 0;
    ASSERT_EQ(next_cabinet_address(row.next, 13500, host, port), row.right);
    if (!row.right) continue;
    EXPECT_EQ(host, row.host);
    EXPECT_EQ(port, row.port);
  }
}

// A loop-mode board with a boot program; the variables as the row sets them.
std::unique_ptr<Rig> loop_rig(const std::string& program) {
  EnvScope netbd("VESK_NETBD", "loop"), port("VESK_NETBD_PORT", nullptr), next("VESK_NETBD_NEXT", nullptr),
      cabinet("VESK_NETBD_CABINET", nullptr);
  std::unique_ptr<Rig> rig;
  captured([&] { rig = std::make_unique<Rig>(test_game(sh4_program(program))); });
  return rig;
}

TEST(NetWindow, PageZeroEIsTheBoardsWindowAndItsTimeFollowsTheMaster) {
  auto rig = loop_rig("idle");
  ASSERT_TRUE(rig && rig->board && rig->board->netboard);
  Hikaru& b = *rig->board;
  NetBoard837_13404& net = *b.netboard;
  EXPECT_TRUE(b.link_status().has_network_board);
  EXPECT_FALSE(b.link_status().has_cable);
  // The shared half the 68000 does not see, a long and an 8-byte access.
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(net.shared_ram[1], bytes, sizeof bytes);
  uint64_t v = 0;
  ASSERT_TRUE(b.read(0x0E000000, 4, &v));
  EXPECT_EQ(v, 0x11223344u);
  ASSERT_TRUE(b.read(0x8E000000, 8, &v));
  EXPECT_EQ(v, 0x5566778811223344u);
  ASSERT_TRUE(b.write(0x0E000010, 8, 0xA1A2A3A4B1B2B3B4u));
  EXPECT_EQ(net.host_read(0x10, 4), 0xB1B2B3B4u);
  EXPECT_EQ(net.host_read(0x14, 4), 0xA1A2A3A4u);
  // Local RAM at 0x20000 on, registers at 0x10000; nothing past 256 KiB.
  ASSERT_TRUE(b.write(0x0E03FFFC, 2, 0xBEEF));
  EXPECT_EQ(net.local_ram[0xFFFE], 0xBE);
  ASSERT_TRUE(b.write(0x0E010110, 2, 0x1234));
  EXPECT_EQ(net.mailbox0, 0x1234);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(b.read(0x0E040000, 4, &v));
  testing::internal::GetCapturedStderr();

  // 10 MHz of the master's 200: its target is a twentieth of the master's
  // time, run to at every frame's end and before every window access.
  rig->frames(3);
  EXPECT_EQ(b.net_target, b.now / 20);
  EXPECT_EQ(b.net_carry, (b.now % 20) * 10000000);
  EXPECT_EQ(net.now(), b.net_target);

  // A 68000 in `bra.s *` runs with the frames; the board's reset brings it up
  // to its target first and holds it, its time going on from there.
  for (const auto& [address, word] : std::vector<std::pair<uint32_t, uint16_t>>{
           {0, 0x0000}, {2, 0x8000}, {4, 0x0000}, {6, 0x0100}, {0x100, 0x60FE}})
    ASSERT_TRUE(b.write(0x0E020000 + address * 2, 2, word));
  ASSERT_TRUE(b.write(0x0E010180, 2, 1));
  EXPECT_TRUE(net.running);
  rig->frames(2);
  const uint64_t target = b.net_target;
  EXPECT_GE(net.now(), target);
  EXPECT_LT(net.now(), target + 20);
  b.reset();
  EXPECT_FALSE(net.running);
  EXPECT_GE(net.now(), target);
  EXPECT_EQ(b.net_target, net.now());
  EXPECT_EQ(b.net_carry, 0u);
  rig->frames(1);
  EXPECT_EQ(net.now(), b.net_target);
}

// Frames beyond the 256 on their way in are dropped, and the board's last
// words count them.
TEST(NetStats, FramesDroppedWithTheQueueFullAreCounted) {
  EnvScope stats("VESK_STATS", "1");
  auto rig = loop_rig("idle");
  ASSERT_TRUE(rig && rig->board && rig->board->netboard);
  NetBoard837_13404& net = *rig->board->netboard;
  for (int i = 0; i < 300; i++) {
    NetFrame frame;
    frame.bytes.assign(4, uint8_t(i));
    frame.end = 1000000;
    net.receive_frame(std::move(frame), 100);
  }
  EXPECT_EQ(net.received.size(), 256u);
  rig->frames(1);
  testing::internal::CaptureStderr();
  rig->board.reset();
  EXPECT_EQ(network_lines(testing::internal::GetCapturedStderr()),
            "network board: 0 frames sent, 0 received (0 waited for its 68000), 0 lost (in reset), 0 lost (waited "
            "too long)\nnetwork board: 44 lost (arrived with 256 frames waiting)\n");
}

#ifdef NETBOARD_BOOT_PROGRAM
// What the boot program and its 68000 did, and the board as it ended.
struct LoopRun {
  // Mailbox seen, polls, frames, timer and mailbox interrupts, done, the timer's count read since.
  uint32_t results[7] = {};
  std::unique_ptr<NetBoardState> state = std::make_unique<NetBoardState>();
  NetBoard837_13404::Counters counters;
  uint64_t skipped = 0;
  uint64_t hash = 0;
  std::string stats;  // the board's last words with VESK_STATS
};

LoopRun run_loop(const char* turns) {
  EnvScope t("VESK_TURNS", turns), stats("VESK_STATS", "1");
  auto rig = loop_rig("netboard");
  LoopRun out;
  if (!rig || !rig->board || !rig->board->netboard) {
    ADD_FAILURE() << "no network board";
    return out;
  }
  rig->frames(8);
  for (uint32_t i = 0; i < 7; i++) out.results[i] = rig->ram_m32(0x100 + 4 * i);
  NetBoard837_13404& net = *rig->board->netboard;
  net.save_state(*out.state);
  out.counters = net.counters;
  out.skipped = net.skipped_cycles;
  out.hash = board_hash(*rig->board);
  testing::internal::CaptureStderr();
  rig->board.reset();
  out.stats = network_lines(testing::internal::GetCapturedStderr());
  return out;
}

TEST(NetLoop, BootProgramLoadsThe68000AndTheirFramesGoRound) {
  const LoopRun on = run_loop("1"), off = run_loop("0");
  const uint32_t* r = on.results;
  EXPECT_EQ(r[5], 1u) << "the boot program did not end";
  EXPECT_EQ(r[0], 1000u);  // mailbox 0 as the SH-4 saw it
  EXPECT_GT(r[1], 1u);     // it polled
  EXPECT_EQ(r[2], 1000u);  // frames the 68000 counted
  EXPECT_GE(r[3], 2u);     // the timer: at the start and every 16.384 ms
  EXPECT_EQ(r[4], 1u);     // the SH-4's answer
  EXPECT_EQ(r[6], 8 * 166667u / 0x28000 + 1);  // still counting, as the SH-4 reads it
  const NetBoardState& s = *on.state;
  EXPECT_EQ(s.mailbox0, 0x77);
  EXPECT_EQ(s.running, 1);
  EXPECT_EQ(s.shared_ram[0][0x1000], uint8_t(999));  // the last frame's number, then its bytes
  for (int i = 1; i < 16; i++) EXPECT_EQ(s.shared_ram[0][0x1000 + i], i);
  EXPECT_EQ(on.counters.sent, 1000u);
  EXPECT_EQ(on.counters.received, 1000u);
  EXPECT_EQ(on.counters.held + on.counters.lost_in_reset + on.counters.lost_waiting, 0u);
  EXPECT_EQ(on.stats,
            "network board: 1000 frames sent, 1000 received (0 waited for its 68000), 0 lost (in reset), 0 lost "
            "(waited too long)\n");

  // The same with the waiting loops stepped: results, board, counters.
  EXPECT_EQ(std::vector<uint32_t>(off.results, off.results + 7), std::vector<uint32_t>(r, r + 7));
  EXPECT_EQ(std::memcmp(on.state.get(), off.state.get(), sizeof(NetBoardState)), 0);
  EXPECT_EQ(on.hash, off.hash);
  EXPECT_EQ(off.counters.sent, on.counters.sent);
  EXPECT_EQ(off.counters.received, on.counters.received);
  EXPECT_GT(on.skipped, 0u);
  EXPECT_EQ(off.skipped, 0u);
}
#endif

}  // namespace
}  // namespace vesk::test
