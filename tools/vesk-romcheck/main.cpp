// vesk-romcheck: checks a ROM set before it is loaded, the way loading the
// game will find and assemble it.
//
//   vesk-romcheck CONTENT SYSTEM
//
// CONTENT is the file the frontend would be given (its stem in lower case is
// the set name; its folder is searched), SYSTEM the frontend's system folder
// (the game list is kept in, and ROM sets looked for in, SYSTEM/vesk).
// When the game record can be built it prints one line per section,
// "section NAME SIZE CRC32" (decimal size, eight lower-case hexadecimal
// digits), and exits 0. Otherwise it prints the missing-file lines and then
// the message the frontend would show, and exits 1. The loader's own lines
// (ERROR: lines on the standard error stream, a left-out optional section on
// the standard output) appear as they do while loading. Bad usage exits 2.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "games/crc32.h"
#include "games/game.h"
#include "games/game_list.h"
#include "games/missing_files.h"
#include "games/rom_search.h"

namespace {

std::string set_name_of(const std::string& content) {
  std::string name = std::filesystem::path(content).stem().string();
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

int check(const std::string& content, const std::string& system) {
  vesk::JsonDocument document = vesk::open_game_list(system);
  if (!document) return 1;  // its lines are out already
  const std::string set = set_name_of(content);
  if (!vesk::find_game(document.get(), set)) {
    std::printf("'%s' is not a game Vesk knows (a MAME set name: airtrix, braveff, pharrier, sgnascar, swracer, "
                "von4, atvtrack, gfootbal, smashdrv...)\n",
                set.c_str());
    return 1;
  }

  vesk::RomSearch search = vesk::make_rom_search(content, system);
  std::optional<vesk::Game> game = vesk::load_game(document.get(), &search, set);
  if (game) {
    for (const vesk::Section& section : game->sections)
      std::printf("section %s %zu %08x\n", section.name.c_str(), section.bytes.size(),
                  vesk::crc32(0, section.bytes.data(), section.bytes.size()));
    return 0;
  }
  const vesk::MissingFilesReport report =
      vesk::report_missing_files(set, vesk::list_missing_files(document.get(), search, set));
  for (const std::string& line : report.log_lines) std::fputs(line.c_str(), stdout);
  std::printf("%s\n", report.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vesk-romcheck CONTENT SYSTEM\n");
    return 2;
  }
  int status = check(argv[1], argv[2]);
  std::fflush(stdout);
  return status;
}
