// The JVS bus at frame level and the two imitated I/O boards. Expected frames
// are worked out by hand from the JVS framing (E0 sync, D0 escape of the byte
// minus one, checksum of destination to last data byte) and the boards' tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_jvs_inputs.h"
#include "io/jvs.h"
#include "io/jvs_imitation.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;

// The cabinet's inputs, their analog channels at 0 unless a test sets them
// (the golden frames read them).
using test::FakeJvsInputs;

// A frame as the master sends it: sync, destination, length, data, checksum,
// with D0 and E0 escaped after the sync.
Bytes wire(uint8_t destination, const Bytes& data) {
  Bytes plain{destination, static_cast<uint8_t>(data.size() + 1)};
  plain.insert(plain.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : plain) sum = static_cast<uint8_t>(sum + b);
  plain.push_back(sum);
  Bytes out{0xE0};
  for (uint8_t b : plain) {
    if (b == 0xD0 || b == 0xE0) {
      out.push_back(0xD0);
      out.push_back(static_cast<uint8_t>(b - 1));
    } else {
      out.push_back(b);
    }
  }
  return out;
}

// Reads a reply frame back into its packet (status and reports), checking
// the sync, the escapes, the length byte and the checksum.
::testing::AssertionResult decode_reply(const Bytes& frame, Bytes& packet) {
  if (frame.empty() || frame[0] != 0xE0) return ::testing::AssertionFailure() << "no sync byte";
  Bytes plain;
  for (size_t i = 1; i < frame.size(); ++i) {
    if (frame[i] == 0xE0) return ::testing::AssertionFailure() << "unescaped E0 at " << i;
    if (frame[i] == 0xD0) {
      if (++i == frame.size()) return ::testing::AssertionFailure() << "D0 at the end";
      plain.push_back(static_cast<uint8_t>(frame[i] + 1));
    } else {
      plain.push_back(frame[i]);
    }
  }
  if (plain.size() < 4) return ::testing::AssertionFailure() << "too short";
  if (plain[0] != 0x00) return ::testing::AssertionFailure() << "not to the master";
  if (plain[1] != plain.size() - 2) return ::testing::AssertionFailure() << "length byte " << int{plain[1]};
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < plain.size(); ++i) sum = static_cast<uint8_t>(sum + plain[i]);
  if (sum != plain.back()) return ::testing::AssertionFailure() << "checksum";
  packet.assign(plain.begin() + 2, plain.end() - 1);
  return ::testing::AssertionSuccess();
}

enum class Kind { Io13551, Io13741 };

std::unique_ptr<JvsImitation> make(Kind kind, JvsInputs* inputs) {
  return make_jvs_imitation(kind == Kind::Io13741 ? "837-13741" : "837-13551", inputs);
}

struct Exchange {
  Bytes reply;
  uint32_t delay;
  uint64_t time;
};

Exchange talk(JvsBus& bus, const Bytes& sent, uint16_t divisor = 1) {
  for (uint8_t b : sent) bus.append_sent(b);
  const JvsReply r = bus.end_frame(divisor);
  EXPECT_EQ(r.bytes, bus.reply_buffer);
  EXPECT_EQ(r.length, bus.reply_length);
  return {Bytes(r.bytes, r.bytes + r.length), bus.reply_delay, r.first_byte_time};
}

const Bytes set_address_1 = {0xE0, 0xFF, 0x03, 0xF1, 0x01, 0xF4};
const Bytes address_taken = {0xE0, 0x00, 0x03, 0x01, 0x01, 0x05};
const Bytes bad_frame = {0xE0, 0x00, 0x02, 0x03, 0x05};
const std::string id_13551 = "SEGA ENTERPRISES,LTD.;I/O BD JVS;837-13551 ;Ver1.00;98/10";
const std::string id_13741 = "SEGA ENTERPRISES,LTD.;837-13741  I/O CONTROL BD2;Ver0.15;99/06";

struct Golden {
  const char* name;
  Kind kind;
  bool addressed;  // set to address 1 first
  Bytes sent;
  Bytes reply;
  uint32_t delay;  // MIE cycles
};

class JvsGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(JvsGolden, Reply) {
  const Golden& g = GetParam();
  FakeJvsInputs inputs{0};
  inputs.system = 0x80;  // Test held
  inputs.players[0] = 0x1234;
  inputs.channels[0] = 0xE012;  // an analog byte that needs escaping
  inputs.channels[1] = 0xE7FF;  // with channel 0, a 2-channel reply's checksum is D0
  auto board = make(g.kind, &inputs);
  JvsBus bus;
  bus.append_device(*board);
  if (g.addressed) {
    ASSERT_EQ(talk(bus, set_address_1).reply, address_taken);
  }
  const Exchange e = talk(bus, g.sent);
  EXPECT_EQ(e.reply, g.reply);
  EXPECT_EQ(e.delay, g.delay);
  EXPECT_EQ(e.time, g.delay ? 100000 + uint64_t{g.delay} * 576 : 200000);
  EXPECT_EQ(bus.send_count, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, JvsGolden,
    ::testing::Values(
        Golden{"only_sync", Kind::Io13741, false, {0xE0}, bad_frame, 0},
        Golden{"one_byte", Kind::Io13741, false, {0x01}, bad_frame, 0},
        // Right sum, but the length byte says 3 where 2 bytes follow.
        Golden{"length_wrong_sum_right", Kind::Io13741, true, {0xE0, 0x01, 0x03, 0x10, 0x14}, bad_frame, 0},
        Golden{"destination_0", Kind::Io13741, true, {0xE0, 0x00, 0x02, 0x10, 0x12}, bad_frame, 0},
        // Wrong sum: 26 x 1 + 1123.
        Golden{"sum_wrong_13741", Kind::Io13741, true, {0xE0, 0x01, 0x02, 0x10, 0x00}, bad_frame, 1149},
        Golden{"sum_wrong_13551", Kind::Io13551, true, {0xE0, 0x01, 0x02, 0x10, 0x00}, bad_frame, 0},
        // 559 + 34 x 2 + 26 x 2 + 1061.
        Golden{"set_address_13741", Kind::Io13741, false, set_address_1, address_taken, 1740},
        Golden{"set_address_13551", Kind::Io13551, false, set_address_1, address_taken, 0},
        // No sync byte in front is accepted too.
        Golden{"no_sync", Kind::Io13551, false, {0xFF, 0x03, 0xF1, 0x01, 0xF4}, address_taken, 0},
        // The address E0 sent escaped, then a frame to it.
        Golden{"escaped_request", Kind::Io13551, false, {0xE0, 0xFF, 0x03, 0xF1, 0xD0, 0xDF, 0xD3}, address_taken,
               0},
        Golden{"switches_1x2_13551", Kind::Io13551, true, wire(0x01, {0x20, 0x01, 0x02}),
               {0xE0, 0x00, 0x06, 0x01, 0x01, 0x80, 0x12, 0x34, 0xCE}, 0},
        Golden{"switches_3_players_13551", Kind::Io13551, true, wire(0x01, {0x20, 0x03, 0x02}),
               {0xE0, 0x00, 0x03, 0x01, 0x02, 0x06}, 0},
        // System byte & C0, low byte & F0; 1041 + 34 x 5 + 26 x 3 + 1061.
        Golden{"switches_1x2_13741", Kind::Io13741, true, wire(0x01, {0x20, 0x01, 0x02}),
               {0xE0, 0x00, 0x06, 0x01, 0x01, 0x80, 0x12, 0x30, 0xCA}, 2350},
        // Exactly one of players and bytes 0: refused on the 837-13741 only.
        Golden{"switches_0x1_13741", Kind::Io13741, true, wire(0x01, {0x20, 0x00, 0x01}),
               {0xE0, 0x00, 0x03, 0x01, 0x02, 0x06}, 677 + 34 * 2 + 26 * 3 + 1061},
        Golden{"switches_0x1_13551", Kind::Io13551, true, wire(0x01, {0x20, 0x00, 0x01}),
               {0xE0, 0x00, 0x04, 0x01, 0x01, 0x80, 0x86}, 0},
        // Analog E0 12 answers E0 00, escaped; 775 + 34 x 4 + 26 x 2 + 1061.
        Golden{"analog_escaped", Kind::Io13741, true, wire(0x01, {0x22, 0x01}),
               {0xE0, 0x00, 0x05, 0x01, 0x01, 0xD0, 0xDF, 0x00, 0xE7}, 2024},
        // 00 07 01 01 E0 00 E7 00: checksum D0, escaped.
        Golden{"checksum_escaped", Kind::Io13551, true, wire(0x01, {0x22, 0x02}),
               {0xE0, 0x00, 0x07, 0x01, 0x01, 0xD0, 0xDF, 0x00, 0xE7, 0x00, 0xD0, 0xCF}, 0},
        Golden{"revisions", Kind::Io13551, true, wire(0x01, {0x11, 0x12, 0x13}),
               {0xE0, 0x00, 0x08, 0x01, 0x01, 0x11, 0x01, 0x20, 0x01, 0x10, 0x4D}, 0},
        Golden{"features_13551", Kind::Io13551, true, wire(0x01, {0x14}),
               {0xE0, 0x00, 0x14, 0x01, 0x01, 0x01, 0x02, 0x0D, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03, 0x08, 0x00,
                0x00, 0x12, 0x06, 0x00, 0x00, 0x00, 0x4D},
               0},
        // 938 + 34 x 19 + 26 + 1061.
        Golden{"features_13741", Kind::Io13741, true, wire(0x01, {0x14}),
               {0xE0, 0x00, 0x14, 0x01, 0x01, 0x01, 0x02, 0x0C, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03, 0x08, 0x00,
                0x00, 0x12, 0x16, 0x00, 0x00, 0x00, 0x5C},
               938 + 34 * 19 + 26 + 1061},
        // 0x32 count 2: refused, all 4 bytes consumed, then 0x11.
        Golden{"outputs_refused_13551", Kind::Io13551, true, wire(0x01, {0x32, 0x02, 0xAA, 0xBB, 0x11}),
               {0xE0, 0x00, 0x05, 0x01, 0x02, 0x01, 0x11, 0x1A}, 0},
        // 0x32 count 4: refused, 2 bytes consumed, the rest read as commands;
        // 764 + 442 + 458 + 478 + 442 + 34 x 10 + 26 x 6 + 1061.
        Golden{"outputs_refused_13741", Kind::Io13741, true, wire(0x01, {0x32, 0x04, 0x11, 0x12, 0x13, 0x11}),
               {0xE0, 0x00, 0x0B, 0x01, 0x02, 0x01, 0x11, 0x01, 0x20, 0x01, 0x10, 0x01, 0x11, 0x64}, 4141},
        // Only the command byte of 0x32 left.
        Golden{"outputs_short", Kind::Io13551, true, wire(0x01, {0x11, 0x32}),
               {0xE0, 0x00, 0x05, 0x01, 0x01, 0x11, 0x02, 0x1A}, 0},
        // Unsupported command: status 2, what came before kept, nothing after.
        Golden{"unsupported", Kind::Io13551, true, wire(0x01, {0x11, 0x99, 0x12}),
               {0xE0, 0x00, 0x04, 0x02, 0x01, 0x11, 0x18}, 0},
        Golden{"f0_unsupported_13551", Kind::Io13551, true, wire(0x01, {0xF0, 0xD9}),
               {0xE0, 0x00, 0x02, 0x02, 0x04}, 0},
        // No device at address 2.
        Golden{"other_address", Kind::Io13551, true, wire(0x02, {0x11}), {}, 0},
        // The 837-13741 answers a broadcast, the 837-13551 does not.
        Golden{"broadcast_13741", Kind::Io13741, false, wire(0xFF, {0x11}),
               {0xE0, 0x00, 0x04, 0x01, 0x01, 0x11, 0x17}, 442 + 34 * 3 + 26 + 1061},
        Golden{"broadcast_13551", Kind::Io13551, true, wire(0xFF, {0x11}), {}, 0}),
    [](const ::testing::TestParamInfo<Golden>& info) { return std::string(info.param.name); });

// Identification answered in full, then 0x99 ends the handling: 0x11 unanswered.
TEST(Jvs, IdentificationTexts) {
  for (Kind kind : {Kind::Io13551, Kind::Io13741}) {
    FakeJvsInputs inputs{0};
    auto board = make(kind, &inputs);
    const std::string& text = kind == Kind::Io13551 ? id_13551 : id_13741;
    EXPECT_EQ(std::string(board->identification()), text);
    JvsBus bus;
    bus.append_device(*board);
    talk(bus, set_address_1);
    const Exchange e = talk(bus, wire(0x01, {0x10, 0x99, 0x11}));
    Bytes packet;
    ASSERT_TRUE(decode_reply(e.reply, packet));
    Bytes expected{0x02, 0x01};
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back(0x00);
    EXPECT_EQ(packet, expected);
    // 1730 + 483 + 34 x 65 + 26 x 3 + 1061 on the 837-13741.
    EXPECT_EQ(e.delay, kind == Kind::Io13551 ? 0u : 1730u + 483 + 34 * 65 + 26 * 3 + 1061);
  }
}

TEST(Jvs, ReplyTimeFollowsTheDivisor) {
  FakeJvsInputs inputs{0};
  Io837_13551Imitation board(&inputs);
  JvsBus bus;
  bus.append_device(board);
  EXPECT_EQ(talk(bus, set_address_1, 0).time, 200000u);
  EXPECT_EQ(talk(bus, set_address_1, 7).time, 7u * 200000);
  EXPECT_EQ(talk(bus, set_address_1, 30000).time, 21474u * 200000);
  Io837_13741Imitation slow(&inputs);
  JvsBus bus2;
  bus2.append_device(slow);
  EXPECT_EQ(talk(bus2, set_address_1, 30000).time, 21474u * 100000 + 1740u * 576);
  // Nothing sent: no reply and no time.
  const Exchange none = talk(bus2, {}, 30000);
  EXPECT_TRUE(none.reply.empty());
  EXPECT_EQ(none.time, 0u);
}

TEST(Jvs, EmptyChain) {
  JvsBus bus;
  EXPECT_EQ(bus.sense_byte(), 0x8D);
  // A good frame finds no device; a bad one is still answered, without delay.
  EXPECT_TRUE(talk(bus, set_address_1).reply.empty());
  const Exchange e = talk(bus, {0xE0, 0x01, 0x02, 0x10, 0x00});
  EXPECT_EQ(e.reply, bad_frame);
  EXPECT_EQ(e.delay, 0u);
}

TEST(Jvs, SentBytesBeyond512AreLost) {
  JvsBus bus;
  for (int i = 0; i < 600; ++i) bus.append_sent(static_cast<uint8_t>(i));
  EXPECT_EQ(bus.send_count, 512u);
  EXPECT_EQ(bus.send_buffer[511], 511 & 0xFF);
  // 512 bytes of garbage: a bad frame.
  EXPECT_EQ(talk(bus, {}).reply, bad_frame);
}

TEST(Jvs, DanglingEscapeEndsTheFrame) {
  FakeJvsInputs inputs{0};
  Io837_13551Imitation board(&inputs);
  JvsBus bus;
  bus.append_device(board);
  Bytes sent = set_address_1;
  sent.push_back(0xD0);
  EXPECT_EQ(talk(bus, sent).reply, address_taken);
}

TEST(Jvs, CoinCounters) {
  for (Kind kind : {Kind::Io13551, Kind::Io13741}) {
    SCOPED_TRACE(kind == Kind::Io13551 ? "837-13551" : "837-13741");
    FakeJvsInputs inputs{0};
    auto board = make(kind, &inputs);
    JvsBus bus;
    bus.append_device(*board);
    talk(bus, set_address_1);
    board->add_coin(0);
    board->add_coin(0);
    board->add_coin(1);
    EXPECT_EQ(talk(bus, wire(0x01, {0x21, 0x02})).reply,
              (Bytes{0xE0, 0x00, 0x07, 0x01, 0x01, 0x00, 0x02, 0x00, 0x01, 0x0C}));
    // Slot 1 holds 2: taking 3 is refused and changes nothing; taking 2 is taken.
    EXPECT_EQ(talk(bus, wire(0x01, {0x30, 0x01, 0x00, 0x03})).reply,
              (Bytes{0xE0, 0x00, 0x03, 0x01, 0x02, 0x06}));
    EXPECT_EQ(board->coin_counters[0], 2);
    EXPECT_EQ(talk(bus, wire(0x01, {0x30, 0x01, 0x00, 0x02})).reply, address_taken);
    EXPECT_EQ(board->coin_counters[0], 0);
    // Slot 2 holds 1: adding 0x3FFE reaches the limit, one more is refused.
    EXPECT_EQ(talk(bus, wire(0x01, {0x35, 0x02, 0x3F, 0xFE})).reply, address_taken);
    EXPECT_EQ(board->coin_counters[1], 0x3FFF);
    EXPECT_EQ(talk(bus, wire(0x01, {0x35, 0x02, 0x00, 0x01})).reply,
              (Bytes{0xE0, 0x00, 0x03, 0x01, 0x02, 0x06}));
    EXPECT_EQ(board->coin_counters[1], 0x3FFF);
    board->add_coin(1);
    EXPECT_EQ(board->coin_counters[1], 0x3FFF);
    // Three bytes of 0x30: refused, all consumed.
    EXPECT_EQ(talk(bus, wire(0x01, {0x30, 0x01, 0x00})).reply, (Bytes{0xE0, 0x00, 0x03, 0x01, 0x02, 0x06}));
    // 3 slots refused.
    EXPECT_EQ(talk(bus, wire(0x01, {0x21, 0x03})).reply, (Bytes{0xE0, 0x00, 0x03, 0x01, 0x02, 0x06}));
  }
}

TEST(Jvs, CoinSlotNumbers) {
  FakeJvsInputs inputs{0};
  Io837_13551Imitation a(&inputs);
  Io837_13741Imitation b(&inputs);
  const int expected_13551[] = {-1, 0, 1, -1, -1};
  const int expected_13741[] = {-1, 0, 1, 1, 1};
  const uint8_t slots[] = {0, 1, 2, 3, 0xFF};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(a.coin_slot(slots[k]), expected_13551[k]) << int{slots[k]};
    EXPECT_EQ(b.coin_slot(slots[k]), expected_13741[k]) << int{slots[k]};
  }
  // Slot 3 adds to counter 1 on the 837-13741 only.
  EXPECT_FALSE(a.change_coins(3, 1));
  EXPECT_TRUE(b.change_coins(3, 1));
  EXPECT_EQ(b.coin_counters[1], 1);
  EXPECT_FALSE(b.change_coins(0, 1));
}

