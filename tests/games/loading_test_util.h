// Helpers of the content-loading tests: a scratch folder, files of known bytes,
// and Debian's zip and 7z run on them.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vesk::test {

using Bytes = std::vector<uint8_t>;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-loading-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no scratch folder";
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Bytes that compress a little but not to nothing, the same for the same seed.
inline Bytes pattern_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = (i % 7 == 0) ? uint8_t(0xE8) : uint8_t(rng() % 61);
  return b;
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// zlib's CRC, the independent reference.
inline uint32_t zlib_crc(const Bytes& b) { return uint32_t(::crc32(0, b.data(), uInt(b.size()))); }

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command in `folder`, its output silenced; true when it exits 0.
inline bool run_in(const std::string& folder, const std::string& command) {
  std::string line = "cd " + quoted(folder) + " && { " + command + "; } >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// Output of a shell command run in `folder`.
inline std::string output_of(const std::string& folder, const std::string& command) {
  std::string line = "cd " + quoted(folder) + " && { " + command + "; } 2>/dev/null";
  std::string out;
  if (FILE* p = popen(line.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace vesk::test
