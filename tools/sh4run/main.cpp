// sh4run: one SH-4 on a flat test board, run through decoded blocks and the
// run loop, instruction by instruction with --interpret, or through blocks
// translated to host code with --translate.
// The board has 64 MiB of RAM at physical 0x0C000000 (as on the Hikaru),
// reached through the seven mirrored regions and through the bus; nothing
// else answers. The CPU's
// own timers count and raise their interrupts through its interrupt
// controller in both modes.
//
//   sh4run --load ADDR=FILE ... [--pc ADDR] [--reg NAME=VALUE ...] [--stop ADDR]
//          [--steps N | --cycles N] [--dump-mem ADDR:LEN ...] [--interpret | --translate]
//
// Numbers are hexadecimal with a 0x prefix, else decimal. At the end it prints
// one line NAME=XXXXXXXX per register (R0-R15, SR, GBR, VBR, PR, MACH, MACL,
// FPSCR, FPUL, FR0-FR15, XF0-XF15, PC, T), then "instructions=N cycles=N",
// then each memory dump as lines "ADDRESS: bytes"; the run loop's statistics
// line goes to the standard error stream. The exit status is 0 when the run
// reached the stop address or used up its budget; anything else ends the
// process through fatal.
//
// Through the run loop the stop address is the CPU's watch address, so blocks
// end before it and the board's idle hook sees every arrival there; --steps
// counts instructions run, which skipped loop trips are not.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/services.h"
#include "sh4/sh4_internal.h"

namespace vesk {
namespace {

constexpr uint32_t ram_base = 0x0C000000;
constexpr uint32_t ram_size = 64u << 20;

class FlatBoard final : public Sh4Bus {
 public:
  FlatBoard() : ram(static_cast<uint8_t*>(std::calloc(ram_size, 1))), onchip(Sh4::onchip_image_size) {
    if (!ram) fatal("sh4run: no memory for the RAM");
    cpu = make_sh4_core(this, onchip.data(), onchip.size(), true, true, 5);
    for (uint32_t page = 0; page < ram_size / 4096; page++) {
      uint8_t* host = ram + page * 4096;
      cpu->map_page((ram_base >> 12) + page, host, host);
    }
  }
  ~FlatBoard() override {
    cpu.reset();
    std::free(ram);
  }

  // Host memory of [address, address + length) when it lies in RAM.
  uint8_t* in_ram(uint32_t address, uint64_t length) {
    const uint32_t physical = address & 0x1FFFFFFF;
    if (address >= 0xE0000000 || physical < ram_base || physical - ram_base + length > ram_size) return nullptr;
    return ram + (physical - ram_base);
  }

  // RAM answers the bus as well: accesses the page tables do not serve
  // (misaligned ones, store-queue writes onto code, odd instruction fetches)
  // reach it here.
  bool read(uint32_t address, uint32_t size, uint64_t* value) override {
    const uint8_t* p = in_ram(address, size);
    if (!p) return false;
    *value = 0;
    std::memcpy(value, p, size);
    return true;
  }
  bool write(uint32_t address, uint32_t size, uint64_t value) override {
    uint8_t* p = in_ram(address, size);
    if (!p) return false;
    std::memcpy(p, &value, size);
    return true;
  }
  Span read_block(uint32_t address) override { return ram_span(address); }
  Span write_block(uint32_t address) override { return ram_span(address); }
  void note_write(uint32_t, uint32_t) override {}
  uint16_t read_port() override { return 0; }
  void write_port(uint16_t) override {}
  void report_unhandled(bool is_write, uint32_t address, uint32_t size, uint64_t value) override {
    if (is_write)
      std::fprintf(stderr, "sh4run: nothing answers a %u-byte write of %llX at %08X\n", size,
                   static_cast<unsigned long long>(value), address);
    else
      std::fprintf(stderr, "sh4run: nothing answers a %u-byte read at %08X\n", size, address);
  }
  // At the stop address: the run ends here, with the slice's cycles used up
  // (run_blocks takes them out of the counts again).
  void skip_idle() override {
    if (!stop_on || cpu->reg.pc != stop) return;
    stopped = true;
    cpu->request_stop();
    unused = cpu->reg.cycles_left;
    cpu->reg.cycles_left = 0;
  }

  // RAM from a physical address to its end.
  Span ram_span(uint32_t address) {
    uint8_t* p = in_ram(address, 1);
    if (!p) return {};
    return {p, uint32_t(ram + ram_size - p)};
  }

