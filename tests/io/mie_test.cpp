// The MIE chip: memory map, ports, serial port, card channel, interrupt
// controller and the SH-4's window. Expected values are the chip's documented
// behaviour (register tables, the 16550's registers), worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/jvs.h"
#include "io/jvs_imitation.h"
#include "io/mie.h"
#include "mie_test_util.h"

namespace vesk {
namespace {

using mie_test::Bytes;
using mie_test::Chip;
using mie_test::contents;
using mie_test::count_of;
using mie_test::program;

// No cycle is run here, so each value checked is what the constructor alone leaves. The empty
// program is padded to 2048 bytes of 0xFF, which the Z80 never gets to fetch.
TEST(Mie, ResetState) {
  Chip c(Bytes{});
  const Z80& z = c.mie->z80;
  EXPECT_EQ(z.A, 0xFF);
  EXPECT_EQ(z.F, 0xFF);
  EXPECT_EQ(z.SP, 0xFFFF);
  EXPECT_EQ(z.IX[0], 0xFF);
  EXPECT_EQ(z.IY[1], 0xFF);
  EXPECT_EQ(z.PC, 0);
  EXPECT_EQ(z.I, 0);
  EXPECT_EQ(z.R, 0);
  EXPECT_FALSE(z.iff1);
  EXPECT_EQ(c.mie->direction, 0xFF);
  EXPECT_EQ(c.mie->port_50, 0xFF);
  // The map follows from the ROM length given to the constructor: Chip passes 2048 bytes and gets
  // the main board's map, while IoBoardMap below passes 0x6000 and gets the other one.
  EXPECT_FALSE(c.mie->io_board_map);
}

// The assembled program probes the chip from the inside and stores each result in RAM from 0x8000
// on. The test only compares that RAM, the host's records and the report once the Z80 has halted.
TEST(Mie, MapAndPortsFromItsProgram) {
  Bytes code = program("mie_map");
  ASSERT_FALSE(code.empty());
  // Address of the program's last byte, since the code is loaded at 0; the refused ROM write in
  // the report carries it. The check for an empty program has to come first: program() returns no
  // bytes when its file cannot be opened, and the size less one would then wrap to 0xFFFF.
  const uint16_t marker = static_cast<uint16_t>(code.size() - 1);
  Chip c(code);
  FILE* report = tmpfile();
  c.mie->report_file = report;
  c.run_to_halt();
  ASSERT_TRUE(c.mie->z80.halted);

  // Addresses are where the program left each result, not where it read it. Values from the host
  // follow TestHost's formulas: input port 2 gives 0xA0 + 2 = 0xA2, and sequence index 7 gives
  // 0x10 * 7 + 1 = 0x71 before the next read starts again at 0x01.
  const struct {
    uint16_t address;
    uint8_t value;
    const char* what;
  } cases[] = {
      {0x8000, 0xC3, "ROM byte"},
      {0x8001, 0xFF, "0x0800 unmapped"},
      {0x8002, 0xFF, "0x6FFF unmapped"},
      {0x8003, 0x5A, "register 35 stored"},
      {0x8004, 0x00, "register 36 reads 0"},
      {0x8005, 0x11, "register block repeats every 64 bytes"},
      {0x8006, 0x22, "window 0x7800"},
      {0x8007, 0x33, "window 0x7FFF"},
      {0x8008, 0xC3, "ROM write ignored"},
      {0x8009, 0xFF, "unmapped write ignored"},
      {0x800A, 0xFF, "direction after reset"},
      {0x800B, 0xA2, "input port asks the host"},
      {0x800C, 0x5C, "output port reads its latch"},
      {0x800D, 0x60, "second UART's port 0x25"},
      {0x800E, 0x00, "second UART's port 0x21"},
      {0x800F, 0x3C, "interrupt mask"},
      {0x8010, 0x0A, "port 0x50"},
      {0x8011, 0x0C, "interrupt pending"},
      {0x8012, 0xFF, "unknown port"},
      {0x8013, 0x8D, "sense without line or bus"},
      {0x8014, 0x01, "sequence 0"},
      {0x8015, 0x11, "sequence 1"},
      {0x801B, 0x71, "sequence 7"},
      {0x801C, 0x01, "sequence wraps to 0"},
      {0x801D, 0x01, "a write restarts the sequence"},
      {0x801E, 0x34, "DLL"},
      {0x801F, 0x12, "DLM"},
      {0x8020, 0x03, "LCR"},
      {0x8021, 0x60, "LSR idle"},
      {0x8022, 0x01, "IIR nothing"},
      {0x8023, 0xC1, "IIR with FIFOs on"},
      {0x8024, 0x5E, "SCR"},
      {0x8025, 0x00, "empty ring"},
  };
  for (const auto& k : cases) EXPECT_EQ(c.at(k.address), k.value) << k.what;
  EXPECT_EQ(c.mie->divisor, 0x1234);

  // Port 2 read as an input once; its latch went out when it became an output.
  EXPECT_EQ(std::count(c.host.port_reads.begin(), c.host.port_reads.end(), 2u), 1);
  // The order matters: 0x5C is the latch sent by the change of direction, and 0xC5 is the later
  // write to a port that is already an output.
  ASSERT_EQ(c.host.port_writes.size(), 2u);
  EXPECT_EQ(c.host.port_writes[0], (std::pair<uint32_t, uint8_t>{2, 0x5C}));
  EXPECT_EQ(c.host.port_writes[1], (std::pair<uint32_t, uint8_t>{2, 0xC5}));

  // The patterns stop before the PC value, so the program can be rearranged without touching the
  // test. The count of four line ends shows that nothing else was reported.
  const std::string r = contents(report);
  char rom_line[64];
  snprintf(rom_line, sizeof rom_line, "mie: unknown w rom %04x pc ", marker);
  EXPECT_EQ(count_of(r, rom_line), 1u) << r;
  EXPECT_EQ(count_of(r, "mie: unknown w mem 1234 pc "), 1u) << r;
  EXPECT_EQ(count_of(r, "mie: unknown i port 0040 pc "), 1u) << r;
  EXPECT_EQ(count_of(r, "mie: unknown o port 0044 pc "), 1u) << r;
  EXPECT_EQ(count_of(r, "\n"), 4u) << r;
  fclose(report);
}

// The reported PC is that of the instruction's first byte, and only the first access to a port
// leaves a line: the INs at 0 and 2 give one line with pc 0000, the OUTs at 6 and 8 one with 0006,
// the stores at 0x0A and 0x0D one with 000a. A is 0xFF from reset and the unknown reads keep it
// so, hence value ff throughout.
TEST(Mie, UnknownAccessesReportedOncePerPort) {
  // IN A,(0x40) twice, IN A,(0x41), OUT (0x44),A twice, LD (0x0005),A twice; HALT.
  Chip c(Bytes{0xDB, 0x40, 0xDB, 0x40, 0xDB, 0x41, 0xD3, 0x44, 0xD3, 0x44, 0x32, 0x05, 0x00, 0x32, 0x05, 0x00,
               0x76});
  FILE* report = tmpfile();
  c.mie->report_file = report;
  c.run_to_halt();
  const std::string r = contents(report);
  EXPECT_EQ(count_of(r, "i port 0040 pc 0000 value ff\n"), 1u) << r;
  EXPECT_EQ(count_of(r, "i port 0041 pc 0004 value ff\n"), 1u) << r;
  EXPECT_EQ(count_of(r, "o port 0044 pc 0006 value ff\n"), 1u) << r;
  EXPECT_EQ(count_of(r, "w rom 0005 pc 000a value ff\n"), 1u) << r;
  EXPECT_EQ(count_of(r, "\n"), 4u) << r;
  fclose(report);
}

// A host that accepts every port it is offered. Its answer depends on the port number, so a test
// can tell that the right number arrived: 0x60 ^ 0x22 = 0x42.
struct OtherHost final : MieHost {
  std::vector<std::pair<uint32_t, uint8_t>> taken;
  uint8_t read_port(uint32_t) override { return 0xFF; }
  void write_port(uint32_t, uint8_t) override {}
  uint8_t read_sequence(uint32_t) override { return 0; }
  bool read_other(uint32_t port, uint8_t* out) override {
    *out = static_cast<uint8_t>(port ^ 0x22);
    return true;
  }
  bool write_other(uint32_t port, uint8_t value) override {
    taken.push_back({port, value});
    return true;
  }
  bool read_sense(uint8_t* out) override {
    *out = 0x81;
    return true;
  }
  void write_jvs_control(uint8_t) override {}
};

TEST(Mie, OtherPortsGoToTheHost) {
  Bytes rom(2048, 0), ram(32768, 0);
  OtherHost host;
  Mie mie(&host, rom.data(), 2048, ram.data(), 32768);
  FILE* report = tmpfile();
  mie.report_file = report;
  EXPECT_EQ(mie.in(0x60), 0x42);
  EXPECT_EQ(mie.in(0x91), 0x81);
  mie.out(0x61, 0x99);
  EXPECT_EQ(host.taken, (std::vector<std::pair<uint32_t, uint8_t>>{{0x61, 0x99}}));
  // 0x09, 0x0A and 0x0E are the chip's own, never the host's.
  EXPECT_EQ(mie.in(0x0A), 0xFF);
  // Had the host been asked for port 0x0A it would have answered 0x0A ^ 0x22 = 0x28. The 0xFF and
  // the report line together show that the chip kept the access to itself.
  EXPECT_EQ(contents(report), "mie: unknown i port 000a pc 0000 value ff\n");
  fclose(report);
}

// The buffer is 64 KB of zeros but the chip is told 0x6000, so the 0xFF read at 0x7000 can only
// come from the length check, not from the buffer's contents.
TEST(Mie, IoBoardMap) {
  Bytes rom(65536, 0);
  rom[0x1234] = 0x5A;
  Bytes ram(32768, 0);
  mie_test::TestHost host;
  Mie mie(&host, rom.data(), 0x6000, ram.data(), 32768);
  FILE* report = tmpfile();
  mie.report_file = report;
  EXPECT_TRUE(mie.io_board_map);
  EXPECT_EQ(mie.read(0x1234), 0x5A);
  EXPECT_EQ(mie.read(0x7000), 0xFF);  // past the ROM's length
  mie.write(0x7800, 0x11);            // no window on this map
  EXPECT_EQ(mie.read(0x7800), 0xFF);
  mie.write(0x8000, 0x22);
  EXPECT_EQ(ram[0], 0x22);
  mie.write(0x1000, 0x33);  // below 0x8000 all of it is ROM, told once
  // Two ROM writes were made, at 0x7800 and 0x1000, and only the first is told: here the once-only
  // rule covers ROM writes as a whole, not each address.
  EXPECT_EQ(contents(report), "i/o board: unknown w rom 7800 pc 0000 value 11\n");
  fclose(report);
}

TEST(Mie, InterruptsInModeTwo) {
  Chip c(program("mie_irq"));
  // Set before the program starts, so the request waits through the whole setup and must survive
  // until the mask lets it in.
  c.mie->source7_latch = true;  // taken only once the mask's bit 7 is set
  c.run_to_halt(500);
  ASSERT_TRUE(c.mie->z80.halted);
  // Five interrupts leave six bytes in the log, because the serial handler's entry, 3, is followed
  // by the IIR value it read, 0x02.
  EXPECT_EQ(c.at(0x80FF), 5);
  // Sources by number, lowest first; the serial source's IIR says THR empty.
  const uint8_t expected[] = {0, 2, 5, 3, 0x02, 6};
  for (unsigned i = 0; i < sizeof expected; ++i) EXPECT_EQ(c.at(0x8100 + i), expected[i]) << i;
  EXPECT_FALSE(c.mie->source7_latch);
  EXPECT_EQ(c.mie->interrupt_pending, 0);
  EXPECT_FALSE(c.mie->thre_pending);
}

// Calls acknowledge() directly, with no program involved. Source n answers 0xF2 + 2 * n and loses
// its pending bit, so source 6 gives 0xFE. The separate latch behind mask bit 7 gives that same
// 0xFE, and with nothing to acknowledge the answer is 0xFF.
TEST(Mie, AcknowledgeVectors) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  m.interrupt_mask = 0x7F;
  for (unsigned n = 0; n < 7; ++n) {
    m.interrupt_pending = static_cast<uint8_t>(1u << n);
    EXPECT_EQ(m.acknowledge(), 0xF2 + 2 * n) << n;
    EXPECT_EQ(m.interrupt_pending, 0) << n;
  }
  EXPECT_EQ(m.acknowledge(), 0xFF);
  m.interrupt_pending = 0x30;
  m.interrupt_mask = 0x20;  // a masked source is not acknowledged
  EXPECT_EQ(m.acknowledge(), 0xFC);
  // Sources 4 and 5 were pending and only 5 was enabled: 0xF2 + 2 * 5 = 0xFC. Source 4 keeps its
  // bit, so it can still be taken once it is unmasked.
  EXPECT_EQ(m.interrupt_pending, 0x10);
  m.interrupt_mask = 0x80;
  m.source7_latch = true;
  EXPECT_EQ(m.acknowledge(), 0xFE);
  EXPECT_FALSE(m.source7_latch);
  EXPECT_EQ(m.acknowledge(), 0xFF);
}

TEST(Mie, MaskWithOnlyBitSixKeepsTheLineLow) {
  // IM 1; EI; loop: JR loop. The handler at 0x38 would halt.
  Bytes code{0xED, 0x56, 0xFB, 0x18, 0xFE};
  // The gap up to the mode 1 handler at 0x38 is filled with NOPs that the loop never reaches. The
  // HALT there can only run through an interrupt, which makes the halted flag the sign that one
  // was taken.
  code.resize(0x38, 0);
  code.push_back(0x76);
  Chip c(code);
  c.mie->interrupt_pending = 0x40;
  c.mie->interrupt_mask = 0x40;
  c.mie->run(1000);
  EXPECT_FALSE(c.mie->z80.halted);
  c.mie->interrupt_mask = 0x41;  // now bit 6 counts
  c.mie->run(1000);
  EXPECT_TRUE(c.mie->z80.halted);
}

// A byte takes 100,000 units per divisor step, and divisor 0 counts as 1. The time stops growing
// at divisor 21474: one step more would be 2,147,500,000, past the largest signed 32-bit number,
// 2,147,483,647.
TEST(Mie, ByteTime) {
  Chip c(Bytes{});
  const struct {
    uint16_t divisor;
    uint64_t units;
  } cases[] = {{0, 100000}, {1, 100000}, {8, 800000}, {21474, 2147400000}, {30000, 2147400000}};
  for (const auto& k : cases) {
    c.mie->divisor = k.divisor;
    EXPECT_EQ(c.mie->byte_time(), k.units) << k.divisor;
  }
}

// Records what leaves the transmitter and when.
struct LineProbe final : IoLineBoard {
  std::vector<std::pair<uint8_t, uint64_t>> bytes;
  void receive(uint8_t value, uint64_t time) override { bytes.push_back({value, time}); }
  void reset() override {}
  void add_coin(uint32_t) override {}
  void run(uint64_t) override {}
  uint64_t now() override { return 0; }
  void set_mie_time(uint64_t) override {}
  // The latest time there is, so no byte from this probe ever falls due and deliver_bytes has
  // nothing to hand over.
  uint64_t next_byte_time() override { return ~0ull; }
  void deliver_bytes(Mie&, uint64_t) override {}
  std::span<const uint8_t> outputs() override { return {}; }
};

TEST(Mie, TransmitFifoAndTimes) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  LineProbe line;
  m.line_board = &line;
  // Bit 7 of the line control register turns port 0x10 into the divisor's low byte. It has to be
  // cleared again, by the 0x03 below, before port 0x10 takes bytes to send.
  m.out(0x13, 0x80);
  m.out(0x10, 1);
  m.out(0x13, 0x03);
  // One byte more than the FIFO holds, with no serial time passing in between. The seventeenth,
  // 0x50, is dropped, and the line later sees 0x40 to 0x4F only.
  for (unsigned i = 0; i < 17; ++i) m.out(0x10, static_cast<uint8_t>(0x40 + i));
  EXPECT_EQ(m.tx_count, 16);
  EXPECT_EQ(m.in(0x15) & 0x60, 0);  // FIFO full, shift register idle still
  // The first byte moves into the shift register at once, the next ones a
  // byte time (100,000 units, 173.6 cycles) apart.
  m.advance_serial(1);
  m.advance_serial(199);
  // The three steps add up to 2984 cycles. The last byte starts after 15 byte times, about 2604
  // cycles, and is out by about 2778, so the transmitter is idle at the end.
  m.advance_serial(16 * 174);
  ASSERT_EQ(line.bytes.size(), 16u);
  for (unsigned i = 0; i < 16; ++i) {
    EXPECT_EQ(line.bytes[i].first, 0x40 + i);
    // Times are exact multiples of the byte time even though the run was cut into uneven steps;
    // they must not be rounded to whole cycles or to the ends of the steps.
    EXPECT_EQ(line.bytes[i].second, 100000u * i) << i;  // line offset from the start of this run
  }
  EXPECT_TRUE(m.thre_pending);
  EXPECT_EQ(m.in(0x15) & 0x60, 0x60);
}

