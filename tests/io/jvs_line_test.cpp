// The JVS line's timed queues: latencies, ordering, delivery into the MIE and
// the fatal ends that guard them.
#include <gtest/gtest.h>

#include "io/jvs_line.h"
#include "io/mie.h"
#include "mie_test_util.h"

namespace vesk {
namespace {

using mie_test::Bytes;
using mie_test::Chip;

// A byte falls due at mie_time plus its offset plus the board's latency, so 576000, 12345 and
// 680000 give 1268345. The last argument, the time the board has reached, stays 0 here so that no
// byte lands in its past.
TEST(JvsLine, ByteFromTheMieReachesTheBoardAfterTheLatency) {
  const struct {
    const char* board;
    uint64_t latency;
    uint64_t mie_time, offset;
    uint64_t due;
  } cases[] = {
      {"837-13551", latency_837_13551, 0, 0, 680000},
      {"837-13551", latency_837_13551, 576 * 1000, 12345, 576000 + 12345 + 680000},
      {"837-13741", latency_837_13741, 0, 0, 800000},
      {"837-13741", latency_837_13741, 576 * 1000, 12345, 576000 + 12345 + 800000},
  };
  for (const auto& k : cases) {
    LineQueues q(k.board, k.latency);
    q.mie_time = k.mie_time;
    q.from_mie_byte(0x5A, k.offset, 0);
    q.from_mie_byte(0xA5, k.offset + 100000, 0);
    ASSERT_EQ(q.from_count, 2u);
    EXPECT_EQ(q.from_mie[0].time, k.due) << k.board;
    EXPECT_EQ(q.from_mie[0].sense, 0);
    EXPECT_EQ(q.from_mie[1].time, k.due + 100000);
    // The due time is inclusive: one unit earlier the byte is still held back.
    EXPECT_FALSE(q.from_mie_due(k.due - 1));
    EXPECT_TRUE(q.from_mie_due(k.due));
    // Taking a byte moves the next one to the front, and an emptied queue gives none as its first
    // time.
    EXPECT_EQ(q.take_from_mie(), 0x5A);
    EXPECT_EQ(q.first_from_mie(), k.due + 100000);
    EXPECT_EQ(q.take_from_mie(), 0xA5);
    EXPECT_EQ(q.first_from_mie(), LineQueues::none);
  }
}

TEST(JvsLine, EventsTowardsTheMieKeptInTimeOrder) {
  LineQueues q("837-13551", latency_837_13551);
  // The largest 64-bit value stands for no event, so an earliest-time comparison needs no special
  // case.
  EXPECT_EQ(q.next_byte_time(), ~0ull) << "an empty queue";
  // Two sense changes and a byte at one time, then one earlier and one later.
  q.to_mie_event(5000, true, 1);
  q.to_mie_event(5000, false, 0x42);
  q.to_mie_event(5000, true, 0);
  q.to_mie_event(3000, false, 0x11);
  q.to_mie_event(9000, false, 0x99);
  // Added after the event at 9000, this must be placed before it yet behind the three already at
  // 5000: equal times keep the order of the calls, or a byte could swap places with a sense
  // change.
  q.to_mie_event(5000, false, 0x43);
  const struct {
    uint64_t time;
    uint8_t sense, value;
  } order[] = {{3000, 0, 0x11}, {5000, 1, 1}, {5000, 0, 0x42}, {5000, 1, 0}, {5000, 0, 0x43}, {9000, 0, 0x99}};
  ASSERT_EQ(q.to_count, 6u);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(q.to_mie[i].time, order[i].time) << i;
    EXPECT_EQ(q.to_mie[i].sense, order[i].sense) << i;
    EXPECT_EQ(q.to_mie[i].value, order[i].value) << i;
  }
  EXPECT_EQ(q.next_byte_time(), 3000u);

