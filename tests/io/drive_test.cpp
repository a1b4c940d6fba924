// The drive board 838-13366: its map and ports, the timer's NMI period, the
// A/D converter, the motor byte, the command from the cabinet outputs, and
// its run with idle-loop skipping on and off, compared at every run boundary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "games/game.h"
#include "io/drive_838_13366.h"
#include "io/mie_board.h"
#include "mie_board_test_util.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;
using test::EnvScope;

// Loads a test program for the drive board. A missing file fails the test through the check below
// but still returns a full image of 0xFF, so the caller runs on and may report more failures. The
// resize pads a short file and cuts a long one to rom_size.
Bytes program(const std::string& name) {
  const std::string path = std::string(DRIVE_PROGRAMS) + "/" + name + ".bin";
  Bytes bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    // An int, not a byte: fgetc returns EOF outside the range 0 to 255, so a 0xFF in the program
    // does not end the read early.
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
  }
  // This must come before the resize, after which the vector is never empty. EXPECT rather than
  // ASSERT, because ASSERT can only be used in a function returning void.
  EXPECT_FALSE(bytes.empty()) << path;
  bytes.resize(Drive838_13366::rom_size, 0xFF);
  return bytes;
}

// The RAM addresses of drive_main.asm.
constexpr uint16_t ticks_at = 0xE002, command_at = 0xE004, wheel_at = 0xE005, passes_at = 0xE006;

// Reads a 16-bit counter of the running program, low byte first as the Z80 stores it. The address
// is the CPU's and must lie in 0xE000 to 0xFFFE: 0xE002 reads ram[2] and ram[3].
uint16_t word(const Drive838_13366& d, uint16_t address) {
  return static_cast<uint16_t>(d.state.ram[address - 0xE000] | d.state.ram[address - 0xE000 + 1] << 8);
}

// Everything a state keeps, registers included.
void expect_same(Drive838_13366& a, Drive838_13366& b) {
  // Registers, cycles and timer are compared on their own first so that a failure names what
  // differs; the memcmp then covers the rest of the block. An ASSERT leaves only this function, so
  // a loop that must stop at the first difference wraps the call in ASSERT_NO_FATAL_FAILURE.
  Drive838_13366::Block x, y;
  a.save_block(x);
  b.save_block(y);
  ASSERT_EQ(x.registers, y.registers) << "pc " << x.registers.PC << " / " << y.registers.PC;
  ASSERT_EQ(x.cycles, y.cycles);
  ASSERT_EQ(x.timer_due, y.timer_due);
  ASSERT_EQ(memcmp(&x, &y, sizeof x), 0);
}

TEST(DriveBoard, BuiltAsAtPowerOn) {
  Bytes rom = {0x12, 0x34};
  Drive838_13366 d(rom);
  EXPECT_EQ(d.program[0], 0x12);
  // The image given is two bytes long; what lies beyond it reads as 0xFF.
  EXPECT_EQ(d.program[2], 0xFF);
  EXPECT_EQ(d.z80.A, 0xFF);
  EXPECT_EQ(d.z80.F, 0xFF);
  EXPECT_EQ(d.z80.SP, 0xFFFF);
  EXPECT_EQ(d.z80.IX[0], 0xFF);
  EXPECT_EQ(d.z80.IY[1], 0xFF);
  EXPECT_EQ(d.z80.PC, 0);
  EXPECT_EQ(d.z80.B, 0);
  EXPECT_EQ(d.state.command, 0xFF);
  EXPECT_EQ(d.state.switch_flags, 0xFF);
  EXPECT_EQ(d.state.port_2a, 0xFF);
  EXPECT_EQ(d.state.port_2d, 0xFF);
  EXPECT_EQ(d.state.port_2e, 0xFF);
  EXPECT_EQ(d.state.motor, 0x80);
  EXPECT_EQ(d.adc_input, 0x80);
  // The motor byte's centre is 0x80, so the power-on value gives no force.
  EXPECT_EQ(d.wheel_force(), 0);
}