  uint8_t* ram;
  std::vector<uint8_t> onchip;
  Sh4CorePtr cpu;
  bool stop_on = false;
  uint32_t stop = 0;
  bool stopped = false;
  int32_t unused = 0;
};

// One instruction, or a delayed branch with its slot, as a block of its own:
// the op, then its slot, then the exit op.
uint32_t step(Sh4Core& cpu) {
  const uint32_t pc = cpu.reg.pc;
  auto fetch = [&cpu](uint32_t address) -> uint16_t {
    const uint8_t* page = cpu.read_pages[address >> 12];
    if (page && !(address & 1)) return sh4::read_host<2>(page + (address & 0xFFF));
    uint64_t word = 0;
    if (!cpu.bus->read(address & 0x1FFFFFFF, 2, &word)) cpu.fail("instruction fetch nothing answers", address);
    return uint16_t(word);
  };
  Sh4::Op ops[3];
  const uint32_t kind = Sh4Core::decode_op(fetch(pc), pc, ops[0]);
  const bool is_bt_s = ops[0].handler == &sh4::bt_s<sh4::Chained>;
  const bool taken_now =
      kind == sh4::jump_delayed || (kind == sh4::branch_delayed && cpu.reg.t == (is_bt_s ? 1u : 0u));
  uint32_t count = 1;
  if (taken_now) {
    const uint32_t slot_kind = Sh4Core::decode_op(fetch(pc + 2), pc + 2, ops[1]);
    if (slot_kind >= sh4::pc_relative && slot_kind <= sh4::jump_delayed) ops[0].flags |= sh4::bad_slot;
    ops[0].m = 1;
    ops[1].flags |= sh4::in_slot;
    ops[1].index = 1;
    ops[2] = Sh4::Op{&sh4::exit_after_branch<sh4::Chained>, 0, 0, 0, 2, 0};
    count = 2;
  } else {
    ops[1] = Sh4::Op{&sh4::exit_fall_through<sh4::Chained>, pc + 2, 0, 0, 1, 0};
  }
  Sh4Core::Block block;
  block.start = pc;
  block.op_count = uint16_t(count);
  block.code_halfwords = uint16_t(count);
  block.ops = ops;
  cpu.set_current_block(&block);
  cpu.reg.cycles_left -= int32_t(count);
  cpu.leave_chain = 0;
  ops[0].handler(cpu, ops);
  cpu.set_current_block(nullptr);
  return count;
}

bool parse_number(const char* text, uint64_t& out) {
  if (!*text) return false;
  char* end = nullptr;
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  out = std::strtoull(hex ? text + 2 : text, &end, hex ? 16 : 10);
  return end && *end == 0 && end != (hex ? text + 2 : text);
}

uint32_t number(const char* option, const char* text) {
  uint64_t value = 0;
  if (!parse_number(text, value) || value > 0xFFFFFFFFu) fatal("sh4run: %s: '%s' is not a 32-bit number", option, text);
  return uint32_t(value);
}

// The register a --reg name refers to, in the order they are printed.
struct Named {
  std::string name;
  uint32_t* word;
};

// A register's name: the prefix, then its number (appended, as GCC 12 warns
// falsely on "literal" + std::string).
std::string numbered(const char* prefix, int i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

std::vector<Named> register_list(Sh4Core& cpu) {
  std::vector<Named> list;
  for (int i = 0; i < 16; i++) list.push_back({numbered("R", i), &cpu.reg.r[i]});
  list.push_back({"SR", &cpu.reg.sr});
  list.push_back({"GBR", &cpu.reg.gbr});
  list.push_back({"VBR", &cpu.reg.vbr});
  list.push_back({"PR", &cpu.reg.pr});
  list.push_back({"MACH", &cpu.reg.mach});
  list.push_back({"MACL", &cpu.reg.macl});
  list.push_back({"FPSCR", &cpu.reg.fpscr});
  list.push_back({"FPUL", &cpu.reg.fpul});
  for (int i = 0; i < 16; i++) list.push_back({numbered("FR", i), &cpu.reg.fr[i]});
  for (int i = 0; i < 16; i++) list.push_back({numbered("XF", i), &cpu.reg.xf[i]});
  return list;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: sh4run --load ADDR=FILE ... [--pc ADDR] [--reg NAME=VALUE ...] [--stop ADDR]\n"
               "              [--steps N | --cycles N] [--dump-mem ADDR:LEN ...] [--interpret | --translate]\n");
  std::exit(2);
}

struct Budget {
  bool have_stop, have_steps, have_cycles;
  uint32_t stop;
  uint64_t steps, cycles;
};

struct Counts {
  uint64_t instructions = 0, cycles = 0;
};

[[noreturn]] void asleep(Sh4Core& cpu) {
  fatal("sh4run: the CPU sleeps at %08X and nothing wakes it before the end of the run", cpu.reg.pc);
}

// The next underflow of a counting timer channel that may interrupt, in CPU
// cycles since reset; none when no channel can.
uint64_t next_wake(Sh4Core& cpu) {
  uint64_t wake = UINT64_MAX;
  for (int ch = 0; ch < 3; ch++) {
    const uint32_t tcr = cpu.read_onchip16(0xFFD80010 + 12 * ch);
    if (cpu.tmu_running[ch] && (tcr & 0x20)) wake = std::min(wake, cpu.next_underflow(ch));
  }
  return wake;
}

// Op by op; between instructions the timers are brought to the time and a
// pending interrupt is taken.
Counts interpret(Sh4Core& cpu, const Budget& budget) {
  constexpr int32_t slice = 0x40000000;  // the slow paths take the time of an access from it
  Counts counts;
  cpu.slice_base = 0;
  cpu.slice_length = slice;
  cpu.reg.cycles_left = slice;
  for (;;) {
    if (budget.have_stop && cpu.reg.pc == budget.stop) break;
    if (budget.have_steps && counts.instructions >= budget.steps) break;
    if (budget.have_cycles && counts.cycles >= budget.cycles) break;
    if (cpu.reg.cycles_left < slice / 2) {
      cpu.slice_base += uint64_t(int64_t(slice) - cpu.reg.cycles_left);
      cpu.slice_length = slice;
      cpu.reg.cycles_left = slice;
    }
    const int32_t before = cpu.reg.cycles_left;
    if (cpu.reg.run_state == Sh4::running) {
      counts.instructions += step(cpu);
    } else {
      // Asleep or held: time passes up to the next timer interrupt or the budget.
      const uint64_t time = cpu.slice_base + uint64_t(int64_t(slice) - cpu.reg.cycles_left);
      const uint64_t wake = next_wake(cpu);
      if (wake == UINT64_MAX && !budget.have_cycles) asleep(cpu);
      uint64_t pass = wake > time ? wake - time : 1;
      if (budget.have_cycles) pass = std::min(pass, budget.cycles - counts.cycles);
      cpu.reg.cycles_left -= int32_t(std::min<uint64_t>(pass, slice / 4));
    }
    counts.cycles += uint64_t(int64_t(before) - cpu.reg.cycles_left);
    cpu.now = cpu.slice_base + uint64_t(int64_t(slice) - cpu.reg.cycles_left);
    cpu.advance_timers(cpu.now);
    if (cpu.interrupt_pending && cpu.reg.run_state == Sh4::running) cpu.accept_interrupt();
  }
  return counts;
}

// Through decoded blocks and the run loop, in runs of at most 2^30 cycles.
Counts run_blocks(FlatBoard& board, const Budget& budget) {
  Sh4Core& cpu = *board.cpu;
  if (budget.have_stop) {
    board.stop_on = true;
    board.stop = budget.stop;
    cpu.set_watch(budget.stop);
  }
  constexpr uint64_t most = 1u << 30;
  Counts counts;
  const uint64_t first_instructions = cpu.instructions_run;
  for (;;) {
    counts.instructions = cpu.instructions_run - first_instructions;
    if (board.stopped) break;
    if (budget.have_steps && counts.instructions >= budget.steps) break;
    if (budget.have_cycles && counts.cycles >= budget.cycles) break;
    if (cpu.reg.run_state != Sh4::running && !budget.have_cycles && next_wake(cpu) == UINT64_MAX) asleep(cpu);
    uint64_t chunk = most;
    if (budget.have_steps) chunk = std::min(chunk, budget.steps - counts.instructions);
    if (budget.have_cycles) chunk = std::min(chunk, budget.cycles - counts.cycles);
    cpu.run(int(chunk));
    counts.cycles += cpu.cycles_run;
  }
  counts.cycles -= uint64_t(board.unused);
  counts.instructions -= uint64_t(board.unused);
  cpu.instructions_run -= uint64_t(board.unused);
  return counts;
}

int run(int argc, char** argv) {
  FlatBoard board;
  Sh4Core& cpu = *board.cpu;
  std::vector<Named> registers = register_list(cpu);

  bool have_pc = false, have_stop = false, have_steps = false, have_cycles = false, interpreted = false,
       translated = false;
  uint32_t pc = 0, stop = 0;
  uint64_t steps = 0, cycles = 0;
  struct Dump {
    uint32_t address, length;
  };
  std::vector<Dump> dumps;

  for (int i = 1; i < argc; i++) {
    const std::string option = argv[i];
    if (option == "--interpret") {
      interpreted = true;
      continue;
    }
    if (option == "--translate") {
      translated = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (option == "--load") {
      const char* eq = std::strchr(value, '=');
      if (!eq) usage();
      const uint32_t address = number("--load", std::string(value, eq).c_str());
      const auto bytes = read_file(eq + 1);
      if (!bytes) fatal("sh4run: cannot read '%s'", eq + 1);
      uint8_t* host = board.in_ram(address, bytes->size());
      if (!host) fatal("sh4run: '%s' at %08X does not fit in RAM", eq + 1, address);
      if (!bytes->empty()) std::memcpy(host, bytes->data(), bytes->size());
      if (!have_pc) pc = address;
      have_pc = true;
    } else if (option == "--pc") {
      pc = number("--pc", value);
      have_pc = true;
    } else if (option == "--reg") {
      const char* eq = std::strchr(value, '=');
      if (!eq) usage();
      const std::string name(value, eq);
      const uint32_t v = number("--reg", eq + 1);
      bool found = false;
      for (const Named& r : registers) {
        if (r.name != name) continue;
        found = true;
        if (name == "SR") {
          cpu.reg.sr = v & sh4::sr_mask;
          cpu.reg.t = v & 1;
        } else if (name == "FPSCR") {
          cpu.reg.fpscr = v & 0x3FFFFF;
        } else {
          *r.word = v;
        }
      }
      if (!found) fatal("sh4run: --reg: no register '%s'", name.c_str());
    } else if (option == "--stop") {
      stop = number("--stop", value);
      have_stop = true;
    } else if (option == "--steps") {
      if (!parse_number(value, steps)) fatal("sh4run: --steps: '%s' is not a number", value);
      have_steps = true;
    } else if (option == "--cycles") {
      if (!parse_number(value, cycles)) fatal("sh4run: --cycles: '%s' is not a number", value);
      have_cycles = true;
    } else if (option == "--dump-mem") {
      const char* colon = std::strchr(value, ':');
      if (!colon) usage();
      const Dump dump{number("--dump-mem", std::string(value, colon).c_str()), number("--dump-mem", colon + 1)};
      if (!board.in_ram(dump.address, dump.length))
        fatal("sh4run: --dump-mem %08X:%X is not in RAM", dump.address, dump.length);
      dumps.push_back(dump);
    } else {
      usage();
    }
  }
  if (!have_pc || (have_steps && have_cycles) || (!have_stop && !have_steps && !have_cycles) ||
      (interpreted && translated))
    usage();
  cpu.reg.pc = pc;
  // Without executable memory the blocks run as ops, with the same results.
  if (translated) cpu.enable_host_code();

  const Budget budget{have_stop, have_steps, have_cycles, stop, steps, cycles};
  const Counts counts = interpreted ? interpret(cpu, budget) : run_blocks(board, budget);
  // Op by op the run loop's statistic is kept here.
  if (interpreted) cpu.instructions_run += counts.instructions;

  for (const Named& r : registers)
    std::printf("%s=%08X\n", r.name.c_str(), r.name == "SR" ? cpu.sr_with_t() : *r.word);
  std::printf("PC=%08X\nT=%08X\n", cpu.reg.pc, cpu.reg.t);
  std::printf("instructions=%llu cycles=%llu\n", static_cast<unsigned long long>(counts.instructions),
              static_cast<unsigned long long>(counts.cycles));
  for (const Dump& dump : dumps) {
    const uint8_t* host = board.in_ram(dump.address, dump.length);
    for (uint32_t at = 0; at < dump.length; at += 16) {
      std::printf("%08X:", dump.address + at);
      for (uint32_t k = at; k < dump.length && k < at + 16; k++) std::printf(" %02X", host[k]);
      std::printf("\n");
    }
  }
  std::fflush(stdout);
  std::fprintf(stderr,
               "sh4 %c: %lu instructions run, %lu cycles skipped, %zu blocks kept of %lu decoded, all dropped %lu times\n",
               cpu.master ? 'M' : 'S', static_cast<unsigned long>(cpu.instructions_run),
               static_cast<unsigned long>(cpu.cycles_skipped), cpu.blocks.size(),
               static_cast<unsigned long>(cpu.blocks_decoded), static_cast<unsigned long>(cpu.drop_count));
  return 0;
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) { return vesk::run(argc, argv); }