TEST(Mie, ThrInterruptAndIir) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  // The request comes from the enable bit going from 0 to 1 while the FIFO is empty. Reading the
  // IIR reports it once as 0x02 and clears it, so the second read finds 0x01, nothing pending.
  m.out(0x11, 0x02);  // IER bit 1 with an empty FIFO
  EXPECT_TRUE(m.thre_pending);
  EXPECT_EQ(m.in(0x12), 0x02);
  EXPECT_EQ(m.in(0x12), 0x01);
  m.out(0x11, 0x03);  // bit 1 already set: no new request
  EXPECT_FALSE(m.thre_pending);
  m.receive_byte(0x99);
  EXPECT_EQ(m.in(0x12), 0x04);
  m.out(0x12, 0x03);  // FIFOs on, receive ring emptied
  EXPECT_EQ(m.rx_count, 0u);
  EXPECT_EQ(m.in(0x12), 0xC1);
  m.out(0x10, 1);
  m.out(0x10, 2);
  // No serial time has passed since the two writes, so both bytes are still queued and the zero
  // count is due to this command alone.
  m.out(0x12, 0x04);  // transmit FIFO emptied
  EXPECT_EQ(m.tx_count, 0);
}

TEST(Mie, ReceiveRingHolds512) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  // The ring keeps the oldest 512 bytes and drops the last 88. Reading the empty ring gives 0 and
  // leaves the data-ready bit clear.
  for (unsigned i = 0; i < 600; ++i) m.receive_byte(static_cast<uint8_t>(i));
  EXPECT_EQ(m.rx_count, 512u);
  EXPECT_EQ(m.in(0x15) & 1, 1);
  for (unsigned i = 0; i < 512; ++i) ASSERT_EQ(m.in(0x10), static_cast<uint8_t>(i));
  EXPECT_EQ(m.in(0x10), 0);
  EXPECT_EQ(m.in(0x15) & 1, 0);
}