// The map splits at 0xE000: the program below it, where writes change nothing, and 8 KB of RAM
// from there to 0xFFFF. Both ends of the RAM are checked through the bus and in the array, so an
// offset error at either end shows.
TEST(DriveBoard, MapAndPorts) {
  Drive838_13366 d(Bytes{0xAB});
  EXPECT_EQ(d.read(0x0000), 0xAB);
  EXPECT_EQ(d.read(0xDFFF), 0xFF);
  d.write(0x1000, 0x55);  // the EPROM
  EXPECT_EQ(d.read(0x1000), 0xFF);
  d.write(0xE000, 0x11);
  d.write(0xFFFF, 0x22);
  EXPECT_EQ(d.read(0xE000), 0x11);
  EXPECT_EQ(d.read(0xFFFF), 0x22);
  EXPECT_EQ(d.state.ram[0], 0x11);
  EXPECT_EQ(d.state.ram[8191], 0x22);
  d.state.command = 0x5A;
  // 0x1228 reaches port 0x28, the command. A Z80 puts more than the port number on the address bus
  // during IN and OUT, so the upper byte has to be ignored.
  EXPECT_EQ(d.in(0x1228), 0x5A);  // the low 8 bits choose
  EXPECT_EQ(d.in(0x2C), 0);
  EXPECT_EQ(d.in(0x2B), 0xFF);
  EXPECT_EQ(d.in(0x10), 0xFF);
  d.out(0x29, 0x3C);
  EXPECT_EQ(d.state.switch_flags, 0x3C);
  d.out(0x2D, 0x44);
  EXPECT_EQ(d.state.port_2d, 0x44);
  EXPECT_EQ(d.acknowledge(), 0xFF);
}

// Channel 0 divides the clock and channel 1 counts its pulses, so the period is prescaler x
// constant 0 x constant 1. In the control words bit 5 picks 256 over 16, bit 6 counter mode, and
// bit 2 says that the next value is the constant: 0x87, 100 and 0xC7, 10 give 16 x 100 x 10 =
// 16,000 cycles.
TEST(DriveBoard, TimerPeriodFromItsSettings) {
  struct Case {
    const char* name;
    Bytes channel0, channel1;
    uint64_t period;  // 0: no pulses
  };
  const Case cases[] = {
      {"16 x 100 x 10", {0x87, 100}, {0xC7, 10}, 16000},
      {"256 x 3 x 7", {0xA7, 3}, {0xC7, 7}, 256 * 3 * 7},
      {"constants of 0 count 256", {0xA7, 0}, {0xC7, 0}, 256ull * 256 * 256},
      {"channel 1 in timer mode", {0x87, 100}, {0x87, 10}, 0},
      {"channel 0 in counter mode", {0xC7, 100}, {0xC7, 10}, 0},
      {"channel 1 without its constant", {0x87, 100}, {0xC3}, 0},
      {"a value with bit 0 clear is no control word", {0x87, 100, 0x02}, {0xC7, 10}, 16000},
      {"channel 0 reset (bit 1) loses its constant", {0x87, 100, 0x83}, {0xC7, 10}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive838_13366 d(Bytes{});
    // A start other than 0 shows that the due time counts from the present cycle: the first case
    // expects 17,000. A timer_due of 0 means that no pulse is coming.
    d.state.cycles = 1000;
    for (uint8_t v : c.channel0) d.out(0x10, v);
    for (uint8_t v : c.channel1) d.out(0x11, v);
    EXPECT_EQ(d.state.timer_due, c.period ? 1000 + c.period : 0);
  }
}

TEST(DriveBoard, AdcShiftsOutItsByte) {
  Drive838_13366 d(Bytes{});
  // Only the high byte of the wheel value is converted. 0xA5 comes out highest bit first as 1 0 1
  // 0 0 1 0 1, and the ninth read finds the register empty and gives 0.
  d.set_inputs({}, 1, 0xA5FF);
  d.out(0x25, 0);
  Bytes bits;
  for (int i = 0; i < 9; ++i) bits.push_back(d.in(0x24));
  EXPECT_EQ(bits, (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 0}));
  d.out(0x26, 0);  // the reference: 0x80
  bits.clear();
  for (int i = 0; i < 3; ++i) bits.push_back(d.in(0x27));
  EXPECT_EQ(bits, (Bytes{1, 0, 0}));
  // Writing starts a fresh conversion even when the last one was not read out: one read later 7
  // bits are left, though three had already been taken from the conversion before.
  d.out(0x24, 0);
  EXPECT_EQ(d.in(0x25), 0);
  EXPECT_EQ(d.state.adc_bits, 7);
}

