// A variable of the environment set or cleared for one scope, what it was put
// back at the scope's end.
#pragma once

#include <cstdlib>
#include <string>

namespace vesk::test {

struct EnvScope {
  EnvScope(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) {
      had = true;
      previous = old;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    if (had)
      setenv(name, previous.c_str(), 1);
    else
      unsetenv(name);
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

  const char* name;
  bool had = false;
  std::string previous;
};

}  // namespace vesk::test