TEST(Jvs, Outputs) {
  FakeJvsInputs inputs{0};
  Io837_13551Imitation a(&inputs);
  Io837_13741Imitation b(&inputs);
  for (JvsImitation* board : {static_cast<JvsImitation*>(&a), static_cast<JvsImitation*>(&b)}) {
    JvsBus bus;
    bus.append_device(*board);
    talk(bus, set_address_1);
    EXPECT_EQ(talk(bus, wire(0x01, {0x32, 0x01, 0xFF})).reply, address_taken);
  }
  EXPECT_EQ(a.outputs[0], 0xFC);
  EXPECT_EQ(b.outputs[0], 0xFF);
  const uint8_t three[] = {0x12, 0x34, 0x56};
  EXPECT_FALSE(a.set_outputs(three, 3));
  EXPECT_TRUE(b.set_outputs(three, 3));
  EXPECT_EQ(Bytes(b.outputs, b.outputs + 4), (Bytes{0x12, 0x34, 0x56, 0x00}));
  EXPECT_FALSE(b.set_outputs(three, 0));
  a.reset();
  b.reset();
  EXPECT_EQ(a.outputs[0], 0);
  EXPECT_EQ(Bytes(b.outputs, b.outputs + 4), Bytes(4, 0));
}

// The broadcast reset takes the address away and clears counters and outputs.
TEST(Jvs, BroadcastReset) {
  for (Kind kind : {Kind::Io13551, Kind::Io13741}) {
    FakeJvsInputs inputs{0};
    auto board = make(kind, &inputs);
    JvsBus bus;
    bus.append_device(*board);
    talk(bus, set_address_1);
    EXPECT_EQ(bus.sense_byte(), 0x8E);
    board->add_coin(0);
    board->outputs[0] = 0x40;
    const Exchange e = talk(bus, wire(0xFF, {0xF0, 0xD9}));
    EXPECT_TRUE(e.reply.empty());
    EXPECT_EQ(board->address, 0xFF);
    EXPECT_EQ(board->coin_counters[0], 0);
    EXPECT_EQ(board->outputs[0], 0);
    EXPECT_EQ(bus.sense_byte(), 0x8C);
  }
}