// The force is 0x80 minus the motor byte, clamped to 63 either way: 0x70 gives 128 - 112 = 16, and
// the 0x33 left in place gives 128 - 51 = 77, held to 63.
TEST(DriveBoard, MotorByteAndWheelForce) {
  struct Case {
    uint8_t mode, value, motor;
    int force;
  };
  const Case cases[] = {
      {0xFE, 0x40, 0x40, 63},   // 64 clamped
      {0xFE, 0xC0, 0xC0, -63},  // -64 clamped
      {0xFE, 0x70, 0x70, 16},
      {0xFF, 0x40, 0x80, 0},  // off
      {0xF7, 0x40, 0x80, 0},  // bit 3 clear: off
      {0x08, 0x40, 0x33, 63},  // otherwise unchanged (77 clamped)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Drive838_13366 d(Bytes{});
    // A value that is neither 0x80 nor any case's port value, so that a motor byte left alone can
    // be told from one switched off or copied.
    d.state.motor = 0x33;
    // The mode goes first, since the value written to 0x2A is judged by the mode in force. Port
    // 0x2A keeps what was written even where the motor byte does not take it.
    d.out(0x2E, c.mode);
    d.out(0x2A, c.value);
    EXPECT_EQ(d.state.port_2a, c.value);
    EXPECT_EQ(d.state.motor, c.motor);
    EXPECT_EQ(d.wheel_force(), c.force);
  }
}

