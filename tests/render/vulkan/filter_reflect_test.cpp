// The reflection of filter passes' SPIR-V over modules assembled here: the
// block and its members, textures, inputs and constants read back; modules
// that are short, cut, too large for themselves, or name ids and members
// they do not have refused without a read outside them.
#include "render/vulkan/filter_reflect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

// A module of the five header words and instructions appended to it.
struct Module {
  std::vector<uint32_t> words = {0x07230203, 0x00010600, 0, 100, 0};
  Module& op(uint32_t opcode, std::initializer_list<uint32_t> operands) {
    words.push_back(uint32_t(operands.size() + 1) << 16 | opcode);
    words.insert(words.end(), operands);
    return *this;
  }
  Module& name(uint32_t opcode, std::vector<uint32_t> head, const std::string& text) {
    std::vector<uint32_t> s((text.size() + 4) / 4);
    std::memcpy(s.data(), text.data(), text.size());
    words.push_back(uint32_t(head.size() + s.size() + 1) << 16 | opcode);
    words.insert(words.end(), head.begin(), head.end());
    words.insert(words.end(), s.begin(), s.end());
    return *this;
  }
};

// float 1, vec2 2, mat4 (columns 3) 4, array of 3 floats 6 (stride 4,
// length constant 5), a struct 7 inside the block 8 named
// gl_DefaultUniformBlock, its pointer 9, variable 10 at binding 1; a sampled
// image 11 and its pointer 12, variable 13 "Source" at binding 2; an input
// 14 "TexCoord" at location 1 through pointer 15; a specialisation constant 16 "WARP"
// of id 3.
Module full_module() {
  Module m;
  m.op(22, {1, 32})
      .op(23, {2, 1, 2})
      .op(23, {3, 1, 4})
      .op(24, {4, 3, 4})
      .op(21, {17, 32, 0})
      .op(43, {17, 5, 3})
      .op(28, {6, 1, 5})
      .op(30, {7, 1})
      .op(30, {8, 2, 4, 6, 7, 1})
      .op(32, {9, 2, 8})
      .op(59, {9, 10, 2})
      .op(27, {11, 18})
      .op(32, {12, 0, 11})
      .op(59, {12, 13, 0})
      .op(32, {15, 1, 2})
      .op(59, {15, 14, 1})
      .op(50, {1, 16, 0})
      .name(5, {8}, "gl_DefaultUniformBlock")
      .name(6, {8, 0}, "OutputSize")
      .name(6, {8, 1}, "MVPMatrix")
      .name(6, {8, 2}, "Weights")
      .name(6, {8, 3}, "Inner")
      .name(6, {8, 4}, "FrameCount")
      .name(5, {13}, "Source")
      .name(5, {14}, "TexCoord")
      .name(5, {16}, "WARP")
      .op(71, {6, 6, 4})
      .op(71, {10, 33, 1})
      .op(71, {13, 33, 2})
      .op(71, {14, 30, 1})
      .op(71, {16, 1, 3})
      .op(72, {8, 0, 35, 0})
      .op(72, {8, 1, 35, 16})
      .op(72, {8, 2, 35, 80})
      .op(72, {8, 3, 35, 96})
      .op(72, {8, 4, 35, 160});
  return m;
}

TEST(FilterReflect, TheBlockTexturesInputsAndConstantsReadBack) {
  std::optional<FilterStage> s = reflect_filter_stage(full_module().words);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->block.binding, 1);
  EXPECT_EQ(s->block.members, (std::map<std::string, uint32_t>{
                                  {"OutputSize", 0}, {"MVPMatrix", 16}, {"Weights", 80}, {"Inner", 96}, {"FrameCount", 160}}));
  // The structure member counts 64 bytes: the last member ends at 164, 176 rounded.
  EXPECT_EQ(s->block.size, 176u);
  EXPECT_EQ(s->textures, (std::map<std::string, uint32_t>{{"Source", 2}}));
  EXPECT_EQ(s->inputs, (std::map<std::string, uint32_t>{{"TexCoord", 1}}));
  EXPECT_EQ(s->constants, (std::map<std::string, uint32_t>{{"WARP", 3}}));
}

TEST(FilterReflect, ALoneStructureMemberCounts64Bytes) {
  Module m;
  m.op(30, {7}).op(30, {8, 7}).op(32, {9, 2, 8}).op(59, {9, 10, 2}).name(5, {8}, "gl_DefaultUniformBlock");
  std::optional<FilterStage> s = reflect_filter_stage(m.words);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->block.binding, 0);  // no Binding decoration
  EXPECT_EQ(s->block.size, 64u);
}

