// The preset file: trimmed key and value lines, comments, the first value of
// a key winning; the passes it names and the parameters their shaders declare.
#include "render/filter_preset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/services.h"

namespace vesk {

namespace {

// The newline is left out because read_preset_keys has already split the text at it; the carriage
// return is in so that files with CR LF line ends read the same.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A string of nothing but blanks leaves from equal to to after the first loop, and comes out
// empty.
std::string trimmed(const std::string& s) {
  size_t from = 0, to = s.size();
  while (from < to && blank(s[from])) ++from;
  while (to > from && blank(s[to - 1])) --to;
  return s.substr(from, to - from);
}

// A relative value goes after the preset's folder; an empty one leaves the
// folder alone.
std::string pass_path(const std::string& preset, const std::string& value) {
  // With preset "filters/soft.cfg" and value "a.glsl" the result is "filters/a.glsl". A preset
  // named without a folder gives the value unchanged, and an absolute value replaces the folder,
  // as the path operator / does.
  std::filesystem::path folder = std::filesystem::path(preset).parent_path();
  if (value.empty()) return folder.string();
  if (folder.empty()) return value;
  return (folder / value).string();
}

// Any other word, "source" included, gives 0, a share of what the pass reads.
int32_t scale_type_of(const std::string& text) {
  if (text == "viewport") return 1;
  if (text == "absolute") return 2;
  return 0;
}

}  // namespace

PresetKeys read_preset_keys(const std::string& text) {
  PresetKeys keys;
  size_t at = 0;
  // at may equal the size: a text ending in a newline then yields one last empty line, which is
  // skipped. Otherwise end becomes the size and at passes it, which ends the loop.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // A section header ends the reading; keys after it are not seen.
    if (line[0] == '[') break;
    size_t key_end = line.find_first_of(" =");
    if (key_end == std::string::npos) continue;
    // Spaces and equals signs are skipped as one run, so "a=1", "a = 1" and "a 1" all give key "a"
    // and value "1".
    size_t value_at = line.find_first_not_of(" =", key_end);
    std::string value = value_at == std::string::npos ? std::string() : line.substr(value_at);
    value = value.substr(0, value.find('#'));
    // When the closing quote is missing, find gives npos and the length is still huge, so substr
    // takes the rest. The line shader0 = "a.glsl" ends up as a.glsl.
    if (!value.empty() && value[0] == '"') value = value.substr(1, value.find('"', 1) - 1);
    value = trimmed(value);
    // emplace leaves an existing key alone, which makes the first line win. Empty values are not
    // stored, so a later line can still give the key and lookups fall back as if it were absent.
    if (!value.empty()) keys.emplace(line.substr(0, key_end), value);
  }
  return keys;
}

std::string preset_lookup(const PresetKeys& keys, const std::string& key, const std::string& fallback) {
  auto it = keys.find(key);
  return it == keys.end() ? fallback : it->second;
}

bool preset_flag(const PresetKeys& keys, const std::string& key) {
  auto it = keys.find(key);
  if (it == keys.end()) return false;
  if (it->second == "true") return true;
  if (it->second == "false") return false;
  // Text with no leading number reads as 0 and so as false; "2x" reads as 2 and so as true.
  return int32_t(std::strtol(it->second.c_str(), nullptr, 10)) != 0;
}

TextFile read_text_file(const std::string& path) {
  TextFile file;
  if (auto bytes = read_file(path.c_str())) {
    file.text.assign(bytes->begin(), bytes->end());
    file.ok = true;
  }
  return file;
}

void read_filter_pass(const PresetKeys& keys, uint32_t n, FilterPass& pass) {
  std::string number = std::to_string(n);
  std::string wrap = preset_lookup(keys, "wrap_mode" + number, "");
  pass.wrap = wrap == "repeat" ? 2 : wrap == "mirrored_repeat" ? 3 : wrap == "clamp_to_edge" ? 1 : 0;
  // Presets say how a pass reads its input, while the record says how its output is read, hence
  // the number of the next pass: pass 0 takes "filter_linear1". The sum is made in 64 bits so that
  // the largest n does not wrap to 0.
  pass.filter_linear = preset_flag(keys, "filter_linear" + std::to_string(uint64_t{n} + 1));
  pass.float_framebuffer = preset_flag(keys, "float_framebuffer" + number);
  const char* axes[2] = {"x", "y"};
  for (int a = 0; a < 2; ++a) {
    // The key for both axes wins over the one for a single axis: "scale_type0" is tried before
    // "scale_type_x0", then "source" is taken. The scale below follows the same order and ends at
    // 1.0.
    std::string type = preset_lookup(keys, "scale_type" + number,
                                     preset_lookup(keys, std::string("scale_type_") + axes[a] + number, "source"));
    pass.scale_type[a] = scale_type_of(type);
    std::string scale =
        preset_lookup(keys, "scale" + number, preset_lookup(keys, std::string("scale_") + axes[a] + number, "1.0"));
    pass.scale[a] = std::strtof(scale.c_str(), nullptr);
  }
}