// The command is the eight outputs from first on, the first of them in bit 0, then inverted.
// Outputs count from 1 and run from the highest bit of each byte down. With first 9 and byte 1 at
// 0x0F, outputs 13-16 are on, which makes 0xF0 and inverted 0x0F. Outputs past the end count as
// off and give 1 bits.
TEST(DriveBoard, CommandFromTheCabinetOutputs) {
  struct Case {
    Bytes outputs;
    uint32_t first;
    uint8_t command;
  };
  const Case cases[] = {
      {{0x00, 0x0F, 0x00, 0x00}, 9, 0x0F},   // outputs 13-16 are bits 4-7
      {{0x80, 0x00, 0x00, 0x00}, 1, 0xFE},   // output 1 is bit 0x80 of byte 0
      {{0x01, 0x80, 0x00, 0x00}, 8, 0xFC},   // outputs 8 and 9
      {{0x00, 0x00, 0x00, 0x01}, 25, 0x7F},  // output 32
      {{0xFF, 0xFF, 0xFF, 0xFF}, 30, 0xF8},  // outputs 33-37 are beyond the bytes
      {{}, 1, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(drive_command(c.outputs, c.first), c.command);
  }
}

// The flags are active low and go in reversed order into bits 7-4 of each player's word, four to a
// player. Those bits are replaced, not merged: 0x0F clears them in a word of all ones and sets
// them in a word of zeros. The other twelve bits stay as they were.
TEST(DriveBoard, SwitchByteFoldedIntoThePlayerWords) {
  CabinetInputs in = {};
  in.switches[0] = 0xFFFF;
  in.switches[1] = 0x0000;
  fold_drive_switches(in, 0x0F);
  EXPECT_EQ(in.switches[0], 0xFF0F);
  EXPECT_EQ(in.switches[1], 0x00F0);
  // Flag 0 is bit 7 of player 1, flag 4 bit 7 of player 2, flag 7 bit 4.
  in.switches[0] = in.switches[1] = 0x0000;
  // ~0x91 leaves flags 0, 4 and 7 clear, that is, active.
  fold_drive_switches(in, static_cast<uint8_t>(~0x91));
  EXPECT_EQ(in.switches[0], 0x0080);
  EXPECT_EQ(in.switches[1], 0x0090);
}

// The program driven by the frame loop: slices of 1/60 s at 8 MHz cut in
// scheduler-sized pieces, inputs set before each.
TEST(DriveBoard, ProgramRunsFromCommandsAndItsTimer) {
  // 2,000 slices of 400 cycles make about 800,000 cycles, or some 50 pulses of 16,000. The bound
  // of 40 below leaves room for the program's start.
  Drive838_13366 d(program("drive_main"));
  const Bytes outputs = {0x00, 0x0F, 0x00, 0x00};  // command 0x0F from outputs 9-16
  std::vector<uint64_t> dues;
  for (int slice = 0; slice < 2000; ++slice) {
    d.set_inputs(outputs, 9, 0x6Cff);
    // run takes an absolute cycle count, not a length, so the slice is added to where the board
    // now stands.
    d.run(d.state.cycles + 400);
    // timer_due is the time of the next pulse, so each new value marks one pulse gone by. A slice
    // is far shorter than the period, so none is missed between two looks.
    if (d.state.timer_due && (dues.empty() || dues.back() != d.state.timer_due)) dues.push_back(d.state.timer_due);
  }
  // Every pulse 16,000 cycles after the last.
  ASSERT_GE(dues.size(), 40u);
  for (size_t i = 1; i < dues.size(); ++i) ASSERT_EQ(dues[i] - dues[i - 1], 16000u) << i;
  // The pulse of the last slice may still wait for its NMI to be taken.
  const uint16_t ticks = word(d, ticks_at);
  // The last due time recorded is still ahead, hence one tick fewer than the recorded values at
  // most.
  EXPECT_LE(ticks, dues.size() - 1);
  EXPECT_GE(ticks, dues.size() - 2);
  EXPECT_GE(word(d, passes_at), ticks - 1);
  EXPECT_EQ(d.state.ram[command_at - 0xE000], 0x0F);
  EXPECT_EQ(d.state.switch_flags, 0x0F);
  EXPECT_EQ(d.state.motor, 0xF0);  // the complement of the command
  // 128 - 0xF0 = -112, clamped.
  EXPECT_EQ(d.wheel_force(), -63);
  EXPECT_EQ(d.state.ram[wheel_at - 0xE000], 0x6C);
  EXPECT_GT(d.skipped_time, 0u);

  // A new command is taken at the next pulse.
  for (int slice = 0; slice < 100; ++slice) {
    // 0x8F adds output 9 to the four before, so the outputs make 0xF1 and the command 0x0E. The
    // 40,000 cycles of this loop span at least two pulses.
    d.set_inputs(Bytes{0x00, 0x8F, 0x00, 0x00}, 9, 0x6Cff);
    d.run(d.state.cycles + 400);
  }
  EXPECT_EQ(d.state.ram[command_at - 0xE000], 0x0E);
  EXPECT_EQ(d.state.motor, 0xF1);
  EXPECT_EQ(d.wheel_force(), -63);
}

// Slices of varying length, as the frame loop's scheduler makes them.
std::vector<uint32_t> slices(size_t count, uint32_t seed) {
  // The seed fixes the sequence, so a failing slice comes back on the next run. The unsigned
  // multiplication wraps by design; the upper bits are used because the low bits of such a
  // generator repeat quickly. Lengths are 1 to 3000.
  std::vector<uint32_t> out;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    out.push_back(1 + (seed >> 16) % 3000);
  }
  return out;
}

// Declared here and defined below, next to the drive_game it builds on.
std::unique_ptr<MieBoard> board_with_drive_program(const char* turns);

