// The board's reports and traces: which SH-4 was running and where, the
// state of the board around an access nobody answers, the bus access trace
// and the per-slice SH-4 trace lines.
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "common/tell_once.h"
#include "hikaru/hikaru.h"

namespace vesk {

std::string Hikaru::cpu_tag(uint32_t index) const {
  const Sh4& c = index ? *slave : *master;
  char text[64];
  std::snprintf(text, sizeof text, "%c @%08X @%08X %08X", index ? 'S' : 'M', c.reg.pc, c.reg.pr, c.sr_with_t());
  return text;
}

std::string Hikaru::gpu_line() const {
  const HikaruGpu& g = *gpu;
  char text[128];
  std::snprintf(text, sizeof text, "@%08X %u 15:58=%u 1A:24=%u 15:84=%X 15:88=%X 1A:18=%X", g.pc, g.running ? 1 : 0,
                g.regs15[HikaruGpu::cp_control], g.regs1a[HikaruGpu::reg_1a24], g.regs15[HikaruGpu::int_mask],
                g.regs15[HikaruGpu::int_status], g.regs1a[HikaruGpu::sources]);
  return text;
}

std::string Hikaru::state_line() const {
  const std::string m = cpu_tag(0), s = cpu_tag(1), g = gpu_line();
  char text[256];
  std::snprintf(text, sizeof text, "[%s %04X] [%s %04X] [%s]", m.c_str(), port_a[0], s.c_str(), port_a[1], g.c_str());
  return text;
}

void Hikaru::report_tagged(const char* format, const std::string& tag, const char* text) {
  if (!tell_once(format, std::strlen(text), text)) return;
  const std::string line = "ERROR: " + tag + " : " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

void Hikaru::report(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  report_tagged(format, cpu_tag(running_cpu), text);
}

void Hikaru::report_with_state(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  report_tagged(format, state_line(), text);
}

// The controllers' and the ROM board's messages share the format "%s".
void Hikaru::report(const char* text) { report("%s", text); }

void Hikaru::trace_access(const char* name, char kind, uint32_t size, uint32_t address, uint64_t value) {
  if (!trace) return;
  const std::string s = state_line();
  if (kind == 'R')
    std::printf("%s : %s R%u %08X\n", s.c_str(), name, size * 8, address);
  else
    std::printf("%s : %s W%u %08X = %" PRIX64 "\n", s.c_str(), name, size * 8, address, value);
}

// 64-bit FNV-1a over the state record, with MACH and MACL exchanged and the
// records' host-side fields left out.
uint64_t Hikaru::state_hash(const Sh4::State& state) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&state);
  uint64_t h = 0xcbf29ce484222325ull;
  auto run = [&](size_t first, size_t last) {
    for (size_t i = first; i <= last; i++) {
      h ^= p[i];
      h *= 0x100000001b3ull;
    }
  };
  run(0, 87);
  run(92, 95);
  run(88, 91);
  run(96, 275);
  run(1016, 1027);
  run(284, 287);
  return h;
}

void Hikaru::trace_sh4(uint32_t index) {
  FILE* file = sh4_trace[index];
  if (!file) return;
  Sh4::State state;
  cpu(index).get_state(state);
  std::fprintf(file, "%08X %016" PRIX64 "\n", state.pc, state_hash(state));
}

}  // namespace vesk
