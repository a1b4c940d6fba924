// A tool, not a test: writes the "smashdrv" fixture set carrying the scene
// program (one textured triangle drawn every frame) as the folder
// FOLDER/smashdrv, for a real frontend to load: the core finds the chips in
// the folder named after the set beside the content file (FOLDER/smashdrv.zip,
// which the caller makes).
//
//   write_gaelco_set FOLDER
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "frontend/gaelco_fixture_set.h"

using namespace vesk::test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path out = argv[1];
  std::error_code error;
  fs::create_directories(out, error);
  const fs::path folder = out / "smashdrv";
  fs::remove_all(folder, error);

  GaelcoFixtureSet set("smashdrv", true);
  if (::testing::Test::HasFailure()) return 1;
  // Moved, not copied, so the large chips stay sparse; a copy where the
  // scratch folder lies on another file system.
  const fs::path made = fs::path(set.games.path()) / "smashdrv";
  fs::rename(made, folder, error);
  if (error) {
    error.clear();
    fs::copy(made, folder, fs::copy_options::recursive, error);
  }
  if (error) {
    std::fprintf(stderr, "write_gaelco_set: %s not written: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  return 0;
}
