/*
 * Reads the first line of an existing file to decide between appending to it and starting it over.
 */
#include "render/program_list.h"

#include <cstring>

namespace vesk {

namespace {
constexpr char list_header[] = "vesk mesh programs 1\n";
}  // namespace

FILE* open_program_list_file(const std::string& path) { return open_program_list_file(path, list_header); }

FILE* open_program_list_file(const std::string& path, const char* header) {
  // Holds 63 characters, so a longer header would not match and the list would be emptied at every
  // opening.
  char line[64] = {};
  bool ours = false;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fgets(line, sizeof line, f)) ours = std::strcmp(line, header) == 0;
    std::fclose(f);
  }
  if (ours) return std::fopen(path.c_str(), "ab");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fputs(header, f);
    std::fflush(f);
  }
  return f;
}

}  // namespace vesk
