// The reflection of a filter pass's SPIR-V: one walk over the instructions
// collecting names, types, decorations and variables by id, then the block,
// textures, inputs and constants from them.
#include "render/vulkan/filter_reflect.h"

#include <set>
#include <unordered_map>

namespace vesk {

namespace {

// Turns a SPIR-V module into the uniform block, textures, inputs and specialisation constants that
// can be set by name. reflect_filter_stage walks the instructions once, filling a Reading with
// facts keyed by id, and gives up on a malformed instruction. Only after the walk does it join
// them, going from each variable through its pointer type to the type pointed at, with size_of
// measuring the block's members. spirv_words has to run first to make words of a file's bytes, and
// shared_filter_binding compares what came out of both stages.
constexpr uint32_t magic = 0x07230203;

// Facts are kept raw by id because SPIR-V puts names and decorations ahead of the types and
// variables they belong to. The two member tables are keyed by structure id and member index.
struct Reading {
  std::unordered_map<uint32_t, std::string> names;
  std::map<std::pair<uint32_t, uint32_t>, std::string> member_names;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> member_offsets;
  std::unordered_map<uint32_t, uint32_t> sizes;                        // scalar and vector types
  std::unordered_map<uint32_t, uint32_t> matrix_columns;
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> arrays;  // element type, length id
  std::unordered_map<uint32_t, std::vector<uint32_t>> structs;
  std::unordered_map<uint32_t, uint32_t> pointees;
  std::unordered_map<uint32_t, uint32_t> constants;
  std::set<uint32_t> sampled_images, spec_constants;
  struct Variable {
    // type is the id of a pointer type, so pointees has to be asked before the other type tables.
    uint32_t type, id, storage;
  };
  std::vector<Variable> variables;
  std::unordered_map<uint32_t, uint32_t> constant_ids, strides, locations, bindings;
};

// Bytes a type takes in the block, or 0 when unknown, as for a nested structure or an array whose
// length is a specialisation constant. Each matrix column counts as 16 bytes, so four columns give
// 64; an array of stride 16 and length 3 gives 48.
uint32_t size_of(const Reading& r, uint32_t type) {
  if (auto s = r.sizes.find(type); s != r.sizes.end()) return s->second;
  if (auto m = r.matrix_columns.find(type); m != r.matrix_columns.end()) return m->second * 16;
  if (auto a = r.arrays.find(type); a != r.arrays.end()) {
    auto stride = r.strides.find(type);
    auto length = r.constants.find(a->second.second);
    if (stride != r.strides.end() && length != r.constants.end()) return stride->second * length->second;
  }
  return 0;
}

}  // namespace

std::string spirv_string(const uint32_t* words, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) {
      // The lowest byte comes first: 0x6E69616D gives m, a, i, n.
      char c = char(words[i] >> (8 * b) & 0xFF);
      if (c == 0) return s;
      s.push_back(c);
    }
  return s;
}

std::vector<uint32_t> spirv_words(const std::vector<uint8_t>& bytes) {
  // The division drops the remainder: 10 bytes give 2 words, and the loop stops at byte 7. Putting
  // words together by shifts gives the same result on a host of either byte order.
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
  return words;
}