// On the 837-13741 any 0xF0 in a frame it handles resets it and drops the reply.
TEST(Jvs, ResetInsideAFrame13741) {
  FakeJvsInputs inputs{0};
  Io837_13741Imitation board(&inputs);
  JvsBus bus;
  bus.append_device(board);
  talk(bus, set_address_1);
  board.add_coin(1);
  const Exchange e = talk(bus, wire(0x01, {0x11, 0xF0, 0x00}));
  EXPECT_TRUE(e.reply.empty());
  EXPECT_EQ(e.delay, 0u);
  EXPECT_EQ(board.address, 0xFF);
  EXPECT_EQ(board.coin_counters[1], 0);
}

// Two devices: the one furthest from the master takes the first address; the
// sense line shows every device addressed only once both are.
TEST(Jvs, ChainAddressing) {
  FakeJvsInputs inputs{0};
  Io837_13741Imitation near(&inputs), far(&inputs);
  JvsBus bus;
  bus.append_device(near);
  bus.append_device(far);
  EXPECT_EQ(bus.head, &near);
  EXPECT_EQ(near.next, &far);
  EXPECT_EQ(bus.sense_byte(), 0x8C);
  EXPECT_FALSE(jvs_chain_addressed(&far, 0xFF));
  EXPECT_FALSE(jvs_chain_addressed(&far, 0x01));
  EXPECT_TRUE(jvs_chain_addressed(nullptr, 0x01));
  EXPECT_FALSE(jvs_chain_addressed(nullptr, 0xFF));

  EXPECT_EQ(talk(bus, set_address_1).reply, address_taken);
  EXPECT_EQ(far.address, 0x01);
  EXPECT_EQ(near.address, 0xFF);
  EXPECT_EQ(bus.sense_byte(), 0x8C);
  EXPECT_TRUE(jvs_chain_addressed(&far, 0x07));
  EXPECT_EQ(talk(bus, wire(0xFF, {0xF1, 0x02})).reply, address_taken);
  EXPECT_EQ(near.address, 0x02);
  EXPECT_EQ(bus.sense_byte(), 0x8E);

  // Each answers its own address.
  near.add_coin(0);
  EXPECT_EQ(talk(bus, wire(0x02, {0x21, 0x01})).reply,
            (Bytes{0xE0, 0x00, 0x05, 0x01, 0x01, 0x00, 0x01, 0x08}));
  EXPECT_EQ(talk(bus, wire(0x01, {0x21, 0x01})).reply,
            (Bytes{0xE0, 0x00, 0x05, 0x01, 0x01, 0x00, 0x00, 0x07}));
  // A broadcast is answered by the last device.
  far.add_coin(0);
  far.add_coin(0);
  EXPECT_EQ(talk(bus, wire(0xFF, {0x21, 0x01})).reply,
            (Bytes{0xE0, 0x00, 0x05, 0x01, 0x01, 0x00, 0x02, 0x09}));

  // The board's reset: both unaddressed, counters cleared, bus emptied.
  bus.append_sent(0x55);
  bus.reset();
  EXPECT_EQ(near.address, 0xFF);
  EXPECT_EQ(far.address, 0xFF);
  EXPECT_EQ(near.coin_counters[0], 0);
  EXPECT_EQ(far.coin_counters[0], 0);
  EXPECT_EQ(bus.send_count, 0u);
  EXPECT_EQ(bus.reply_length, 0u);
  EXPECT_EQ(bus.reply_delay, 0u);
  EXPECT_EQ(bus.reply_buffer[0], 0);
  EXPECT_EQ(bus.head, &near);
}

