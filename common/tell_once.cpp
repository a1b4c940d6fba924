#include "common/tell_once.h"

#include <cstdarg>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vesk {
namespace {

// At most this many distinct texts are told per format: a format that makes a
// new text for every address would otherwise flood the log.
constexpr unsigned kTextsPerKey = 8;

// Set once the registry is gone: a reporter running later in the exit (or in
// the unload of the core's library) tells its text rather than touch it.
bool registry_gone = false;

struct Registry {
  std::mutex mutex;
  std::unordered_set<std::string> told;
  std::unordered_map<const void*, unsigned> counts;
  ~Registry() { registry_gone = true; }
};

// Made on first use and destroyed with the library's statics, so a frontend
// that unloads the core and loads it again leaves nothing behind.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

bool tell_once(const void* key, size_t length, const char* text) {
  if (registry_gone) return true;
  Registry& r = registry();
  std::string entry(text, length);
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.told.count(entry)) return false;
  unsigned& count = r.counts[key];
  if (count >= kTextsPerKey) return false;
  ++count;
  r.told.insert(std::move(entry));
  return true;
}

void print_once(FILE* stream, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  if (tell_once(format, length, text)) fwrite(text, 1, length, stream);
}

}  // namespace vesk
