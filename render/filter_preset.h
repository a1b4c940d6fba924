// Picture filter presets: a text file of key and value lines naming the
// shader file of every pass, how each pass is scaled, sampled and stored, and
// overrides of the parameters the shaders declare. Both drawings read their
// filters through this; nothing here knows a graphics API.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct FilterParameter {
  std::string name;
  float value = 0;  // the first declaration's, or the preset's override
};

struct FilterPass {
  std::string path;    // the pass's shader file
  std::string source;  // its whole text
  bool filter_linear = false;      // what this pass writes is read linearly
  bool float_framebuffer = false;  // what this pass writes holds floats
  int32_t wrap = 0;                // 0 clamp to border, 1 to edge, 2 repeat, 3 mirrored repeat
  int32_t scale_type[2] = {0, 0};  // x, y: 0 source, 1 viewport, 2 absolute
  float scale[2] = {1.0f, 1.0f};
};

struct FilterPreset {
  std::vector<FilterPass> passes;           // at least one
  std::vector<FilterParameter> parameters;  // each name once, in the order first declared
};

using PresetKeys = std::map<std::string, std::string>;

// Empty after one "ERROR: filter: ..." line on the standard error stream when
// the preset is refused.
std::optional<FilterPreset> read_filter_preset(const std::string& path);

// The key lines of a preset's text (the first line giving a key wins).
PresetKeys read_preset_keys(const std::string& text);
std::string preset_lookup(const PresetKeys& keys, const std::string& key, const std::string& fallback);
// Absent false, "true" true, "false" false, else the leading integer is not 0.
bool preset_flag(const PresetKeys& keys, const std::string& key);

struct TextFile {
  std::string text;
  bool ok = false;
};
TextFile read_text_file(const std::string& path);

// Scaling, sampling and storage of pass `n` from its keys.
void read_filter_pass(const PresetKeys& keys, uint32_t n, FilterPass& pass);
// Appends the "#pragma parameter" declarations of a source not yet in the list.
void read_pass_parameters(const std::string& source, std::vector<FilterParameter>& parameters);
// The overrides named by "parameters".
void apply_preset_parameters(const PresetKeys& keys, std::vector<FilterParameter>& parameters);

// The size a pass draws at, x and y, from its scale types: a share of what it
// reads (`source`), of the window picture (`rect`), or absolute.
void pass_output_size(const int32_t (&scale_type)[2], const float (&scale)[2], const float (&rect)[2],
                      const float (&source)[2], float (&size)[2]);
// The side of the texture holding a pass's picture: the smallest power of two
// not below the size's whole part.
float pass_texture_side(float size);

}  // namespace vesk