TEST(Jvs, Delays13741) {
  FakeJvsInputs inputs{0};
  Io837_13741Imitation board(&inputs);
  struct Row {
    Bytes bytes;
    uint32_t outcome;
    uint32_t delay;
  };
  const Row rows[] = {
      {{0x20, 0x00, 0x00}, 0, 716},  {{0x20, 0x01, 0x02}, 0, 1041}, {{0x20, 0x02, 0x01}, 0, 1040},
      {{0x20, 0x00, 0x03}, 1, 677},  {{0x20, 0x02, 0x05}, 1, 909},  {{0x20, 0x03, 0x01}, 1, 697},
      {{0x20, 0x01}, 1, 892},        {{0x21}, 1, 644},              {{0x21, 0x02}, 0, 1159},
      {{0x21, 0x07}, 1, 662},        {{0x22, 0x08}, 0, 1643},       {{0x22, 0x09}, 1, 677},
      {{0x30, 0x00, 0, 1}, 1, 780},  {{0x30, 0x01, 0, 1}, 1, 862},  {{0x30, 0x02, 0, 1}, 1, 881},
      {{0x30, 0x01, 0, 1}, 0, 853},  {{0x30, 0x02, 0, 1}, 0, 858},  {{0x32, 0x03}, 0, 937},
      {{0x32, 0x04}, 1, 764},        {{0x35, 0x00, 0, 1}, 1, 815},  {{0x35, 0x02, 0, 1}, 1, 939},
      {{0x35, 0x01, 0, 1}, 0, 914},  {{0xF1, 0x01}, 0, 559},        {{0x10}, 2, 483},
      {{0x02}, 2, 483},              {{0xF0, 0x00}, 0, 483},
  };
  for (const Row& row : rows)
    EXPECT_EQ(board.command_delay(row.bytes.data(), static_cast<uint32_t>(row.bytes.size()), row.outcome), row.delay)
        << std::hex << int{row.bytes[0]} << " length " << row.bytes.size();
  EXPECT_EQ(board.bad_frame_delay(10), 26u * 10 + 1123);
  EXPECT_EQ(board.reply_delay(7, 9), 34u * 9 + 26 * 7 + 1061);
}

