#include "render/program_list.h"

#include <cstring>

namespace vesk {

namespace {
constexpr char list_header[] = "vesk mesh programs 1\n";
}  // namespace

FILE* open_program_list_file(const std::string& path) {
  char line[64] = {};
  bool ours = false;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fgets(line, sizeof line, f)) ours = std::strcmp(line, list_header) == 0;
    std::fclose(f);
  }
  if (ours) return std::fopen(path.c_str(), "ab");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fputs(list_header, f);
    std::fflush(f);
  }
  return f;
}

}  // namespace vesk
