// romload: how long loading a whole Hikaru set takes, and how much memory it
// holds while it loads.
//
//   romload [DATA]
//
// The set is pharrier of the built-in list: its own files are 288 MiB (eight
// 4 MiB EPROMs, sixteen 16 MiB mask ROMs), with bytes of our own that compress
// about as ROM dumps do and whose CRC-32s are the list's. They are written once
// into DATA (default: romload-data beside the program's build folder) as a
// loose folder, a deflated ZIP and a solid 7z beside a content file; the
// board's files lie in DATA/system/vesk. Each load runs in a child process, so
// that its peak resident size is its own; the best of three runs is shown, the
// page cache warm. Then the CRC-32 is timed against zlib's over one buffer.
// All figures come from one run, so their ratios compare like with like.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "games/crc32.h"
#include "games/game.h"
#include "games/game_list.h"
#include "games/rom_search.h"
#include "tests/games/rom_fixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSet = "pharrier";
constexpr double kMiB = 1048576.0;

struct Chip {
  std::string name;
  uint64_t size = 0;
  uint32_t crc = 0;
  std::string holder;
};

std::string text(const json_t* value) { return json_is_string(value) ? json_string_value(value) : ""; }

std::vector<Chip> chips_of(const json_t* entry) {
  std::vector<Chip> chips;
  size_t si, ii;
  const json_t* section;
  const json_t* item;
  json_array_foreach(json_object_get(entry, "sections"), si, section) {
    json_array_foreach(json_object_get(section, "data"), ii, item) {
      Chip chip;
      chip.name = text(json_object_get(item, "name"));
      chip.size = uint64_t(json_integer_value(json_object_get(item, "size")));
      chip.crc = uint32_t(std::strtoul(text(json_object_get(item, "crc")).c_str(), nullptr, 16));
      chip.holder = text(json_object_get(item, "set"));
      if (chip.holder.empty()) chip.holder = kSet;
      chips.push_back(chip);
    }
  }
  return chips;
}

// ROM-like bytes: 4 KiB blocks of fill, of a short repeated pattern, or of
// values of six bits, chosen by a generator seeded with the chip's CRC.
std::vector<uint8_t> rom_like(uint64_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (uint64_t at = 0; at < size; at += 4096) {
    const uint64_t end = std::min<uint64_t>(size, at + 4096);
    const uint64_t kind = next() % 4;
    const uint64_t word = next();
    for (uint64_t i = at; i < end; i += 8) {
      const uint64_t v = kind == 0 ? 0 : kind == 1 ? word : next() & 0x3F3F3F3F3F3F3F3Full;
      for (uint64_t k = 0; k < 8 && i + k < end; ++k) bytes[i + k] = uint8_t(v >> (8 * k));
    }
  }
  return bytes;
}

