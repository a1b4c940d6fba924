// The single-step vectors' reader: just enough JSON for one test a line, and
// the gzip file read whole.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::test {

// Just enough JSON for these lines: objects, arrays, integers, strings, null.
struct Reader {
  // Views returned by string() point straight into this text, so the buffer must outlive them.
  const char* p;
  const char* end;

  void skip_space() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  // Leading white space is skipped even when the answer is false, so a failed take() can still
  // move p, but never past a token.
  bool take(char c) {
    skip_space();
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) throw std::runtime_error(std::string("expected ") + c);
  }
  long integer() {
    skip_space();
    bool negative = take('-');
    long v = 0;
    // The sign has already been taken here, and a digit must follow it directly. Reading stops at
    // the first non-digit, so "-12," gives -12 and leaves p on the comma.
    if (p >= end || *p < '0' || *p > '9') throw std::runtime_error("expected a number");
    while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return negative ? -v : v;
  }
  std::string_view string() {
    expect('"');
    const char* start = p;
    while (p < end && *p != '"') p += (*p == '\\') ? 2 : 1;
    // Escapes are stepped over but not decoded: the view keeps its backslashes, and an escaped
    // quote does not end the string.
    std::string_view s(start, static_cast<size_t>(p - start));
    ++p;
    return s;
  }
  void skip_value() {
    skip_space();
    if (*p == '"') {
      string();
    } else if (*p == '[' || *p == '{') {
      char close = *p == '[' ? ']' : '}';
      ++p;
      // An empty container has to be caught here, since the loop below wants at least one value.
      if (take(close)) return;
      do {
        if (close == '}') {
          string();
          expect(':');
        }
        skip_value();
      } while (take(','));
      expect(close);
    } else if (*p == 'n') {
      p += 4;
    } else {
      integer();
    }
  }
  // Calls f(key) for each member; f reads the value.
  template <class Fn>
  void object(Fn f) {
    expect('{');
    if (take('}')) return;
    do {
      std::string_view key = string();
      expect(':');
      // f must consume exactly one value. If it leaves the value unread, the next take(',') fails
      // and expect('}') throws.
      f(key);
    } while (take(','));
    expect('}');
  }
  template <class Fn>
  void array(Fn f) {
    expect('[');
    if (take(']')) return;
    do f(); while (take(','));
    expect(']');
  }
};

inline std::string read_gzip(const char* path) {
  gzFile file = gzopen(path, "rb");
  // A file that can't be opened gives the same empty string as an empty one, so callers check what
  // they got.
  if (!file) return {};
  std::string text;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  gzclose(file);
  return text;
}

}  // namespace vesk::test
