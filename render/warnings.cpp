/*
 * Formats a printf-style message that reaches stderr only when tell_once agrees, or prints a final
 * message and aborts.
 */
#include "render/warnings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/tell_once.h"

namespace vesk {

void warn_once(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length before cutting, so 600 becomes 511 here; a negative result
  // becomes 0.
  size_t length = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text - 1);
  if (tell_once(format, length, text)) std::fprintf(stderr, "ERROR: %s\n", text);
}

void renderer_fatal(const char* text) {
  std::fprintf(stderr, "renderer: %s\n", text);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vesk