// The two drive boards as the builder makes them with VESK_TURNS on and off.
TEST(DriveBoard, SkippingLeavesEveryRunBoundaryAsStepping) {
  // VESK_TURNS is set only while each board is built, so two boards with different settings can
  // live side by side.
  auto board_on = board_with_drive_program("1");
  auto board_off = board_with_drive_program("0");
  ASSERT_TRUE(board_on->drive_board && board_off->drive_board);
  Drive838_13366& on = *board_on->drive_board;
  Drive838_13366& off = *board_off->drive_board;
  ASSERT_TRUE(on.turns);
  ASSERT_FALSE(off.turns);
  uint64_t target = 0;
  uint32_t n = 0;
  for (uint32_t length : slices(3000, 7)) {
    // Both boards get the same absolute target, so they must stop at the same cycle, even when the
    // target falls in the middle of a stretch that one of them skips.
    target += length;
    // Goes up by one every 300 slices, from 0 to 9, so that command and wheel change while the
    // program idles. Shifted by 10 it moves the wheel's high byte, the part converted, in steps of
    // 4.
    const uint8_t changing = static_cast<uint8_t>(n++ / 300);
    const Bytes outputs = {0x00, changing, 0x00, 0x00};
    on.set_inputs(outputs, 9, static_cast<uint16_t>(changing << 10));
    off.set_inputs(outputs, 9, static_cast<uint16_t>(changing << 10));
    on.run(target);
    off.run(target);
    ASSERT_NO_FATAL_FAILURE(expect_same(on, off)) << "slice " << n;
  }
  // Guards against two boards that agree because nothing happens: 3,000 slices of about 1,500
  // cycles hold some 280 pulses.
  EXPECT_GT(word(on, ticks_at), 250);
  EXPECT_EQ(off.skipped_time, 0u);
  // Most of the time is spent waiting, and passed over.
  EXPECT_GT(on.skipped_time, on.state.cycles / 2);
}

