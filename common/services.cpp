#include "common/services.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

LogFunction frontend_log = nullptr;
bool sh4_use_fma = false;

void log_message(unsigned level, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (frontend_log)
    frontend_log(static_cast<int>(level), "[Vesk] %s", text);
  else
    fprintf(stderr, "[Vesk] %s", text);
}

void fatal(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "FATAL: %s\n", text);
  fflush(stderr);
  abort();
}

bool env_flag(const char* name, bool default_value) {
  const char* value = getenv(name);
  if (!value) return default_value;
  if (strcasecmp(value, "TRUE") == 0 || strcmp(value, "1") == 0) return true;
  if (strcasecmp(value, "FALSE") == 0 || strcmp(value, "0") == 0) return false;
  return default_value;
}

namespace {
// Folders on file systems that cannot sync one (EINVAL) count as synced.
bool sync_folder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return ok;
}
}  // namespace

bool write_file(const std::string& path, const void* data, size_t size, bool tell_failure) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
  }
  const std::string temp = path + ".new";
  bool ok = false;
  if (FILE* file = fopen(temp.c_str(), "wb")) {
    // An empty vector's data() may be null, which fwrite must not see.
    ok = size == 0 || fwrite(data, 1, size, file) == size;
    // Flush to the disk before the rename: otherwise a crash right after it can
    // leave an empty file where the kept one was.
    if (ok) ok = fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (fclose(file) != 0) ok = false;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    // The rename itself is only on the disk once the folder is.
    if (ok) ok = sync_folder(folder.empty() ? std::string(".") : folder.string());
  }
  if (!ok) {
    if (tell_failure) fprintf(stderr, "ERROR: cannot write '%s'\n", path.c_str());
    remove(temp.c_str());
  }
  return ok;
}

FILE* open_regular_file(const char* path, bool* not_regular) {
  if (not_regular) *not_regular = false;
  // Only a regular file is opened at all (the open of a device may act), and
  // the open's own test catches one that changed in between.
  struct stat info;
  if (stat(path, &info) != 0) return nullptr;
  const int fd = S_ISREG(info.st_mode) ? open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd >= 0 && fstat(fd, &info) != 0) info.st_mode = 0;
  if (fd < 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) close(fd);
    if (not_regular) *not_regular = !S_ISREG(info.st_mode);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

std::optional<std::vector<uint8_t>> read_file(const char* path) {
  FILE* file = open_regular_file(path);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) != 0) bytes.insert(bytes.end(), chunk, chunk + got);
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

std::optional<std::vector<uint8_t>> read_file_of_size(const char* path, size_t size) {
  FILE* file = open_regular_file(path);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  // The next read must meet the end of the file, not an error.
  const bool exact =
      (size == 0 || fread(bytes.data(), 1, size, file) == size) && fgetc(file) == EOF && feof(file);
  fclose(file);
  if (!exact) return std::nullopt;
  return bytes;
}

bool host_allows_sh4_fma() {
  // __builtin_cpu_supports("fma") also requires the OS to keep the AVX state (OSXSAVE).
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") && !env_flag("VESK_SH4_NO_FMA", false);
}

}  // namespace vesk