// Answers that would not fit end the reply cleanly: status 4 (overflow) and
// the reports that fit, never past the room.
TEST(Jvs, OversizedReplies) {
  for (Kind kind : {Kind::Io13551, Kind::Io13741}) {
    SCOPED_TRACE(kind == Kind::Io13551 ? "837-13551" : "837-13741");
    FakeJvsInputs inputs{0};
    auto board = make(kind, &inputs);
    const std::string& text = kind == Kind::Io13551 ? id_13551 : id_13741;
    board->address = 0x01;

    // Through the bus: 254 identification requests.
    JvsBus bus;
    bus.append_device(*board);
    const Exchange e = talk(bus, wire(0x01, Bytes(254, 0x10)));
    Bytes packet;
    ASSERT_TRUE(decode_reply(e.reply, packet));
    Bytes expected{0x04};
    const size_t answers = 253 / (text.size() + 2);
    for (size_t k = 0; k < answers; ++k) {
      expected.push_back(0x01);
      expected.insert(expected.end(), text.begin(), text.end());
      expected.push_back(0x00);
    }
    EXPECT_EQ(packet, expected);

    // 252 x 0x11 then 0x22 0x08: 126 revisions fill the 254 bytes.
    Bytes request(252, 0x11);
    request.push_back(0x22);
    request.push_back(0x08);
    ASSERT_TRUE(decode_reply(talk(bus, wire(0x01, request)).reply, packet));
    ASSERT_EQ(packet.size(), 253u);
    EXPECT_EQ(packet[0], 0x04);
    for (size_t k = 1; k < packet.size(); k += 2) {
      EXPECT_EQ(packet[k], 0x01);
      EXPECT_EQ(packet[k + 1], 0x11);
    }

    // Straight to the chain, into buffers of exactly the room (the sanitizer
    // build catches a byte past them).
    for (uint64_t room : {509u, 254u, 100u}) {
      for (const Bytes& data : {Bytes(254, 0x10), request}) {
        auto out = std::make_unique<uint8_t[]>(room);
        uint32_t delay = 0;
        const uint32_t n = jvs_chain_request(board.get(), 0x01, data.data(), data.size(), out.get(), room, delay);
        EXPECT_LE(n, std::min<uint64_t>(room, 254));
        EXPECT_EQ(out[0], 0x04);
      }
    }
  }
}