  Chip c(Bytes{});
  Mie& m = *c.mie;
  q.deliver(m, 2999);
  EXPECT_EQ(q.to_count, 6u) << "nothing due yet";
  q.deliver(m, 3000);
  EXPECT_EQ(m.rx_count, 1u);
  EXPECT_FALSE(m.sense);
  // The sense goes up and down again in the same delivery: the bytes between
  // arrive, the level ends low.
  q.deliver(m, 8999);
  EXPECT_EQ(m.rx_count, 3u);
  EXPECT_FALSE(m.sense);
  EXPECT_EQ(q.to_count, 1u);
  EXPECT_EQ(q.next_byte_time(), 9000u);
  EXPECT_EQ(m.in(0x10), 0x11);
  EXPECT_EQ(m.in(0x10), 0x42);
  EXPECT_EQ(m.in(0x10), 0x43);
  q.to_mie_event(9000, true, 1);
  q.deliver(m, 9000);
  EXPECT_TRUE(m.sense);
  EXPECT_EQ(m.in(0x10), 0x99);
  EXPECT_EQ(q.next_byte_time(), ~0ull);
}

TEST(JvsLine, FullReceiveRingDropsTheByte) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  // Fills the ring directly, so the queued byte is the first to find no room.
  for (unsigned i = 0; i < Mie::ring_size; ++i) m.receive_byte(static_cast<uint8_t>(i));
  LineQueues q("837-13741", latency_837_13741);
  q.to_mie_event(10, false, 0xEE);
  q.to_mie_event(11, true, 1);
  q.deliver(m, 11);
  EXPECT_EQ(m.rx_count, Mie::ring_size);
  EXPECT_TRUE(m.sense) << "a sense change still gets through";
  // The dropped byte leaves the queue too; were it kept for a retry, it would hold up the sense
  // change behind it.
  EXPECT_EQ(q.to_count, 0u);
}

TEST(JvsLineDeath, SeventeenthEventTowardsTheMie) {
  LineQueues q("837-13551", latency_837_13551);
  // Sixteen events fit; only the next one ends the process.
  for (unsigned i = 0; i < 16; ++i) q.to_mie_event(i, false, 0);
  EXPECT_DEATH(q.to_mie_event(100, false, 0), "FATAL: 837-13551: more for the MIE than the line holds");
}

TEST(JvsLineDeath, SeventeenthByteFromTheMie) {
  LineQueues q("837-13741", latency_837_13741);
  // The board's time stays 0 and the due times rise, so the count alone can cause the fatal end.
  for (unsigned i = 0; i < 16; ++i) q.from_mie_byte(0, i * 100000, 0);
  EXPECT_DEATH(q.from_mie_byte(0, 1700000, 0), "FATAL: 837-13741: more bytes from the MIE than the line holds");
}

TEST(JvsLineDeath, ByteDueInTheBoardsPast) {
  LineQueues q("837-13741", latency_837_13741);
  q.mie_time = 1000;
  // Due at 1000 + 0 + 800000 = 801000. Equality is accepted; with the board one unit further on,
  // the same due time is fatal.
  q.from_mie_byte(1, 0, 801000);  // due exactly now: taken
  EXPECT_EQ(q.from_count, 1u);
  EXPECT_DEATH(q.from_mie_byte(2, 0, 801001),
               "FATAL: 837-13741: a byte of the MIE due where the chip has been: the chip too far ahead");
}

TEST(JvsLine, CoinPulsesAndGaps) {
  CoinPulse c;
  EXPECT_FALSE(c.step(0, 100)) << "no coin";
  c.pending = 2;  // two coins in one poll
  const struct {
    uint64_t now;
    bool low;
    // With a length of 100, the first pulse is low from 10 to 109 and its gap runs from 110 to
    // 209, so the second coin starts at 210. The pending count falls when a pulse starts, not when
    // it ends. Each step builds on the state left by the one before, so the times must rise.
    uint32_t pending;
  } steps[] = {{10, true, 1},   {109, true, 1},  {110, false, 1}, {209, false, 1}, {210, true, 0},
               {309, true, 0},  {310, false, 0}, {409, false, 0}, {410, false, 0}, {5000, false, 0}};
  for (const auto& s : steps) {
    EXPECT_EQ(c.step(s.now, 100), s.low) << s.now;
    EXPECT_EQ(c.pending, s.pending) << s.now;
  }
  // The last coin's gap also has to run out, from 310 to 409, before the state returns to Idle.
  EXPECT_EQ(c.state, CoinPulse::Idle);
}

}  // namespace
}  // namespace vesk