// A card device with a scripted queue: the test fills replies, the channel takes from its front,
// and what the channel sends is kept in sent.
struct CardProbe final : MieSerialDevice {
  std::vector<uint8_t> sent;
  std::vector<uint8_t> replies;
  void receive(uint8_t value) override { sent.push_back(value); }
  bool has_byte() override { return !replies.empty(); }
  uint8_t take_byte() override {
    if (replies.empty()) return 0;
    const uint8_t v = replies.front();
    replies.erase(replies.begin());
    return v;
  }
};

TEST(Mie, CardChannel) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  FILE* report = tmpfile();
  m.report_file = report;
  CardProbe card;
  m.serial_device = &card;

  // Echo: 160 cycles.
  m.card_status = 0xF0;
  // The data goes into port 0x0A first, because the write to port 0x09 is what starts the
  // operation. The high half of the status was set to 0xF to show that the channel changes only
  // the low bits: 0xF3 while busy, 0xF4 after the echo, 0xF0 once port 0x0C is read.
  m.out(0x0A, 0x37);
  m.out(0x09, 0x55);
  EXPECT_EQ(m.in(0x0D), 0xF3);
  m.advance_serial(159);
  EXPECT_EQ(m.card_operation, 3);
  m.advance_serial(1);
  EXPECT_EQ(m.card_operation, 0);
  EXPECT_EQ(m.in(0x0B), 0x55);
  EXPECT_EQ(m.in(0x0D), 0xF4);
  EXPECT_EQ(m.in(0x0C), 0x37);  // reading clears bits 2 and 3
  EXPECT_EQ(m.in(0x0D), 0xF0);

  // Send: 640 cycles, the byte to the device.
  m.out(0x0A, 0x02);
  m.out(0x09, 0x01);
  // The steps of 639 and then 1 pin the exact cycle: the device must not see the byte before the
  // 640th.
  m.advance_serial(639);
  EXPECT_TRUE(card.sent.empty());
  m.advance_serial(1);
  ASSERT_EQ(card.sent, Bytes{0x02});
  EXPECT_EQ(m.in(0x0D) & 0x0F, 0x08);

  // Receive: data 0x81 takes the device's byte; 0x80 answers 0x40 and leaves it.
  card.replies = {0x06, 0x07};
  m.out(0x0A, 0x81);
  // The control byte is 0x80 or 0x81, and the data byte decides where the answer comes from. The
  // channel returns the control byte as its echo, 0x80 here, next to the received byte.
  m.out(0x09, 0x80);
  m.advance_serial(160);
  EXPECT_EQ(m.card_received, 0x06);
  EXPECT_EQ(m.card_echo, 0x80);
  m.out(0x0A, 0x80);
  m.out(0x09, 0x81);
  m.advance_serial(160);
  EXPECT_EQ(m.card_received, 0x40);
  EXPECT_EQ(card.replies.size(), 1u);
  card.replies.clear();
  m.out(0x0A, 0x81);
  m.out(0x09, 0x80);
  m.advance_serial(160);
  EXPECT_EQ(m.card_received, 0);

  // Refused requests start nothing and are told once.
  m.out(0x0A, 0x12);
  // The report names the byte at fault: the data, 12, when the control byte is known but the
  // request is not, and the control byte itself, 77, when that is unknown. The repeated 0x80 adds
  // no line.
  m.out(0x09, 0x80);
  EXPECT_EQ(m.card_operation, 0);
  m.out(0x09, 0x80);
  m.out(0x09, 0x77);
  EXPECT_EQ(m.card_operation, 0);
  const std::string r = contents(report);
  EXPECT_EQ(count_of(r, "unknown o serial request 0009 pc 0000 value 12\n"), 1u) << r;
  EXPECT_EQ(count_of(r, "unknown o serial control 0009 pc 0000 value 77\n"), 1u) << r;

  // A write to ports 0x0B-0x0E resets the channel.
  m.out(0x0A, 0x55);
  m.out(0x09, 0x55);
  // Written while the echo started just above is still running, so the reset has to cancel an
  // operation under way and not merely clear idle registers.
  m.out(0x0E, 0);
  EXPECT_EQ(m.card_operation, 0);
  EXPECT_EQ(m.card_data, 0);
  EXPECT_EQ(m.card_status, 0);
  fclose(report);
}