// At the edge of the room, each kind of answer just fits or stops the reply.
TEST(Jvs, AnswersAtTheEdgeOfTheRoom) {
  FakeJvsInputs inputs{0};
  Io837_13551Imitation board(&inputs);
  board.address = 0x01;
  struct Row {
    Bytes data;
    uint64_t room;
    uint32_t length;  // of the reply packet
    uint8_t status;
  };
  const uint32_t id = static_cast<uint32_t>(id_13551.size()) + 1;
  const Row rows[] = {
      {{0x10}, 2 + id, 2 + id, 0x01},
      {{0x10}, 1 + id, 1, 0x04},
      {{0x11}, 3, 3, 0x01},
      {{0x11}, 2, 1, 0x04},
      {{0x14}, 19, 19, 0x01},
      {{0x14}, 18, 1, 0x04},
      {{0x20, 0x02, 0x02}, 7, 7, 0x01},
      {{0x20, 0x02, 0x02}, 6, 1, 0x04},
      {{0x20, 0x03, 0x02}, 2, 2, 0x01},  // refused: one report byte
      {{0x11, 0x20, 0x03, 0x02}, 3, 3, 0x04},
      {{0x21, 0x02}, 6, 6, 0x01},
      {{0x21, 0x02}, 5, 1, 0x04},
      {{0x22, 0x08}, 18, 18, 0x01},
      {{0x22, 0x08}, 17, 1, 0x04},
      {{0x22, 0x08}, 10, 1, 0x04},
      {{0x30, 0x01, 0x00, 0x00}, 2, 2, 0x01},
      {{0x11, 0x30, 0x01, 0x00, 0x00}, 3, 3, 0x04},
      {{0x11, 0x32, 0x01, 0x00}, 3, 3, 0x04},
      {{0x11, 0x99}, 3, 3, 0x02},  // unsupported needs no room
  };
  for (const Row& row : rows) {
    auto out = std::make_unique<uint8_t[]>(row.room);
    uint32_t delay = 0;
    const uint32_t n = jvs_chain_request(&board, 0x01, row.data.data(), row.data.size(), out.get(), row.room, delay);
    EXPECT_EQ(n, row.length) << std::hex << int{row.data[0]} << " room " << std::dec << row.room;
    EXPECT_EQ(out[0], row.status) << std::hex << int{row.data[0]} << " room " << std::dec << row.room;
  }
  // A coin decrease that did not fit took nothing.
  board.add_coin(0);
  const Bytes take{0x11, 0x30, 0x01, 0x00, 0x01};
  auto out = std::make_unique<uint8_t[]>(3);
  uint32_t delay = 0;
  jvs_chain_request(&board, 0x01, take.data(), take.size(), out.get(), 3, delay);
  EXPECT_EQ(board.coin_counters[0], 1);
}