// A loop may be passed over only if another trip would change nothing but time. A port read may
// bring something new, R moves with each instruction and a count in RAM differs after each trip,
// so those are stepped. The two write cases mark the limit: eight bytes are still followed, nine
// are not.
TEST(DriveBoard, WhichLoopsArePassedOver) {
  struct Case {
    const char* name;
    uint8_t command;
    bool skipped;
  };
  const Case cases[] = {
      {"a port read", 1, false},      {"LD A,R", 2, false},          {"nine RAM bytes written", 3, false},
      {"a count in RAM", 4, false},   {"a byte put back", 5, true},  {"eight RAM bytes written", 6, true},
      {"HALT between NMIs", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive838_13366 on(program("drive_loops"));
    Drive838_13366 off(program("drive_loops"));
    off.turns = false;
    // The command picks the loop that the program enters. It is put straight into the state, with
    // no set_inputs in the loop to overwrite it.
    on.state.command = off.state.command = c.command;
    uint64_t target = 0;
    for (uint32_t length : slices(200, c.command + 1u)) {
      target += length;
      on.run(target);
      off.run(target);
      ASSERT_NO_FATAL_FAILURE(expect_same(on, off));
    }
    EXPECT_EQ(on.skipped_time > 0, c.skipped);
    if (c.command == 0) {
      EXPECT_GT(word(on, 0xE400), 10);  // the NMIs came
    }
    if (c.command == 4) {
      // The counting loop did run; without this a program stuck elsewhere would also pass as not
      // skipped.
      EXPECT_NE(on.state.ram[0x200], 0);
    }
  }
}

TEST(DriveBoard, ByteWrittenInsideATripHoldsItsValueAtTheLanding) {
  // Trip of the same-value loop: LD A,7 (7) / LD (nn),A (13) / LD A,5 (7) /
  // LD (nn),A (13) / JR (12): 52 T-states; the byte is 7 between the stores.
  Drive838_13366 on(program("drive_loops"));
  Drive838_13366 off(program("drive_loops"));
  off.turns = false;
  on.state.command = off.state.command = 5;
  on.run(2000);
  off.run(2000);
  bool seen_seven = false;
  uint64_t target = 2000;
  for (int i = 0; i < 52; ++i) {
    // 1011 = 19 x 52 + 23, and 23 has no factor in common with 52, so the 52 targets fall on 52
    // different places in the trip. Some of them must then land between the two stores.
    target += 1011;  // 23 more than whole trips: every landing place in turn
    on.run(target);
    off.run(target);
    ASSERT_NO_FATAL_FAILURE(expect_same(on, off));
    seen_seven |= on.state.ram[0x300] == 7;
  }
  EXPECT_TRUE(seen_seven);
  // Of the roughly 54,500 cycles run, most must be skipped, or the values seen would prove only
  // the stepping.
  EXPECT_GT(on.skipped_time, 40000u);
}

TEST(DriveBoard, ResetAndStateBlock) {
  Drive838_13366 d(program("drive_main"));
  d.run(50000);
  Drive838_13366::Block saved;
  d.save_block(saved);
  EXPECT_EQ(saved.registers.PC, d.z80.PC);
  Drive838_13366 other(program("drive_main"));
  other.load_block(saved);
  // Targets are absolute and the cycle count is part of the block, so both boards run the same
  // stretch from 50,000 on. Anything the run depends on but the block leaves out would show as a
  // difference here.
  d.run(90000);
  other.run(90000);
  expect_same(d, other);

  const uint64_t cycles = d.state.cycles;
  // Made non-zero so that the clearing by reset can be seen.
  d.state.ram[5] = 0x77;
  d.reset();
  EXPECT_EQ(d.state.cycles, cycles);  // runs on
  // The target moves up to the present cycle, so reset leaves no time owed. The cycle count itself
  // is kept, as the caller's targets go on from it.
  EXPECT_EQ(d.target, cycles);
  EXPECT_EQ(d.state.ram[5], 0);
  EXPECT_EQ(d.state.timer_due, 0u);
  EXPECT_EQ(d.state.motor, 0x80);
  EXPECT_EQ(d.z80.PC, 0);
  EXPECT_EQ(d.z80.SP, 0xFFFF);
}

TEST(DriveBoard, MasterCyclesBecomeDriveCycles) {
  Drive838_13366 d(program("drive_main"));
  // 6305 master cycles at 200 MHz: 252.2 drive cycles each, the rest carried.
  for (int i = 0; i < 5; ++i) d.run_master(6305, 200000000);
  // Five calls give 5 x 252.2 = 1261 cycles; dropping the fraction at each call would give 1260.
  // The ull matters, since 6305 x 8,000,000 does not fit in 32 bits.
  EXPECT_EQ(d.target, 5 * 6305ull * 8000000 / 200000000);
  EXPECT_EQ(d.remainder, 5 * 6305ull * 8000000 % 200000000);
  // An instruction is never cut short, so the board may stop a little past the target.
  EXPECT_GE(d.state.cycles, d.target);
  EXPECT_LT(d.state.cycles, d.target + 40);  // at most one step beyond
}

// The MIE board's builder --------------------------------------------------

Game drive_game(uint32_t first_output, size_t rom_bytes) {
  // A minimal game for the builder. A first_output of 0 stands for a cabinet without a drive
  // board, and rom_bytes of 0 leaves out the drive_rom section altogether.
  Game g;
  g.name = "test";
  Section mie;
  mie.name = "mie";
  mie.bytes.assign(2048, 0x76);
  g.sections.push_back(std::move(mie));
  g.drive_first_output = first_output;
  if (rom_bytes) {
    Section rom;
    rom.name = "drive_rom";
    rom.bytes.assign(rom_bytes, 0x76);
    g.sections.push_back(std::move(rom));
  }
  return g;
}

std::unique_ptr<MieBoard> board_with_drive_program(const char* turns) {
  // Static because the board is returned: a local buffer would be gone while the board may still
  // hold its pointer. All boards built here share it.
  static std::vector<uint8_t> ram(32768);
  // These scopes keep the tester's own environment from changing the outcome, and must last until
  // the build is done.
  EnvScope card("VESK_CARD", nullptr);
  EnvScope drive("VESK_DRIVE", nullptr);
  EnvScope turns_env("VESK_TURNS", turns);
  // No drive_rom from drive_game, so the assembled program appended below is the only one.
  Game g = drive_game(9, 0);
  Section rom;
  rom.name = "drive_rom";
  rom.bytes = program("drive_main");
  g.sections.push_back(std::move(rom));
  ::testing::internal::CaptureStdout();
  auto b = build_mie_board(g, ram.data(), 32768, 200000000, nullptr, nullptr);
  ::testing::internal::GetCapturedStdout();
  return b;
}

Control analog(uint8_t role, uint8_t channel) {
  Control c;
  c.kind = Control::Kind::Analog;
  c.role = role;
  c.channel = channel;
  return c;
}

// The program runs only if the game has a drive board, a drive_rom of 65,536 bytes is present and
// VESK_DRIVE is not "imitation". Failing the last two, the imitation is reported; without a drive
// board nothing is printed about one.
TEST(DriveBuilder, RunsTheProgramOrSaysItsImitation) {
  EnvScope card("VESK_CARD", nullptr);
  struct Case {
    const char* name;
    uint32_t first;
    size_t rom;
    const char* drive;  // VESK_DRIVE
    bool made;
    const char* line;  // "" for no line
  };
  const Case cases[] = {
      {"a drive board", 1, 65536, nullptr, true, "drive board: its program run (drive_rom)\n"},
      {"VESK_DRIVE=imitation", 1, 65536, "imitation", false, "drive board: its imitation\n"},
      {"another VESK_DRIVE", 1, 65536, "program", true, "drive board: its program run (drive_rom)\n"},
      {"no drive_rom", 25, 0, nullptr, false, "drive board: its imitation\n"},
      {"drive_rom of another size", 1, 32768, nullptr, false, "drive board: its imitation\n"},
      {"no drive board", 0, 65536, nullptr, false, ""},
  };
  std::vector<uint8_t> ram(32768);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvScope drive("VESK_DRIVE", c.drive);
    Game g = drive_game(c.first, c.rom);
    ::testing::internal::CaptureStdout();
    auto b = build_mie_board(g, ram.data(), 32768, 200000000, nullptr, nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(b->drive_board != nullptr, c.made);
    if (*c.line)
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("drive board"), std::string::npos) << out;
    if (b->drive_board) {
      // The first byte is the fill from drive_game, which shows that the section's bytes reached
      // the board.
      EXPECT_EQ(b->drive_board->program[0], 0x76);
    }
  }
}

