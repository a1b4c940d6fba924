// Running build/tools/sh4run from a test: its exit status and what it printed.
#pragma once

#include <string>
#include <vector>

namespace vesk::test {

struct Sh4RunOutput {
  int status = -1;  // the exit code, or 128 + the signal that ended it
  std::string out, err;
};

// A fresh empty file "/tmp/<prefix><tag>-XXXXXX".
std::string temp_path(const char* prefix, const char* tag);

// Runs `tool` with each of `args` quoted; its output goes through temporary
// files named with `prefix`, removed afterwards.
Sh4RunOutput run_sh4run(const char* tool, const std::vector<std::string>& args, const char* prefix);

}  // namespace vesk::test