// Each chip address takes two bytes of the window: port p sits at 2 * p and memory address a at
// 0x20000 + 2 * a. The odd bytes read 0xFF among the ports and 0 in memory. A 4-byte read at port
// 0x13 thus joins 03, FF, port 0x14's 0B and FF into 0xFF0BFF03.
TEST(Mie, WindowLayout) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  m.out(0x13, 0x03);
  m.out(0x14, 0x0B);
  c.ram[0x10] = 0x5A;
  c.ram[0x11] = 0xA5;
  const uint32_t memory = 0x20000;
  const struct {
    uint32_t offset, size;
    uint64_t value;
  } reads[] = {
      {2 * 0x13, 1, 0x03},
      {2 * 0x13 + 1, 1, 0xFF},
      {2 * 0x13, 2, 0xFF03},
      {2 * 0x13 + 1, 2, 0xFFFF},
      {2 * 0x13, 4, 0xFF0BFF03},
      {memory + 2 * 0x8010, 1, 0x5A},
      {memory + 2 * 0x8010 + 1, 1, 0},
      {memory + 2 * 0x8010, 2, 0x5A},
      {memory + 2 * 0x8010, 4, 0xA5005A},
      {0x3FFFE, 2, 0},  // memory 0xFFFF: RAM's last byte
      {0, 0, 0},
  };
  for (const auto& k : reads) {
    // Starts from a value no case expects, so a read that returns true without setting its result
    // is noticed, even for size 0.
    uint64_t v = 1234;
    EXPECT_TRUE(m.window_read(0x1000000 + k.offset, k.offset, k.size, v)) << k.offset;
    EXPECT_EQ(v, k.value) << std::hex << k.offset << " size " << k.size;
  }
  // Writes: only the low byte of each halfword, odd offsets ignored.
  EXPECT_TRUE(m.window_write(0, memory + 2 * 0x8020, 4, 0x12AB34CD));
  // Of 0x12AB34CD, bytes 0 and 2 land in neighbouring RAM cells, CD and AB; 34 and 12 fall on odd
  // offsets and are lost.
  EXPECT_EQ(c.ram[0x20], 0xCD);
  EXPECT_EQ(c.ram[0x21], 0xAB);
  EXPECT_TRUE(m.window_write(0, memory + 2 * 0x8022, 2, 0x7766));
  EXPECT_EQ(c.ram[0x22], 0x66);
  EXPECT_TRUE(m.window_write(0, memory + 2 * 0x8023 + 1, 1, 0x44));
  EXPECT_EQ(c.ram[0x23], 0);
  EXPECT_TRUE(m.window_write(0, 2 * 0x30, 2, 0x1F));  // a port: the interrupt mask
  EXPECT_EQ(m.interrupt_mask, 0x1F);
}

