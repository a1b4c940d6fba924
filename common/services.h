// Services every part of the core uses: the log, the orderly stop, boolean
// environment switches and whole-file reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The frontend's printf-like log function (libretro's log interface), null until
// the frontend hands one over. Never cleared.
using LogFunction = void (*)(int level, const char* format, ...);
extern LogFunction frontend_log;

// Set once while the library loads: the host has FMA3 and VESK_SH4_NO_FMA does not forbid it.
extern bool sh4_use_fma;

// Levels are libretro's: 0 debug, 1 info, 2 warn, 3 error.
void log_message(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "TRUE"/"FALSE" in any case, or exactly "1"/"0"; anything else gives the default.
bool env_flag(const char* name, bool default_value);

// Writes <path>.new, flushes it to disk, renames it over path and flushes the
// folder, so an interrupted write never destroys the file that was there. A
// failure is named on the standard error stream unless told not to.
bool write_file(const std::string& path, const void* data, size_t size, bool tell_failure = true);

// Opens a file for binary reading when it is a regular one; null otherwise.
// The open does not block: a FIFO or a device at the path would wait for a
// writer or for data for ever. `not_regular`, when given, tells that
// something other than a regular file is there.
FILE* open_regular_file(const char* path, bool* not_regular = nullptr);

// Regular files only (open_regular_file).
std::optional<std::vector<uint8_t>> read_file(const char* path);

// Only a regular file of exactly `size` bytes.
std::optional<std::vector<uint8_t>> read_file_of_size(const char* path, size_t size);

// What sh4_use_fma becomes at load: the host's FMA3 and the VESK_SH4_NO_FMA switch.
bool host_allows_sh4_fma();

}  // namespace vesk
