// A tool, not a test: writes the "smashdrv" fixture set carrying the scene
// program (one textured triangle drawn every frame) as the folder
// FOLDER/smashdrv, for a real frontend to load: the core finds the chips in
// the folder named after the set beside the content file (FOLDER/smashdrv.zip,
// which the caller makes). With SET "atvtrack", that set carrying its own
// scene program, as FOLDER/atvtrack.
//
//   write_gaelco_set FOLDER [SET]
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "frontend/gaelco_fixture_set.h"

using namespace vesk::test;

int main(int argc, char** argv) {
  const std::string name = argc == 3 ? argv[2] : "smashdrv";
  if ((argc != 2 && argc != 3) || (name != "smashdrv" && name != "atvtrack")) {
    std::fprintf(stderr, "usage: %s FOLDER [smashdrv | atvtrack]\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path out = argv[1];
  std::error_code error;
  fs::create_directories(out, error);
  const fs::path folder = out / name;
  fs::remove_all(folder, error);

  GaelcoFixtureSet set(name, true);
  if (::testing::Test::HasFailure()) return 1;
  // Moved, not copied, so the large chips stay sparse; a copy where the
  // scratch folder lies on another file system.
  const fs::path made = fs::path(set.games.path()) / name;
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
