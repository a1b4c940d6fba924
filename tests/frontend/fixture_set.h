// The BIOS set "bootrom" of the built-in list made of our own chips: an SH-4
// boot program assembled with the tests as hikaru_0.96.bin in
// <system>/vesk/hikaru, and a MIE ROM that disables its interrupts and waits
// as 315-6146.bin in <system>/vesk/mie. Each file's last four bytes give it
// the list's CRC, and the boot ROM is written sparse.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "games/loading_test_util.h"
#include "games/rom_fixtures.h"

namespace vesk::test {

// A program of the Hikaru tests by name, or of another folder by its whole path.
inline std::vector<uint8_t> boot_program(const std::string& name) {
  return read_bytes((name[0] == '/' ? name : std::string(HIKARU_PROGRAMS) + "/" + name) + ".bin");
}

// The BIOS sets' two chips the fixtures make: a boot program as the first
// boot ROM, and a MIE ROM that disables its interrupts and waits.
inline FakeChip fixture_boot_rom(const std::string& program) {
  const std::vector<uint8_t> code = boot_program(program);
  if (code.empty()) ADD_FAILURE() << "no boot program " << program;
  return {"hikaru_0.96.bin", 2u << 20, 0x2aa906a7, code};
}
inline FakeChip fixture_mie_rom() { return {"315-6146.bin", 2048, 0x9b197e35, {0xF3, 0x18, 0xFE}}; }  // di; jr $

struct FixtureSet {
  explicit FixtureSet(const std::string& program = "timing") {
    std::filesystem::create_directories(system / "vesk/hikaru");
    std::filesystem::create_directories(system / "vesk/mie");
    std::filesystem::create_directories(saves.path());
    const FakeChip bootrom = fixture_boot_rom(program);
    const FakeChip mie = fixture_mie_rom();
    if (!bootrom.write(system / "vesk/hikaru/hikaru_0.96.bin") || !mie.write(system / "vesk/mie/315-6146.bin"))
      ADD_FAILURE() << "fixture not written";
    write_bytes(content(), {});
  }
  // The content file RetroArch is handed: only its name and folder count.
  std::string content() const { return games / "bootrom.zip"; }

  Scratch system, games, saves;
};

}  // namespace vesk::test