// An access is refused when it starts at or runs past 0x40000, as 4 bytes at 0x3FFFE do, and when
// it is 8 bytes wide, even at a valid offset. A refused read still sets its result to 0. Messages
// carry the bus address, the first argument, not the offset.
TEST(Mie, WindowRefusals) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  std::vector<std::string> refused;
  m.refuse = [&refused](const char* text) { refused.push_back(text); };
  uint64_t v = 99;
  EXPECT_FALSE(m.window_read(0x01820000, 0x40000, 2, v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(m.window_read(0x0181FFFE, 0x3FFFE, 4, v));
  EXPECT_FALSE(m.window_read(0x01800010, 0x10, 8, v));
  EXPECT_FALSE(m.window_write(0x01800010, 0x10, 8, 0x123456789A));
  EXPECT_FALSE(m.window_write(0x01820000, 0x40000, 1, 0xAB));
  ASSERT_EQ(refused.size(), 5u);
  EXPECT_EQ(refused[0], "MIE unhandled R16 01820000");
  EXPECT_EQ(refused[1], "MIE unhandled R32 0181FFFE");
  EXPECT_EQ(refused[2], "MIE unhandled R64 01800010");
  EXPECT_EQ(refused[3], "MIE unhandled W64 01800010 = 123456789A");
  EXPECT_EQ(refused[4], "MIE unhandled W8 01820000 = AB");

  // Without a receiver they are told once on the report file.
  m.refuse = nullptr;
  FILE* report = tmpfile();
  m.report_file = report;
  EXPECT_FALSE(m.window_read(0x01234560, 0x40010, 1, v));
  EXPECT_FALSE(m.window_read(0x01234560, 0x40010, 1, v));
  EXPECT_EQ(contents(report), "MIE unhandled R8 01234560\n");
  fclose(report);
}

TEST(Mie, WindowPortReadTakesTheReceivedByte) {
  // The Z80 stores what port 0x10 gives: IN A,(0x10); LD (0x8000),A; HALT.
  Chip c(Bytes{0xDB, 0x10, 0x32, 0x00, 0x80, 0x76});
  // Any value but 0 will do: the 0 found later must then have been stored by the program, which
  // read the ring after the window had emptied it.
  c.ram[0] = 0x77;
  Mie& m = *c.mie;
  m.receive_byte(0x42);
  FILE* trace = tmpfile();
  m.host_trace = trace;
  uint64_t v = 0;
  ASSERT_TRUE(m.window_read(0, 2 * 0x10, 2, v));
  EXPECT_EQ(v, 0xFF42u);
  EXPECT_EQ(m.rx_count, 0u);
  c.run_to_halt();
  EXPECT_EQ(c.at(0x8000), 0);
  ASSERT_TRUE(m.window_write(0, 0x20000 + 2 * 0x8001, 1, 0x3C));
  // Only the window's accesses appear in this trace; the Z80's own IN and store leave no line.
  EXPECT_EQ(contents(trace), "host 0000 i 0010 1 42\nhost 0000 w 8001 1 3c\n");
  fclose(trace);
}

// Two traced instructions give five lines, because each memory access has its own: three fetches
// and the data read for LD A at 2, then one fetch for the NOP at 5. After the count the trace
// pointer is cleared, so the NOP at 6 and the HALT are not written.
TEST(Mie, TraceStartsAtItsPcAndStopsAfterItsCount) {
  // NOP; NOP; LD A,(0x8000); NOP; NOP; HALT
  Chip c(Bytes{0x00, 0x00, 0x3A, 0x00, 0x80, 0x00, 0x00, 0x76});
  FILE* trace = tmpfile();
  Mie& m = *c.mie;
  m.trace_file = trace;
  m.trace_start = 0x0002;
  m.trace_steps = 2;
  m.trace_pending = true;
  c.run_to_halt();
  EXPECT_EQ(contents(trace),
            "z80 0002 r 0002 1 3a\nz80 0002 r 0003 1 00\nz80 0002 r 0004 1 80\nz80 0002 r 8000 1 00\n"
            "z80 0005 r 0005 1 00\n");
  EXPECT_EQ(m.z80.trace, nullptr);
  EXPECT_EQ(m.skipped_cycles, 0u);
  fclose(trace);
}

struct NoInputs final : JvsInputs {
  uint8_t poll_system() override { return 0; }
  uint16_t player_switches(uint32_t) override { return 0; }
  uint16_t analog(uint32_t) override { return 0x8000; }
};

// Without a device the port reads 0x8D; a device clears bit 0, and an addressed one also sets bit
// 1. A line board takes precedence over the bus: once it is attached the reading falls back to
// 0x8C, though the bus device is still addressed.
TEST(Mie, SenseFromTheLineOrTheBus) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  JvsBus bus;
  m.jvs_bus = &bus;
  EXPECT_EQ(m.in(0x91), 0x8D) << "a bus with an empty chain";
  NoInputs inputs;
  Io837_13551Imitation board(&inputs);
  bus.append_device(board);
  EXPECT_EQ(m.in(0x91), 0x8C) << "its device not addressed yet";
  board.address = 1;
  EXPECT_EQ(m.in(0x91), 0x8E);
  LineProbe line;
  m.line_board = &line;
  EXPECT_EQ(m.in(0x91), 0x8C) << "the line's sense, clear";
  m.sense = true;
  EXPECT_EQ(m.in(0x91), 0x8E);
}

