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

struct Registry {
  std::mutex mutex;
  std::unordered_set<std::string> told;
  std::unordered_map<const void*, unsigned> counts;
};

// Made on first use, never destroyed: reporters may run during exit.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

bool tell_once(const void* key, size_t length, const char* text) {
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