std::optional<FilterStage> reflect_filter_stage(std::span<const uint32_t> words) {
  // The header is five words, with the id bound in the fourth. The magic also turns away a module
  // of the opposite byte order.
  if (words.size() < 5 || words[0] != magic) return std::nullopt;
  const uint32_t bound = words[3];
  Reading r;
  bool fine = true;
  // Only notes a bad id and still returns it; the test after the switch then rejects the module.
  auto id = [&](uint32_t v) {
    if (v >= bound) fine = false;
    return v;
  };
  for (size_t at = 5; at < words.size();) {
    const uint32_t count = words[at] >> 16, opcode = words[at] & 0xFFFF;
    // A zero length would keep the loop in place for ever, and a length past the end would let
    // operands be read outside the module.
    if (count == 0 || count > words.size() - at) return std::nullopt;
    const uint32_t* w = &words[at];  // w[0] the opcode word, w[1 .. count - 1] the operands
    // Stands before each operand access: need(4) means that w[1] to w[3] exist.
    auto need = [&](uint32_t n) {
      if (count < n) fine = false;
      return count >= n;
    };
    switch (opcode) {
      case 5:  // OpName
        if (need(2)) r.names[id(w[1])] = spirv_string(w + 2, count - 2);
        break;
      case 6:  // OpMemberName
        if (need(3)) r.member_names[{id(w[1]), w[2]}] = spirv_string(w + 3, count - 3);
        break;
      case 21:  // OpTypeInt
      case 22:  // OpTypeFloat
        if (need(3)) r.sizes[id(w[1])] = w[2] / 8;
        break;
      case 23:  // OpTypeVector
        if (need(4)) {
          auto c = r.sizes.find(id(w[2]));
          // The component type is declared earlier, so its size is already known: four 4-byte
          // floats make 16. A component without a recorded size, such as bool, leaves 0.
          r.sizes[id(w[1])] = c == r.sizes.end() ? 0 : c->second * w[3];
        }
        break;
      case 24:  // OpTypeMatrix
        if (need(4)) r.matrix_columns[id(w[1])] = w[3];
        break;
      case 27:  // OpTypeSampledImage
        if (need(2)) r.sampled_images.insert(id(w[1]));
        break;
      case 28:  // OpTypeArray
        if (need(4)) r.arrays[id(w[1])] = {id(w[2]), id(w[3])};
        break;
      case 30:  // OpTypeStruct
        if (need(2)) {
          std::vector<uint32_t>& members = r.structs[id(w[1])];
          for (uint32_t i = 2; i < count; ++i) members.push_back(id(w[i]));
        }
        break;
      case 32:  // OpTypePointer
        if (need(4)) r.pointees[id(w[1])] = id(w[3]);
        break;
      case 43:  // OpConstant
        // Only the first value word is kept, which is enough for a 32-bit array length.
        if (need(4)) r.constants[id(w[2])] = w[3];
        break;
      case 48:  // OpSpecConstantTrue
      case 49:  // OpSpecConstantFalse
      case 50:  // OpSpecConstant
        if (need(3)) r.spec_constants.insert(id(w[2]));
        break;
      case 59:  // OpVariable
        if (need(4)) r.variables.push_back({id(w[1]), id(w[2]), w[3]});
        break;
      case 71:  // OpDecorate
        if (need(3)) {
          const uint32_t target = id(w[1]), decoration = w[2];
          std::unordered_map<uint32_t, uint32_t>* into = decoration == 1    ? &r.constant_ids
                                                         : decoration == 6  ? &r.strides
                                                         : decoration == 30 ? &r.locations
                                                         : decoration == 33 ? &r.bindings
                                                                            : nullptr;
          // need comes second so that other decorations, which may have no fourth word, do not
          // fail the module.
          if (into && need(4)) (*into)[target] = w[3];
        }
        break;
      case 72:  // OpMemberDecorate
        if (need(4) && w[3] == 35 && need(5)) r.member_offsets[{id(w[1]), w[2]}] = w[4];
        break;
      default:
        break;
    }
    if (!fine) return std::nullopt;
    at += count;
  }
  // A member named or decorated beyond its structure's members.
  auto members_of = [&](uint32_t s) {
    auto it = r.structs.find(s);
    return it == r.structs.end() ? size_t{0} : it->second.size();
  };
  // These checks wait for the end of the walk, since member names and offsets come before the
  // structure's declaration. An id that is no structure counts as having no members.
  for (const auto& [key, name] : r.member_names)
    if (key.second >= members_of(key.first)) return std::nullopt;
  for (const auto& [key, offset] : r.member_offsets)
    if (key.second >= members_of(key.first)) return std::nullopt;

  FilterStage out;
  for (const Reading::Variable& v : r.variables) {
    auto pointee = r.pointees.find(v.type);
    if (pointee == r.pointees.end()) continue;
    const uint32_t type = pointee->second;
    auto name = r.names.find(v.id);
    auto binding = r.bindings.find(v.id);
    if (v.storage == 2) {
      auto type_name = r.names.find(type);
      if (type_name == r.names.end() || type_name->second != "gl_DefaultUniformBlock") continue;
      FilterBlock& b = out.block;
      // A block without a binding decoration goes to 0, since a negative number would mean that
      // the stage has no block.
      b.binding = binding == r.bindings.end() ? 0 : int32_t(binding->second);
      b.members.clear();
      uint64_t end = 0;
      auto st = r.structs.find(type);
      const std::vector<uint32_t> none;
      const std::vector<uint32_t>& members = st == r.structs.end() ? none : st->second;
      for (uint32_t m = 0; m < members.size(); ++m) {
        auto off = r.member_offsets.find({type, m});
        const uint32_t offset = off == r.member_offsets.end() ? 0 : off->second;
        uint32_t size = size_of(r, members[m]);
        // A member of unknown size is taken as 64 bytes, so that it still counts towards the
        // block's size.
        if (size == 0) size = 64;
        auto member_name = r.member_names.find({type, m});
        if (member_name != r.member_names.end()) b.members[member_name->second] = offset;
        end = std::max(end, uint64_t(offset) + size);
      }
      // Rounds up to 16: a last member of 4 bytes at offset 64 ends at 68 and gives 80. The sum is
      // 64-bit so that a huge offset cannot wrap, and the cap is itself a multiple of 16.
      b.size = uint32_t(std::min<uint64_t>((end + 15) / 16 * 16, 0xFFFFFFF0u));
    } else if (v.storage == 0) {
      // The pointee itself must be a sampled image, so arrays of them are left out, as are
      // textures without a name or a binding.
      if (r.sampled_images.count(type) && binding != r.bindings.end() && name != r.names.end())
        out.textures[name->second] = binding->second;
    } else if (v.storage == 1) {
      auto location = r.locations.find(v.id);
      // Built-in inputs carry no location and drop out here.
      if (location != r.locations.end() && name != r.names.end()) out.inputs[name->second] = location->second;
    }
  }
  for (uint32_t c : r.spec_constants) {
    auto id = r.constant_ids.find(c);
    auto name = r.names.find(c);
    // Both are needed: the name finds the value, the id places it in the pipeline.
    if (id != r.constant_ids.end() && name != r.names.end()) out.constants[name->second] = id->second;
  }
  return out;
}

std::optional<uint32_t> shared_filter_binding(const FilterBlock& vertex, const FilterBlock& fragment,
                                              const std::map<std::string, uint32_t>& textures) {
  std::set<uint32_t> taken;
  for (const FilterBlock* b : {&vertex, &fragment}) {
    if (b->binding < 0) continue;
    // insert reports false for a number already taken: blocks at 0 and 1 with a texture at 1
    // return 1.
    if (!taken.insert(uint32_t(b->binding)).second) return uint32_t(b->binding);
  }
  for (const auto& [name, binding] : textures)
    if (!taken.insert(binding).second) return binding;
  return std::nullopt;
}

}  // namespace vesk