TEST(Jvs, Polls) {
  FakeJvsInputs inputs{0};
  inputs.players[1] = 0xABCD;
  Io837_13551Imitation board(&inputs);
  JvsBus bus;
  bus.append_device(board);
  talk(bus, set_address_1);
  // Two players of one byte: the high bytes only.
  EXPECT_EQ(talk(bus, wire(0x01, {0x20, 0x02, 0x01})).reply,
            (Bytes{0xE0, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0xAB, 0xB3}));
  EXPECT_EQ(inputs.polls, 1);
  // A refused request polls nothing.
  talk(bus, wire(0x01, {0x20, 0x02, 0x03}));
  EXPECT_EQ(inputs.polls, 1);
}

TEST(Jvs, ImitationChoice) {
  FakeJvsInputs inputs{0};
  auto a = make_jvs_imitation("837-13741", &inputs);
  auto b = make_jvs_imitation("837-13551", &inputs);
  auto c = make_jvs_imitation("", &inputs);
  EXPECT_NE(dynamic_cast<Io837_13741Imitation*>(a.get()), nullptr);
  EXPECT_NE(dynamic_cast<Io837_13551Imitation*>(b.get()), nullptr);
  EXPECT_NE(dynamic_cast<Io837_13551Imitation*>(c.get()), nullptr);
  for (auto* board : {a.get(), b.get(), c.get()}) {
    EXPECT_EQ(board->address, 0xFF);
    EXPECT_EQ(board->next, nullptr);
    EXPECT_EQ(board->inputs, &inputs);
    EXPECT_EQ(board->coin_counters[0] | board->coin_counters[1], 0);
  }
  EXPECT_EQ(sizeof(Io837_13551Imitation), 40u);
  EXPECT_EQ(sizeof(Io837_13741Imitation), 40u);
}

}  // namespace
}  // namespace vesk