TEST(FilterReflect, FilesAndHeaders) {
  EXPECT_TRUE(spirv_words({1, 2, 3}).empty());
  EXPECT_EQ(spirv_words({3, 2, 0x23, 7, 9}), (std::vector<uint32_t>{0x07230203}));
  EXPECT_FALSE(reflect_filter_stage(spirv_words({1, 2, 3})));
  // Five words are a valid, empty module: no block.
  std::optional<FilterStage> empty = reflect_filter_stage(Module{}.words);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->block.binding, -1);
  EXPECT_TRUE(empty->textures.empty());
  Module wrong;
  wrong.words[0] = 0x03022307;
  EXPECT_FALSE(reflect_filter_stage(wrong.words));
  const std::vector<uint32_t> header = Module{}.words;
  std::vector<uint32_t> four(header.begin(), header.begin() + 4);
  EXPECT_FALSE(reflect_filter_stage(four));
  EXPECT_EQ(spirv_string(std::vector<uint32_t>{0x64636261, 0x00006665}.data(), 2), "abcdef");
  EXPECT_EQ(spirv_string(std::vector<uint32_t>{0x64636261}.data(), 1), "abcd");  // no zero within the words
}

// Each copy is its own allocation of exactly its words, so a read beyond
// them is caught in the sanitizer build.
bool refused(std::vector<uint32_t> words) {
  std::vector<uint32_t> exact(words.begin(), words.end());
  exact.shrink_to_fit();
  return !reflect_filter_stage(std::span<const uint32_t>(exact.data(), exact.size()));
}

TEST(FilterReflect, BrokenModulesAreRefused) {
  std::vector<uint32_t> whole = full_module().words;
  ASSERT_FALSE(refused(whole));
  // Cut short at every word past the header: somewhere an instruction ends
  // beyond the module.
  for (size_t n = 6; n < whole.size(); ++n) {
    std::vector<uint32_t> cut(whole.begin(), whole.begin() + long(n));
    size_t at = 5;
    while (at < cut.size() && (cut[at] >> 16) <= cut.size() - at) at += cut[at] >> 16;
    EXPECT_EQ(refused(cut), at != cut.size()) << n << " words";
  }
  struct Case {
    const char* name;
    Module module;
  };
  Module huge;
  huge.op(5, {1, 0x41});
  huge.words[5] |= 0xFFFF0000;
  Module zero;
  zero.words.push_back(0);
  Module beyond_bound;
  beyond_bound.op(22, {100, 32});
  Module beyond_bound_type;
  beyond_bound_type.op(32, {9, 2, 4000});
  Module member_beyond;
  member_beyond.op(22, {1, 32}).op(30, {8, 1}).name(6, {8, 1}, "Two");
  Module offset_beyond;
  offset_beyond.op(22, {1, 32}).op(30, {8, 1}).op(72, {8, 3, 35, 16});
  Module offset_without_value;
  offset_without_value.op(22, {1, 32}).op(30, {8, 1}).op(72, {8, 0, 35});
  Module binding_without_value;
  binding_without_value.op(71, {10, 33});
  Module short_vector;
  short_vector.op(23, {2, 1});
  for (const Case& c : {Case{"a huge word count", huge}, Case{"a word count of 0", zero},
                        Case{"an id at the bound", beyond_bound}, Case{"a type beyond the bound", beyond_bound_type},
                        Case{"a member name beyond the structure", member_beyond},
                        Case{"a member offset beyond the structure", offset_beyond},
                        Case{"an offset without its value", offset_without_value},
                        Case{"a binding without its value", binding_without_value},
                        Case{"a vector without its count", short_vector}})
    EXPECT_TRUE(refused(c.module.words)) << c.name;
  // Decorations the reflection does not read need no operand.
  Module block_decoration;
  block_decoration.op(71, {8, 2});
  EXPECT_FALSE(refused(block_decoration.words));
}

TEST(FilterReflect, ThingsSharingABinding) {
  FilterBlock vertex, fragment, none;
  vertex.binding = 0;
  fragment.binding = 1;
  EXPECT_FALSE(shared_filter_binding(vertex, fragment, {{"Source", 2}, {"OrigTexture", 3}}));
  EXPECT_FALSE(shared_filter_binding(none, none, {{"Source", 0}}));
  EXPECT_EQ(shared_filter_binding(vertex, fragment, {{"Source", 1}}), 1u);  // a texture at the fragment block's
  fragment.binding = 0;
  EXPECT_EQ(shared_filter_binding(vertex, fragment, {}), 0u);  // two blocks at one binding
  EXPECT_EQ(shared_filter_binding(none, none, {{"A", 4}, {"B", 4}}), 4u);
}

}  // namespace
}  // namespace vesk::test
