// What the picture filter reads of a pass's SPIR-V modules, made from the
// pass's GLSL outside Vesk: the stage's block of loose uniforms (the type
// "gl_DefaultUniformBlock") with its members' offsets, its textures, its
// inputs and its specialisation constants. A module is a file from outside:
// nothing is read past an instruction or the module, and ids stay below the
// header's bound.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk {

// One stage's uniform block.
struct FilterBlock {
  int32_t binding = -1;  // -1: the stage has no block
  uint32_t size = 0;     // bytes, a multiple of 16
  std::map<std::string, uint32_t> members;  // name -> byte offset
};

struct FilterStage {
  FilterBlock block;
  std::map<std::string, uint32_t> textures;   // name -> binding
  std::map<std::string, uint32_t> inputs;     // name -> location
  std::map<std::string, uint32_t> constants;  // name -> specialisation id
};

// A SPIR-V literal string: bytes in little-endian order within each word, up
// to the first zero byte or the given words.
std::string spirv_string(const uint32_t* words, size_t count);

// The file's bytes as little-endian words, a trailing part of a word dropped;
// empty for a file of fewer than 4 bytes.
std::vector<uint32_t> spirv_words(const std::vector<uint8_t>& bytes);

// The stage of a module; empty when the module is not valid SPIR-V or names
// a member or decoration it does not have.
std::optional<FilterStage> reflect_filter_stage(std::span<const uint32_t> words);

// The binding that two things of a pass share (the blocks of both stages,
// then the textures in name order), or none.
std::optional<uint32_t> shared_filter_binding(const FilterBlock& vertex, const FilterBlock& fragment,
                                              const std::map<std::string, uint32_t>& textures);

}  // namespace vesk