TEST(DriveBuilder, WheelChannelAndTurns) {
  EnvScope card("VESK_CARD", nullptr);
  EnvScope drive("VESK_DRIVE", nullptr);
  EnvScope turns("VESK_TURNS", "0");
  std::vector<uint8_t> ram(32768);
  // Role 25 is "steer", 26 "accel": the last steering channel wins.
  Game g = drive_game(1, 65536);
  // The accelerator stands between the two steering controls, so neither the first match nor the
  // last analog control of any role would give the right channel by luck.
  g.controls.push_back(analog(25, 2));
  g.controls.push_back(analog(26, 5));
  g.controls.push_back(analog(25, 6));
  ::testing::internal::CaptureStdout();
  auto b = build_mie_board(g, ram.data(), 32768, 200000000, nullptr, nullptr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(b->drive_analog_index, 6);
  ASSERT_TRUE(b->drive_board);
  EXPECT_FALSE(b->drive_board->turns);
  Game none = drive_game(0, 0);
  ::testing::internal::CaptureStdout();
  auto b2 = build_mie_board(none, ram.data(), 32768, 200000000, nullptr, nullptr);
  ::testing::internal::GetCapturedStdout();
  // With no steering control there is no channel, shown as -1 because 0 could be a real one.
  EXPECT_EQ(b2->drive_analog_index, -1);
}

}  // namespace
}  // namespace vesk