void read_pass_parameters(const std::string& source, std::vector<FilterParameter>& parameters) {
  static constexpr char pragma[] = "#pragma parameter";
  static constexpr size_t pragma_size = sizeof pragma - 1;  // 17
  for (size_t at = source.find(pragma); at != std::string::npos; at = source.find(pragma, at + pragma_size)) {
    size_t end = source.find('\n', at);
    std::string line = source.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.size() <= pragma_size) continue;
    size_t name_at = line.find_first_not_of(" \t", pragma_size);
    if (name_at == std::string::npos) continue;
    size_t name_end = line.find_first_of(" \t", name_at);
    if (name_end == std::string::npos) continue;
    std::string name = line.substr(name_at, name_end - name_at);
    size_t open = line.find('"', name_end);
    if (open == std::string::npos) continue;
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    size_t description = close - open - 1;
    if (name.size() > 63 || description == 0 || description > 63) continue;
    bool known = false;
    // The list is shared by all passes, so a name declared again, even in a later pass's file,
    // keeps the first value.
    for (const FilterParameter& p : parameters) known = known || p.name == name;
    if (!known) parameters.push_back({name, std::strtof(line.c_str() + close + 1, nullptr)});
  }
}

// With "parameters" holding "a;b", the keys "a" and "b" are looked up. A key not named there
// overrides nothing, a named one without a value gives 0, and a name no shader declares is
// ignored.
void apply_preset_parameters(const PresetKeys& keys, std::vector<FilterParameter>& parameters) {
  std::string names = preset_lookup(keys, "parameters", "");
  size_t at = 0;
  while (at <= names.size()) {
    size_t end = names.find(';', at);
    if (end == std::string::npos) end = names.size();
    std::string piece = names.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    for (FilterParameter& p : parameters)
      if (p.name == piece) p.value = std::strtof(preset_lookup(keys, piece, "0").c_str(), nullptr);
  }
}

std::optional<FilterPreset> read_filter_preset(const std::string& path) {
  TextFile file = read_text_file(path);
  if (!file.ok) {
    std::fprintf(stderr, "ERROR: filter: cannot read '%s'\n", path.c_str());
    return std::nullopt;
  }
  PresetKeys keys = read_preset_keys(file.text);
  // 64 bits, and each pass's record only once its file is read: an absurd
  // count fails at the first missing file and costs nothing before.
  long long count = std::strtoll(preset_lookup(keys, "shaders", "0").c_str(), nullptr, 10);
  // Text that is not a number reads as 0 and is refused here too, which keeps the promise of at
  // least one pass.
  if (count < 1) {
    std::fprintf(stderr, "ERROR: filter: '%s' has no passes\n", path.c_str());
    return std::nullopt;
  }
  FilterPreset preset;
  for (long long n = 0; n < count; ++n) {
    FilterPass pass;
    pass.path = pass_path(path, preset_lookup(keys, "shader" + std::to_string(n), ""));
    TextFile source = read_text_file(pass.path);
    if (!source.ok) {
      std::fprintf(stderr, "ERROR: filter: cannot read '%s'\n", pass.path.c_str());
      return std::nullopt;
    }
    pass.source = std::move(source.text);
    read_pass_parameters(pass.source, preset.parameters);
    read_filter_pass(keys, uint32_t(n), pass);
    // The last pass fills the output rectangle, so a scale of its own has no place. Even
    // "viewport" at 1.0 is refused, since its type is not 0.
    if (n == count - 1 &&
        (pass.scale_type[0] != 0 || pass.scale_type[1] != 0 || pass.scale[0] != 1.0f || pass.scale[1] != 1.0f)) {
      std::fprintf(stderr, "ERROR: filter: the last pass of '%s' has a scale: not taken\n", path.c_str());
      return std::nullopt;
    }
    preset.passes.push_back(std::move(pass));
  }
  // This has to follow the loop: overrides only change parameters already in the list, and the
  // last pass may still add some.
  apply_preset_parameters(keys, preset.parameters);
  return preset;
}

// For a 960 x 720 rect and a 640 x 480 source, scale 0.5 gives 480 x 360 by viewport and 320 x 240
// by source; absolute 512 gives 512 whatever the other two are. Results may have a fraction.
void pass_output_size(const int32_t (&scale_type)[2], const float (&scale)[2], const float (&rect)[2],
                      const float (&source)[2], float (&size)[2]) {
  for (int a = 0; a < 2; ++a)
    size[a] = scale_type[a] == 1 ? scale[a] * rect[a] : scale_type[a] == 2 ? scale[a] : scale[a] * source[a];
}

float pass_texture_side(float size) {
  // The cap keeps the conversion to an integer in range and the loop below short, ending at 2^30
  // at most. A side of 1280.7 counts as 1280 and gives 2048; anything below 1 gives 1.
  double whole = size >= 1.0f ? double(int64_t(std::min(size, 1e9f))) : 1.0;
  double side = 1;
  while (side < whole) side *= 2;
  return float(side);
}

}  // namespace vesk
