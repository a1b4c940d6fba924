/*
 * Keeps the game list file on disk identical to the built-in list, then parses, checks and merges
 * it into one JSON document. open_game_list refreshes the file and passes its path to
 * read_game_list, which loads it and runs check_and_merge; a failure there ends in fail(), with
 * one log line and a null document. After the merge a clone's entry can be read without looking at
 * its parent. The lookup and typed readers at the end work on that document and hand out borrowed
 * pointers or plain values.
 */
#include "games/game_list.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/services.h"

namespace vesk {

namespace {

constexpr json_int_t kListVersion = 2;

std::string_view text_of(const json_t* string) {
  return std::string_view(json_string_value(string), json_string_length(string));
}

// The sizes are compared first, so memcmp never reads past the shorter content. A file that could
// not be read counts as different and gets written.
bool equals_builtin(const std::optional<std::vector<uint8_t>>& content) {
  return content && content->size() == builtin_game_list_size &&
         std::memcmp(content->data(), builtin_game_list, builtin_game_list_size) == 0;
}

// Through a temporary file and a rename: a crash or a reader never meets a
// half-written list. A failed write is not an error: the list on disk is read as it is.
void write_builtin(const std::string& path) {
  write_file(path, builtin_game_list, builtin_game_list_size, false);
}

// The checks of the whole list and the parent merge; false after the message.
bool check_and_merge(json_t* document) {
  // A root that is not an object yields null here too, and so ends in the version message.
  const json_t* version = json_object_get(document, "version");
  if (!json_is_integer(version)) {
    std::fprintf(stderr, "ERROR: the game list has no version number\n");
    return false;
  }
  if (json_integer_value(version) != kListVersion) {
    std::fprintf(stderr, "ERROR: invalid game list version: found %u, expected %u\n",
                 static_cast<unsigned>(json_integer_value(version)), static_cast<unsigned>(kListVersion));
    return false;
  }
  const json_t* roms = json_object_get(document, "roms");
  if (!json_is_array(roms)) {
    std::fprintf(stderr, "ERROR: invalid game list format\n");
    return false;
  }
  size_t index;
  json_t* entry;
  // One bad entry refuses the whole list. The later passes rely on this one when they print names
  // with %s.
  json_array_foreach(roms, index, entry) {
    if (!json_is_string(json_object_get(entry, "name")) || !json_is_string(json_object_get(entry, "mach"))) {
      std::fprintf(stderr, "ERROR: failed to parse rom list\n");
      return false;
    }
  }
  // A clone names another set that is not itself a clone, so one merge pass
  // in any order completes every clone.
  json_array_foreach(roms, index, entry) {
    const json_t* parent_name = json_object_get(entry, "parent");
    if (!parent_name) continue;
    const json_t* parent = nullptr;
    if (json_is_string(parent_name))
      parent = find_game(document, text_of(parent_name));
    // Refuses an unknown parent, a set naming itself, and chains: if a names b and b names c, a is
    // refused because b has a parent of its own.
    if (!parent || parent == entry || json_object_get(parent, "parent")) {
      std::fprintf(stderr, "ERROR: game '%s': \"parent\" is not another game of the list\n",
                   json_string_value(json_object_get(entry, "name")));
      return false;
    }
  }
  // Starts only after every parent has passed the check above, so text_of and find_game can be
  // used here without testing again.
  json_array_foreach(roms, index, entry) {
    const json_t* parent_name = json_object_get(entry, "parent");
    if (!parent_name) continue;
    json_t* parent = find_game(document, text_of(parent_name));
    const char* key;
    json_t* value;
    json_object_foreach(parent, key, value) {
      // These two stay the clone's own. Other keys are taken whole or not at all: a clone with its
      // own "controls" keeps just that list, and nothing from the parent's is added to it.
      if (std::strcmp(key, "title") == 0 || std::strcmp(key, "sections") == 0) continue;
      // The clone shares the parent's value: neither may change it in place.
      if (!json_object_get(entry, key)) json_object_set(entry, key, value);
    }
  }
  return true;
}

JsonDocument fail() {
  log_message(3, "the game list could not be read\n");
  return nullptr;
}

}  // namespace

JsonDocument read_game_list(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "ERROR: could not open game list '%s'\n", path.c_str());
    return fail();
  }
  json_error_t error;
  // The document owns the parsed tree from here on, so each early return below frees it.
  JsonDocument document(json_loadf(file, 0, &error));
  std::fclose(file);
  if (!document) {
    std::fprintf(stderr, "ERROR: can't load game list '%s': %s (line %d, column %d)\n", path.c_str(), error.text,
                 error.line, error.column);
    return fail();
  }
  if (!check_and_merge(document.get())) return fail();
  return document;
}

JsonDocument open_game_list(const std::string& system_folder) {
  const std::string folder = system_folder + "/vesk";
  // A folder that cannot be created is not reported here; opening the file in read_game_list then
  // fails and prints the message.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string path = folder + "/vesk-games.json";
  // Any difference, even one byte edited by hand, brings the built-in list back. An equal file is
  // not rewritten.
  if (!equals_builtin(read_file(path.c_str()))) write_builtin(path);
  return read_game_list(path);
}

// The entry is borrowed from the document and must not be released or used after it. Comparing
// lengths first keeps "abc" from matching "abcd".
json_t* find_game(const json_t* document, std::string_view set_name) {
  const json_t* roms = json_object_get(document, "roms");
  size_t index;
  json_t* entry;
  json_array_foreach(roms, index, entry) {
    const json_t* name = json_object_get(entry, "name");
    if (json_is_string(name) && json_string_length(name) == set_name.size() &&
        std::memcmp(json_string_value(name), set_name.data(), set_name.size()) == 0)
      return entry;
  }
  return nullptr;
}

// With a maximum of 255, 255 is returned, while 256, -1 and 3.0 give nothing. The default is not
// held against the maximum.
std::optional<uint32_t> json_int(const json_t* object, const char* key, uint32_t default_value, uint32_t maximum) {
  const json_t* value = json_object_get(object, key);
  if (!value) return default_value;
  if (!json_is_integer(value)) return std::nullopt;
  const json_int_t number = json_integer_value(value);
  if (number < 0 || number > static_cast<json_int_t>(maximum)) return std::nullopt;
  return static_cast<uint32_t>(number);
}

bool json_is_byte(const json_t* value) {
  return json_is_integer(value) && json_integer_value(value) >= 0 && json_integer_value(value) <= 255;
}

// On a refusal the flag keeps its old value. The numbers 0 and 1 are refused, as they are not JSON
// booleans.
bool json_bool(const json_t* entry, const char* key, const std::string& set_name, bool& flag) {
  const json_t* value = json_object_get(entry, key);
  if (!value) return true;
  if (!json_is_boolean(value)) {
    std::fprintf(stderr, "ERROR: game '%s': \"%s\" is not true or false\n", set_name.c_str(), key);
    return false;
  }
  flag = json_is_true(value);
  return true;
}

}  // namespace vesk
