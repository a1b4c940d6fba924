// A script that loads a game from a fixture set, with the board threaded or
// run in line.
#pragma once

#include "frontend/fixture_set.h"
#include "frontend/test_frontend.h"

namespace vesk::test {

inline Script fixture_script(const FixtureSet& set, bool threaded) {
  Script script;
  script.system_dir = set.system.path();
  script.save_dir = set.saves.path();
  script.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
  return script;
}

}  // namespace vesk::test
