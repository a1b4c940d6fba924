// A Hikaru set built in memory: a BOOTROM holding one of the SH-4 programs
// assembled with the tests (programs/*.s, linked at A0000000), a MIE ROM
// that disables its interrupts and waits, and whatever sections a test adds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "games/game.h"
#include "env_scope.h"
#include "hikaru/hikaru.h"

namespace vesk::test {

// stdout and stderr of one call.
template <class F>
std::pair<std::string, std::string> captured(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  std::fflush(stdout);
  std::fflush(stderr);
  std::string out = testing::internal::GetCapturedStdout();
  return {out, testing::internal::GetCapturedStderr()};
}

inline std::vector<uint8_t> sh4_program(const std::string& name) {
  const std::string path = std::string(HIKARU_PROGRAMS) + "/" + name + ".bin";
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

inline void add_section(Game& game, const char* name, std::vector<uint8_t> bytes) {
  Section s;
  s.name = name;
  s.bytes = std::move(bytes);
  game.sections.push_back(std::move(s));
}

// The BIOS-like set: "bootrom" (2 MiB) and "mie" (2048 bytes).
inline std::unique_ptr<Game> test_game(const std::vector<uint8_t>& program) {
  auto game = std::make_unique<Game>();
  game->name = "hikarutest";
  game->title = "Hikaru test";
  std::vector<uint8_t> rom(Hikaru::bootrom_size, 0);
  if (!program.empty()) std::memcpy(rom.data(), program.data(), std::min(program.size(), rom.size()));
  add_section(*game, "bootrom", std::move(rom));
  std::vector<uint8_t> mie(2048, 0xFF);
  const uint8_t wait[] = {0xF3, 0x18, 0xFE};  // di; jr $
  std::memcpy(mie.data(), wait, sizeof wait);
  add_section(*game, "mie", std::move(mie));
  return game;
}

inline std::vector<uint8_t>& section_bytes(Game& game, const char* name) {
  for (Section& s : game.sections)
    if (s.name == name) return s.bytes;
  add_section(game, name, {});
  return game.sections.back().bytes;
}

// The set and its board, reset and ready to run.
struct Rig {
  explicit Rig(std::unique_ptr<Game> g) : game(std::move(g)) {
    make_hikaru(board, *game, NetLinkSettings{});
    if (board) board->reset();
  }
  explicit Rig(const std::string& program) : Rig(test_game(sh4_program(program))) {}

  void frames(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) board->run_frame();
  }
  uint32_t ram_m32(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, board->ram_m.data() + offset, 4);
    return v;
  }

  std::unique_ptr<Game> game;
  std::unique_ptr<Hikaru> board;
};

// Every memory of the board and both SH-4 states, eight bytes a step.
inline uint64_t board_hash(Hikaru& board) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&](const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0x100000001b3ull;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  };
  for (const std::vector<uint8_t>* memory : {&board.ram_m, &board.ram_s, &board.cmdram, &board.texram0,
                                             &board.texram1, &board.fb, &board.aica_m, &board.aica_s,
                                             &board.mie_ram, &board.bram})
    add(memory->data(), memory->size());
  for (uint32_t cpu = 0; cpu < 2; ++cpu) {
    Sh4::State state;
    board.cpu(cpu).get_state(state);
    const uint64_t s = Hikaru::state_hash(state);
    add(reinterpret_cast<const uint8_t*>(&s), 8);
  }
  return h;
}

}  // namespace vesk::test
