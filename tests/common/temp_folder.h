// Small helpers of the common/ tests: a scratch folder removed afterwards,
// whole-file reading and writing without the code under test, and a child
// process whose exit and standard error stream the parent inspects.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-common-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return (path / name).string(); }

  std::filesystem::path path;
};

inline std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct ChildResult {
  int status = 0;      // as waitpid reports it
  std::string error;   // what the child wrote on its standard error stream
};

// Runs `body` in a forked child whose standard error stream goes to a file.
// The child ends through `body` (exit, abort) or with _exit(0) after it.
inline ChildResult run_in_child(const std::function<void()>& body) {
  const TempFolder folder;
  const std::string error_path = folder / "stderr.txt";
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(error_path.c_str(), "w", stderr)) _exit(125);
    body();
    _exit(0);
  }
  ChildResult result;
  waitpid(pid, &result.status, 0);
  const std::vector<uint8_t> bytes = slurp(error_path);
  result.error.assign(bytes.begin(), bytes.end());
  return result;
}

}  // namespace vesk::test
