// z80_speed: how fast the Z80 core runs, as emulated MHz and as a multiple
// of the MIE's 16 MHz clock. One function per measurement; all figures come
// from one run.
//
//   z80_speed [KERNEL]
//
// KERNEL is the assembled kernel (default: the build's bench/z80-kernel.bin).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "cpu/z80.h"
#include "io/drive_838_13366.h"
#include "io/io_837_13551.h"
#include "io/io_837_13741.h"
#include "io/mie_board.h"

namespace vesk {
namespace {

constexpr double mie_clock_mhz = 16.0;

// Flat RAM; the status port reads "byte waiting" every fourth time.
class BenchBus final : public Z80Bus {
 public:
  uint8_t memory[65536] = {};
  unsigned polls = 0;
  uint8_t read(uint16_t address) override { return memory[address]; }
  void write(uint16_t address, uint8_t value) override { memory[address] = value; }
  uint8_t in(uint16_t) override { return (++polls & 3) == 0 ? 1 : 0; }
  void out(uint16_t, uint8_t) override {}
  uint8_t acknowledge() override { return 0xFF; }
};

struct Figure {
  uint64_t t_states;
  double seconds;
  unsigned passes;  // trips round the kernel's loop (its counter, the last word)
  double mhz() const { return t_states / seconds / 1e6; }
};

// The bare core on the kernel: best of three runs of 10 emulated MIE seconds.
Figure measure_core(const std::vector<uint8_t>& kernel) {
  Figure best{0, 0, 0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto bus = std::make_unique<BenchBus>();
    std::memcpy(bus->memory, kernel.data(), std::min(kernel.size(), sizeof bus->memory));
    uint32_t seed = 12345;
    for (unsigned i = 0; i < 256; ++i) {
      seed = seed * 1103515245 + 12345;
      bus->memory[0x8000 + i] = static_cast<uint8_t>(seed >> 16);
    }
    Z80 z80(bus.get());
    const uint64_t target = 160'000'000;
    uint64_t t = 0;
    auto start = std::chrono::steady_clock::now();
    while (t < target) t += z80.step();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t counter = kernel.size() - 2;
    unsigned passes = bus->memory[counter] | bus->memory[counter + 1] << 8;
    if (best.seconds == 0 || seconds < best.seconds) best = {t, seconds, passes};
  }
  return best;
}

// The MIE as the Hikaru's frame loop runs it (a slice a line: 6305 master
// cycles at 200 MHz, 504 MIE cycles) on a MIE-like program that waits on the
// UART and in delay loops between bursts of work, with the imitated I/O
// board answering its frames: 10 emulated seconds, loop watch on or off.
Figure measure_mie_once(const std::vector<uint8_t>& program, bool turns, uint64_t& skipped) {
  std::vector<uint8_t> ram(32768, 0);
  auto board = std::make_unique<MieBoard>(200000000, program, ram.data(), static_cast<uint32_t>(ram.size()));
  board->imitation = make_jvs_imitation("837-13551", board.get());
  board->jvs_bus.append_device(*board->imitation);
  board->mie.jvs_bus = &board->jvs_bus;
  board->mie.turns = turns;
  const uint64_t target = 160'000'000;
  auto start = std::chrono::steady_clock::now();
  while (board->cycles < target) board->run_master(6305);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  skipped = board->mie.skipped_cycles;
  return {board->cycles, seconds, static_cast<unsigned>(ram[2] | ram[3] << 8)};
}

// Best of three.
Figure measure_mie(const std::vector<uint8_t>& program, bool turns, uint64_t& skipped) {
  Figure best{0, 0, 0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    Figure f = measure_mie_once(program, turns, skipped);
    if (best.seconds == 0 || f.seconds < best.seconds) best = f;
  }
  return best;
}

// The main MIE's view of the 837-13741, timing the board's own runs.
class TimedLine final : public IoLineBoard {
 public:
  explicit TimedLine(IoLineBoard& board) : board(board) {}
  void receive(uint8_t value, uint64_t time) override { board.receive(value, time); }
  void reset() override { board.reset(); }
  void add_coin(uint32_t slot) override { board.add_coin(slot); }
  void run(uint64_t until) override {
    auto start = std::chrono::steady_clock::now();
    board.run(until);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  uint64_t now() override { return board.now(); }
  void set_mie_time(uint64_t time) override { board.set_mie_time(time); }
  uint64_t next_byte_time() override { return board.next_byte_time(); }
  void deliver_bytes(Mie& mie, uint64_t time) override { board.deliver_bytes(mie, time); }
  std::span<const uint8_t> outputs() override { return board.outputs(); }
  IoLineBoard& board;
  double seconds = 0;
};

struct IoFigure {
  Figure board;  // the 837-13741's cycles in the time of its own runs
  Figure pair;   // both MIEs' cycles in the time of the whole run
  double board_skipped, main_skipped;  // fractions of the cycles passed over
};

// The 837-13741 running the tests' I/O board program, polled by the tests'
// JVS master on the main MIE (a request every 100,000 cycles or so), sliced
// as the Hikaru's frame loop slices the MIE: 10 emulated seconds, both MIEs'
// loop watches on or off.
IoFigure measure_io_13741_once(const std::vector<uint8_t>& master, const std::vector<uint8_t>& io_rom, bool turns) {
  std::vector<uint8_t> ram(32768, 0);
  auto board = std::make_unique<MieBoard>(200000000, master, ram.data(), static_cast<uint32_t>(ram.size()));
  board->imitation = make_jvs_imitation("837-13741", board.get());
  board->io_13741 = std::make_unique<Io837_13741>(board.get(), io_rom);
  TimedLine line(*board->io_13741);
  board->line_board = &line;
  board->mie.line_board = &line;
  board->mie.turns = turns;
  board->io_13741->mie.turns = turns;
  const uint64_t target = 160'000'000;
  auto start = std::chrono::steady_clock::now();
  while (board->cycles < target) board->run_master(6305);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Io837_13741& io = *board->io_13741;
  const unsigned frames = ram[6] | ram[7] << 8;
  IoFigure f;
  f.board = {io.cycles, line.seconds, frames};
  f.pair = {io.cycles + board->cycles, seconds, frames};
  f.board_skipped = static_cast<double>(io.mie.skipped_cycles) / static_cast<double>(io.cycles);
  f.main_skipped = static_cast<double>(board->mie.skipped_cycles) / static_cast<double>(board->cycles);
  board->line_board = nullptr;
  board->mie.line_board = nullptr;
  return f;
}

// Best of three.
IoFigure measure_io_13741(const std::vector<uint8_t>& master, const std::vector<uint8_t>& io_rom, bool turns) {
  IoFigure best{};
  for (int attempt = 0; attempt < 3; ++attempt) {
    IoFigure f = measure_io_13741_once(master, io_rom, turns);
    if (best.pair.seconds == 0 || f.pair.seconds < best.pair.seconds) best = f;
  }
  return best;
}

// The drive board running the tests' drive program (a timer NMI every 2 ms,
// a command and the wheel taken at each, waiting between them), sliced as the
// Hikaru's frame loop slices it, its command and wheel set before each slice:
// 10 emulated seconds, idle-loop skipping on or off.
Figure measure_drive_once(const std::vector<uint8_t>& program, bool turns, uint64_t& skipped) {
  auto drive = std::make_unique<Drive838_13366>(program);
  drive->turns = turns;
  const uint8_t outputs[4] = {0x00, 0x5A, 0x00, 0x00};
  const uint64_t target = 80'000'000;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t slice = 0; drive->state.cycles < target; ++slice) {
    drive->set_inputs(outputs, 9, static_cast<uint16_t>(slice * 7));
    drive->run_master(6305, 200000000);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  skipped = drive->skipped_time;
  const unsigned nmis = drive->state.ram[2] | drive->state.ram[3] << 8;
  return {drive->state.cycles, seconds, nmis};
}

// Best of three.
Figure measure_drive(const std::vector<uint8_t>& program, bool turns, uint64_t& skipped) {
  Figure best{0, 0, 0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    Figure f = measure_drive_once(program, turns, skipped);
    if (best.seconds == 0 || f.seconds < best.seconds) best = f;
  }
  return best;
}

// The 837-13551 running the tests' TLCS-90 I/O board program, polled by the
// tests' JVS master on the main MIE, sliced as the Hikaru's frame loop slices
// the MIE: 10 emulated seconds, the loop watches on or off.
struct Io13551Figure {
  Figure board;     // the chip's states in the time of its own runs
  double seconds;   // the whole run, both chips
  double skipped;   // fraction of the chip's states passed over
};

Io13551Figure measure_io_13551_once(const std::vector<uint8_t>& master, const std::vector<uint8_t>& io_rom,
                                    bool turns) {
  std::vector<uint8_t> ram(32768, 0);
  auto board = std::make_unique<MieBoard>(200000000, master, ram.data(), static_cast<uint32_t>(ram.size()));
  board->imitation = make_jvs_imitation("837-13551", board.get());
  std::vector<uint8_t> rom = io_rom;
  rom.resize(Io837_13551::rom_size, 0xFF);
  board->io_13551 = std::make_unique<Io837_13551>(board.get(), rom);
  TimedLine line(*board->io_13551);
  board->line_board = &line;
  board->mie.line_board = &line;
  board->mie.turns = turns;
  board->io_13551->chip.turns = turns;
  const uint64_t target = 160'000'000;
  auto start = std::chrono::steady_clock::now();
  while (board->cycles < target) board->run_master(6305);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Tmp90ph44& chip = board->io_13551->chip;
  const unsigned frames = ram[6] | ram[7] << 8;
  Io13551Figure f;
  f.board = {chip.states, line.seconds, frames};
  f.seconds = seconds;
  f.skipped = static_cast<double>(chip.skipped_states) / static_cast<double>(chip.states);
  board->line_board = nullptr;
  board->mie.line_board = nullptr;
  return f;
}

// Best of three.
Io13551Figure measure_io_13551(const std::vector<uint8_t>& master, const std::vector<uint8_t>& io_rom, bool turns) {
  Io13551Figure best{};
  for (int attempt = 0; attempt < 3; ++attempt) {
    Io13551Figure f = measure_io_13551_once(master, io_rom, turns);
    if (best.seconds == 0 || f.seconds < best.seconds) best = f;
  }
  return best;
}

std::vector<uint8_t> read_program(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : VESK_Z80_KERNEL;
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> kernel((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (kernel.empty()) {
    std::fprintf(stderr, "z80_speed: cannot read %s\n", path);
    return 1;
  }
  vesk::Figure core = vesk::measure_core(kernel);
  std::printf("z80 core, kernel: %.1f emulated MHz = %.1f x the MIE's %.0f MHz (%llu T-states in %.3f s, %u passes)\n",
              core.mhz(), core.mhz() / vesk::mie_clock_mhz, vesk::mie_clock_mhz,
              static_cast<unsigned long long>(core.t_states), core.seconds, core.passes);

  std::ifstream idle_file(VESK_MIE_IDLE, std::ios::binary);
  std::vector<uint8_t> idle((std::istreambuf_iterator<char>(idle_file)), std::istreambuf_iterator<char>());
  if (idle.empty()) {
    std::fprintf(stderr, "z80_speed: cannot read %s\n", VESK_MIE_IDLE);
    return 1;
  }
  for (bool turns : {false, true}) {
    uint64_t skipped = 0;
    vesk::Figure mie = vesk::measure_mie(idle, turns, skipped);
    std::printf("mie, idle program, loop watch %s: %.1f emulated MHz = %.1f x the MIE's %.0f MHz "
                "(%.1f%% of the cycles passed over, %u passes)\n",
                turns ? "on " : "off", mie.mhz(), mie.mhz() / vesk::mie_clock_mhz, vesk::mie_clock_mhz,
                100.0 * static_cast<double>(skipped) / static_cast<double>(mie.t_states), mie.passes);
  }

  const std::vector<uint8_t> io_rom = vesk::read_program(VESK_IO_13741_PROGRAM);
  const std::vector<uint8_t> poll_master = vesk::read_program(VESK_JVS_POLL_MASTER);
  if (io_rom.empty() || poll_master.empty()) {
    std::fprintf(stderr, "z80_speed: cannot read %s or %s\n", VESK_IO_13741_PROGRAM, VESK_JVS_POLL_MASTER);
    return 1;
  }
  for (bool turns : {false, true}) {
    vesk::IoFigure f = vesk::measure_io_13741(poll_master, io_rom, turns);
    std::printf("837-13741 from its program, loop watch %s: %.1f emulated MHz = %.1f x its %.0f MHz in its own runs "
                "(%.1f%% of its cycles passed over); with the main MIE %.1f MHz for both (%.1f%% of the main MIE's "
                "passed over, %u frames answered)\n",
                turns ? "on " : "off", f.board.mhz(), f.board.mhz() / vesk::mie_clock_mhz, vesk::mie_clock_mhz,
                100.0 * f.board_skipped, f.pair.mhz(), 100.0 * f.main_skipped, f.board.passes);
  }

#ifdef VESK_IO_13551_PROGRAM
  const std::vector<uint8_t> io_13551_rom = vesk::read_program(VESK_IO_13551_PROGRAM);
  if (io_13551_rom.empty()) {
    std::fprintf(stderr, "z80_speed: cannot read %s\n", VESK_IO_13551_PROGRAM);
    return 1;
  }
  double io_13551_off = 0;
  for (bool turns : {false, true}) {
    vesk::Io13551Figure f = vesk::measure_io_13551(poll_master, io_13551_rom, turns);
    constexpr double chip_mhz = 7.3728;
    if (!turns) io_13551_off = f.board.mhz();
    std::printf("837-13551 from its program, idle skipping %s: %.1f emulated MHz = %.1f x its %.4f MHz in its own "
                "runs (%.1f%% of its states passed over); %.3f s for 10 emulated seconds with the main MIE "
                "(%u frames answered)",
                turns ? "on " : "off", f.board.mhz(), f.board.mhz() / chip_mhz, chip_mhz, 100.0 * f.skipped,
                f.seconds, f.board.passes);
    if (turns) std::printf("; %.1f x the speed with it off", f.board.mhz() / io_13551_off);
    std::printf("\n");
  }
#endif

  const std::vector<uint8_t> drive_program = vesk::read_program(VESK_DRIVE_PROGRAM);
  if (drive_program.empty()) {
    std::fprintf(stderr, "z80_speed: cannot read %s\n", VESK_DRIVE_PROGRAM);
    return 1;
  }
  double drive_off = 0;
  for (bool turns : {false, true}) {
    uint64_t skipped = 0;
    vesk::Figure f = vesk::measure_drive(drive_program, turns, skipped);
    constexpr double drive_mhz = vesk::Drive838_13366::clock / 1e6;
    if (!turns) drive_off = f.mhz();
    std::printf("drive board 838-13366, test program, idle skipping %s: %.1f emulated MHz = %.1f x its %.0f MHz "
                "(%.1f%% of the cycles passed over, %u NMIs)",
                turns ? "on " : "off", f.mhz(), f.mhz() / drive_mhz, drive_mhz,
                100.0 * static_cast<double>(skipped) / static_cast<double>(f.t_states), f.passes);
    if (turns) std::printf("; %.1f x the speed with it off", f.mhz() / drive_off);
    std::printf("\n");
  }
  return 0;
}
