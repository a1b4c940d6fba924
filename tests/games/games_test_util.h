// Helpers of the game-list tests: a scratch folder, whole-file text and
// documents made from JSON text.
#pragma once

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "games/game_list.h"

namespace vesk::test {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-games-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no scratch folder";
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string builtin_text() { return std::string(builtin_game_list, builtin_game_list_size); }

// A document straight from JSON text, without the list's checks.
inline JsonDocument document_of(const std::string& text) {
  json_error_t error;
  JsonDocument document(json_loadb(text.data(), text.size(), 0, &error));
  EXPECT_TRUE(document) << error.text << " in " << text;
  return document;
}

// The built-in list read, checked and merged as a load reads it.
inline JsonDocument builtin_document() {
  ScratchFolder folder;
  return open_game_list(folder.path());
}

}  // namespace vesk::test