bool write_chip(const Chip& chip, const std::string& path) {
  std::vector<uint8_t> bytes = rom_like(chip.size, chip.crc);
  const uint32_t crc = uint32_t(::crc32(0L, bytes.data(), uInt(chip.size - 4)));
  const auto patch = vesk::test::crc_patch(crc, chip.crc);
  std::copy(patch.begin(), patch.end(), bytes.end() - 4);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool run(const std::string& folder, const std::string& command) {
  const std::string line = "cd '" + folder + "' && " + command + " >/dev/null";
  return std::system(line.c_str()) == 0;
}

bool make_data(const std::string& data, const std::vector<Chip>& chips) {
  const std::string ready = data + "/ready";
  if (fs::exists(ready)) return true;
  std::printf("romload: writing the set into %s (once)\n", data.c_str());
  std::fflush(stdout);
  fs::remove_all(data);
  const std::string own = data + "/content-loose/" + kSet;
  std::string names;
  for (const Chip& chip : chips) {
    const std::string folder = chip.holder == kSet ? own : data + "/system/vesk/" + chip.holder;
    fs::create_directories(folder);
    if (!write_chip(chip, folder + "/" + chip.name)) return false;
    if (chip.holder == kSet) names += " '" + chip.name + "'";
  }
  fs::create_directories(data + "/content-zip");
  fs::create_directories(data + "/content-7z");
  if (!run(own, "zip -q ../../content-zip/" + std::string(kSet) + ".zip" + names)) return false;
  if (!run(own, "7z a -t7z -ms=on ../../content-7z/" + std::string(kSet) + ".7z" + names)) return false;
  std::ofstream(ready) << "ok\n";
  return true;
}

struct Run {
  double seconds = 0;
  uint64_t section_bytes = 0;
  long rss_before_kib = 0;  // the child's peak before the load
  long rss_peak_kib = 0;    // its peak after it
  bool ok = false;
};

long peak_rss_kib() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One load in a child process.
Run load_once(const std::string& data, const std::string& content) {
  int pipe_fd[2];
  Run result;
  if (pipe(pipe_fd) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fd[0]);
    Run child;
    vesk::JsonDocument document = vesk::open_game_list(data + "/system");
    vesk::RomSearch search = vesk::make_rom_search(content, data + "/system");
    child.rss_before_kib = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    std::optional<vesk::Game> game = vesk::load_game(document.get(), &search, kSet);
    child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    child.ok = game.has_value();
    if (game)
      for (const vesk::Section& s : game->sections) child.section_bytes += s.bytes.size();
    child.rss_peak_kib = peak_rss_kib();
    if (write(pipe_fd[1], &child, sizeof child) != ssize_t(sizeof child)) _exit(2);
    _exit(0);
  }
  close(pipe_fd[1]);
  if (pid < 0 || read(pipe_fd[0], &result, sizeof result) != ssize_t(sizeof result)) result.ok = false;
  close(pipe_fd[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return result;
}

Run best_of_three(const std::string& data, const std::string& content) {
  Run best;
  for (int i = 0; i < 3; ++i) {
    Run r = load_once(data, content);
    if (!r.ok) return r;
    if (!best.ok || r.seconds < best.seconds) best = r;
    best.rss_peak_kib = std::max(best.rss_peak_kib, r.rss_peak_kib);
  }
  return best;
}

template <class F>
double best_seconds(int rounds, F f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data = argc > 1 ? argv[1] : VESK_ROMLOAD_DATA;
  fs::create_directories(data + "/system");
  std::vector<Chip> chips;
  {
    vesk::JsonDocument document = vesk::open_game_list(data + "/system");
    const json_t* entry = document ? vesk::find_game(document.get(), kSet) : nullptr;
    if (!entry) {
      std::fprintf(stderr, "romload: no %s in the game list\n", kSet);
      return 1;
    }
    chips = chips_of(entry);
  }
  if (!make_data(data, chips)) {
    std::fprintf(stderr, "romload: could not write the set into %s\n", data.c_str());
    return 1;
  }
  uint64_t own_bytes = 0;
  for (const Chip& chip : chips)
    if (chip.holder == kSet) own_bytes += chip.size;

  struct Kind {
    const char* what;
    std::string content;
    Run run;
  };
  Kind kinds[] = {{"loose folder", data + "/content-loose/pharrier.zip", {}},
                  {"deflated ZIP", data + "/content-zip/pharrier.zip", {}},
                  {"solid 7z", data + "/content-7z/pharrier.7z", {}}};
  std::printf("romload: %s, its own files %.1f MiB, the board's in system/vesk\n", kSet, own_bytes / kMiB);
  for (Kind& kind : kinds) {
    kind.run = best_of_three(data, kind.content);
    if (!kind.run.ok) {
      std::fprintf(stderr, "romload: %s did not load from the %s\n", kSet, kind.what);
      return 1;
    }
    const Run& r = kind.run;
    std::printf("  %-13s %7.3f s  %6.0f MiB/s  sections %.1f MiB  peak RSS %.1f MiB (%.1f before the load)\n", kind.what,
                r.seconds, r.section_bytes / kMiB / r.seconds, r.section_bytes / kMiB, r.rss_peak_kib / 1024.0,
                r.rss_before_kib / 1024.0);
  }
  std::printf("  ratios to the loose folder: ZIP %.2f, 7z %.2f\n", kinds[1].run.seconds / kinds[0].run.seconds,
              kinds[2].run.seconds / kinds[0].run.seconds);

  // CRC-32 over one buffer of ROM-like bytes, at an odd address.
  std::vector<uint8_t> buffer = rom_like((64u << 20) + 1, 1);
  const uint8_t* bytes = buffer.data() + 1;
  const size_t size = buffer.size() - 1;
  uint32_t ours = 0, theirs = 0;
  const double t_ours = best_seconds(5, [&] { ours = vesk::crc32(0, bytes, size); });
  const double t_zlib = best_seconds(5, [&] { theirs = uint32_t(::crc32(0L, bytes, uInt(size))); });
  if (ours != theirs) {
    std::fprintf(stderr, "romload: CRC-32 %08x differs from zlib's %08x\n", ours, theirs);
    return 1;
  }
  std::printf("  crc32 over %.0f MiB: vesk %.2f GB/s, zlib %.2f GB/s, vesk/zlib time %.2f\n", size / kMiB,
              size / t_ours / 1e9, size / t_zlib / 1e9, t_ours / t_zlib);
  return 0;
}