// The falling edge of bit 0 on port 0x90 discards the reply, and this must work with no bus
// attached. The host is given both writes, whatever the edge.
TEST(Mie, FrameEndWithoutBusClearsTheReply) {
  Chip c(Bytes{});
  Mie& m = *c.mie;
  m.reply_length = 5;
  m.reply_index = 2;
  m.reply_wait = 7;
  m.out(0x90, 0x01);
  EXPECT_EQ(m.reply_length, 5u);  // a rising edge leaves the reply
  m.out(0x90, 0x00);
  EXPECT_EQ(m.reply_length, 0u);
  EXPECT_EQ(m.reply_index, 0u);
  EXPECT_EQ(m.reply_wait, 0u);
  EXPECT_EQ(c.host.jvs_control, (Bytes{0x01, 0x00}));
}

// Stopping the Z80 takes both conditions, held and mask bit 6. The first run ends on PC 1 because
// 100 cycles are six loops of 16 and one INC A; a slice of 96 would end on PC 0 and fail the
// check.
TEST(Mie, HeldWithBitSixStopsTheZ80ButNotTheSerialPort) {
  // loop: INC A; JR loop
  Chip c(Bytes{0x3C, 0x18, 0xFD});
  Mie& m = *c.mie;
  m.held = true;
  m.run(100);
  EXPECT_NE(m.z80.PC, 0);  // mask bit 6 clear: it runs
  const uint16_t pc = m.z80.PC;
  const uint8_t a = m.z80.A;
  m.interrupt_mask = 0x40;
  m.out(0x10, 0x55);
  // The full count is returned although no instruction ran, so a caller that adds up the cycles,
  // as Chip::run_to_halt does, still moves forward.
  EXPECT_EQ(m.run(1000), 1000u);
  EXPECT_EQ(m.z80.PC, pc);
  EXPECT_EQ(m.z80.A, a);
  EXPECT_EQ(m.in(0x15), 0x60);  // the byte left regardless
}

}  // namespace
}  // namespace vesk
