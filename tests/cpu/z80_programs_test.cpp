// Small Z80 programs assembled by z80asm, run on a tiny bus until they write
// port 0FFh; their results in RAM are checked against what the programs
// compute by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cpu/z80.h"

namespace {

// Port 10h raises /INT with the byte written as the acknowledge byte; port
// 11h the NMI; port 12h /INT after that many steps; port 0FFh stops.
class ProgramBus : public vesk::Z80Bus {
public:
  // Set by run_program once both objects exist, because the CPU is constructed with the bus and
  // the bus needs the CPU to raise its interrupt lines. It must be in place before the first step.
  vesk::Z80* cpu = nullptr;
  uint8_t memory[65536] = {};
  uint8_t acknowledge_byte = 0xFF;
  // Counted down after each step, beginning with the OUT that set it, so a value of 1 raises /INT
  // right after that OUT. Zero means that no request is waiting.
  unsigned int_countdown = 0;
  bool done = false;

  uint8_t read(uint16_t address) override { return memory[address]; }
  void write(uint16_t address, uint8_t value) override { memory[address] = value; }
  uint8_t in(uint16_t) override { return 0xFF; }
  void out(uint16_t port, uint8_t value) override {
    switch (port & 0xFF) {
      case 0x10: cpu->int_line = true; acknowledge_byte = value; break;
      case 0x11: cpu->nmi_pending = true; break;
      case 0x12: int_countdown = value; break;
      case 0xFF: done = true; break;
      default: break;
    }
  }
  // Drops /INT as the CPU accepts it, so one request leads to one handler entry and is not taken
  // again when the handler enables interrupts.
  uint8_t acknowledge() override {
    cpu->int_line = false;
    return acknowledge_byte;
  }
};

// The bus comes first because the CPU is initialised with its address; members are built in this
// order and destroyed in reverse.
struct Run {
  std::unique_ptr<ProgramBus> bus = std::make_unique<ProgramBus>();
  vesk::Z80 z80{bus.get()};
  unsigned steps = 0;
  uint64_t t_states = 0;
};

std::unique_ptr<Run> run_program(const char* name) {
  auto run = std::make_unique<Run>();
  std::ifstream file(std::string(Z80_PROGRAMS) + "/" + name + ".bin", std::ios::binary);
  std::vector<char> code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(code.empty()) << name;
  std::memcpy(run->bus->memory, code.data(), std::min(code.size(), sizeof run->bus->memory));
  run->bus->cpu = &run->z80;
  // The step limit ends a program that never reaches its final OUT, for example one stuck in a
  // HALT; the check of done below then reports it by name.
  while (!run->bus->done && run->steps < 100000) {
    run->t_states += run->z80.step();
    ++run->steps;
    if (run->bus->int_countdown != 0 && --run->bus->int_countdown == 0) {
      run->bus->acknowledge_byte = 0xFF;
      run->z80.int_line = true;
    }
  }
  EXPECT_TRUE(run->bus->done) << name << " did not finish";
  return run;
}

TEST(Z80Programs, InterruptModesEiDelayHaltAndNmi) {
  auto run = run_program("interrupts");
  const uint8_t* r = run->bus->memory + 0x8000;
  // The checks do not stop at the first failure, so the counters of one run can be read together.
  EXPECT_EQ(r[8], 0xAA) << "the instruction after EI runs before the handler";
  EXPECT_EQ(r[1], 2) << "IM 1 entries (one of them ending the HALT)";
  EXPECT_EQ(r[2], 2) << "NMI entries";
  EXPECT_EQ(r[4], 0xC3) << "execution resumed past the HALT";
  EXPECT_EQ(r[5], 2) << "IM 2 entries through the odd vector byte";
  EXPECT_EQ(r[6], 2) << "no IM 2 entry after DI";
  EXPECT_EQ(r[9], 1) << "LD A,I in the first NMI saw IFF2 set";
  EXPECT_EQ(r[10], 2) << "LD A,I in the second NMI saw IFF2 clear";
  EXPECT_TRUE(run->z80.int_line) << "the last request stays pending";
  EXPECT_FALSE(run->z80.iff1);
}

TEST(Z80Programs, BlockMovesBcdAndLoops) {
  auto run = run_program("blocks");
  const uint8_t* r = run->bus->memory + 0x8000;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), 8), "HIHIKARU");
  EXPECT_EQ(r[0x10], 1);
  EXPECT_EQ(r[0x11], 0);
  // A 16-bit result stored low byte first: 0x05 at offset 0x12 and 0x01 at 0x13 make 0x0105.
  EXPECT_EQ(r[0x12] | r[0x13] << 8, 0x0105);
  EXPECT_EQ(r[0x14], 0x12);
  EXPECT_EQ(r[0x15], 0x69);
  EXPECT_EQ(r[0x16], 55);
  EXPECT_EQ(r[0x17], 0x1F);
  EXPECT_EQ(r[0x18], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 0x20), 6), "IJLBSV");
}

}  // namespace
