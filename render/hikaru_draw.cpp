// One display list through the drawing: viewport groups 0 to 7, in each the
// polygon types background (5), punch-through (4), opaque (1, 2, 3) and
// translucent (6), and per mesh its program variant, blending, texture,
// sampler, and the Snap 2D or Native 2D treatment of meshes flat to the
// screen at higher scales.
#include <cmath>
#include <cstring>

#include "render/renderer.h"

namespace vesk {
namespace {

constexpr uint32_t type_order[6] = {5, 4, 1, 2, 3, 6};
// The order has no effect on the result, since one flagged mesh settles it for the group. Type 5
// is left out, so a flag found just on its meshes does not turn families on.
constexpr uint32_t family_scan[5] = {4, 1, 2, 3, 6};

// The GPU's depth bias is a 16-bit integer held as an f32.
bool family_flag(const HikaruMesh& mesh) {
  float b = mesh.depth_bias;
  // Written as a negated comparison so that a NaN is refused too. A float of 2^31 or more has no
  // int32 value and the cast below would be undefined.
  if (!(std::fabs(b) < 2147483648.0f)) return false;
  // Bit 10 is the family flag: a bias of 1029.0 is 0x405 and has it, 5.0 does not.
  return (static_cast<int32_t>(b) & 0x400) != 0;
}

// A depth cue that fades the fragment instead of mixing in a colour.
bool colourless_cue(const HikaruViewport& v) { return v.dq_behind != 0 && v.dq_type == 0 && v.dq_p > 0 && v.dq_q > 0; }

PolygonTypeState type_state(uint32_t type) {
  float one_step;
  uint32_t bits = 0x3b808081;  // 1/255
  std::memcpy(&one_step, &bits, 4);
  switch (type) {
    case 5: return {0, 0, one_step, 1};
    case 6: return {0, 1, one_step, 1};
    case 4: return {1, 1, 0.5f, 0};
    default: return {1, 1, -1.0f, 0};
  }
}

float f32_of(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

// Draws the list in taken. draw_frame and redraw_translucent both come here after setting taken
// and pending and putting last_texhead back to none. The two passes differ in draw_mesh's source
// of textures and in when translucent fragments are counted.
void Renderer::draw_list() {
  const DisplayList& list = *taken;
  ListOptions options{switches[0] ? stdout : nullptr, static_cast<uint8_t>(switches[8] != 0),
                      static_cast<uint8_t>(switches[9] != 0)};
  drawing_->begin_list(list, options);
  for (uint32_t g = 0; g < 8; ++g) {
    drawing_->begin_viewport();
    // Decided over the whole group before its first type is drawn, because a single flagged mesh
    // changes the program variant of every depth-writing type in the group.
    families_present_ = false;
    for (uint32_t t : family_scan) {
      for (uint32_t i = 0; i < list.mesh_counts[g][t] && !families_present_; ++i)
        if (family_flag(list.meshes[g][t][i])) families_present_ = true;
      if (families_present_) break;
    }
    if (families_present_) drawing_->begin_families();

    for (uint32_t t : type_order) {
      uint32_t count = list.mesh_counts[g][t];
      // Empty and switched-off types are left before begin_polygon_type, which keeps its calls
      // paired with end_polygon_type or end_translucent.
      if (count == 0) continue;
      // A negative switch 6 draws all types; 0 or more keeps just the type of that number.
      if (switches[6] >= 0 && static_cast<uint32_t>(switches[6]) != t) continue;
      PolygonTypeState ts = type_state(t);
      drawing_->begin_polygon_type(ts);
      families_active_ = families_present_ && ts.depth_writes;
      state_.blend_index = 0;
      state_.weigh_by_alpha = 0;
      const HikaruMesh* meshes = list.meshes[g][t];
      // Blend index 0 is plain drawing, 1 the colourless cue, and 2 to 5 the four material modes.
      // A blend_word of 0x00030000 gives w = 3: mode 3, no weighing by alpha, index 5. A material
      // outside the list is treated like a word of 0: mode 0, weighed by alpha, index 2.
      auto blend_from_material = [&](const HikaruMesh& mesh) {
        if (mesh.material < list.materials.count) {
          uint32_t w = list.materials.data[mesh.material].blend_word >> 16;
          state_.blend_mode = w & 3;
          state_.weigh_by_alpha = (w & 1) == 0;
        } else {
          state_.blend_mode = 0;
          state_.weigh_by_alpha = 1;
        }
        state_.blend_index = static_cast<uint8_t>(2 + state_.blend_mode);
      };
      if (t != 6) {
        for (uint32_t i = 0; i < count; ++i) {
          const HikaruMesh& mesh = meshes[i];
          if (t == 5) {
            blend_from_material(mesh);
          } else {
            // The same test as has_cue in draw_mesh, which picks the program; the two have to
            // change together, or the blending would no longer fit the program's output.
            bool cue = mesh.viewport < list.viewports.count && colourless_cue(list.viewports.data[mesh.viewport]) &&
                       mesh.poly_type != 5 && mesh.poly_type != 6 && switches[10] == 0;
            state_.blend_index = cue ? 1 : 0;
          }
          draw_mesh(mesh, list);
        }
        drawing_->end_polygon_type();
        continue;
      }
      drawing_->begin_translucent();
      collecting_ = true;
      uint32_t fragments = 0;
      // A first drawing leaves after one pass, its count still unknown. A redraw reads the count
      // at once and collects again while it exceeds the room: with room for 100000 and 150000
      // counted, the room becomes 200000 if the card allows it, and the second pass fits. The loop
      // ends because grow_fragments returns true only when the room has really grown.
      for (;;) {
        drawing_->collect_fragments(g, pending.slot);
        for (uint32_t i = 0; i < count; ++i) {
          blend_from_material(meshes[i]);
          draw_mesh(meshes[i], list);
        }
        drawing_->end_collecting();
        if (!redrawing_) {
          // Group 3 sets bit 3 (0x8). draw_frame or finish later hands the mask to fragment_count
          // to learn whether the fragments of these groups fitted.
          pending.later_mask |= 1u << g;
          drawing_->count_fragments_later(g, pending.slot);
          // Stands for "perhaps some", so that end_translucent is not told the group is empty
          // while the count is still outstanding.
          fragments = 1;
          break;
        }
        fragments = drawing_->count_fragments(g, pending.slot);
        if (!(fragments > room && grow_fragments(fragments))) break;
      }
      collecting_ = false;
      drawing_->end_translucent(fragments != 0);
    }
  }
  families_present_ = families_active_ = false;
  drawing_->end_list();
}

// Chooses the program variant from the mesh's records, then texture and sampler, then the 2D
// treatment, and draws. A mesh with a missing record is still drawn, with just the pattern,
// collect and families choices filled in.
void Renderer::draw_mesh(const HikaruMesh& mesh, const DisplayList& list) {
  MeshVariant v;
  v.has_pattern = (mesh.pattern & 15) != 0;
  v.collect = collecting_;
  v.families = families_active_;
  bool inside = mesh.viewport < list.viewports.count;
  // The GPU names only records it committed; an index past the list is
  // treated as none all the same.
  const char* missing = mesh.material >= list.materials.count   ? "no material."
                        : mesh.texhead >= list.texheads.count   ? "no texhead."
                        : mesh.lightset >= list.lightsets.count ? "no lightset."
                                                                : nullptr;
  if (missing) {
    warn_once("%s", missing);
  } else {
    uint32_t m = list.materials.data[mesh.material].flags_word;
    const HikaruLightset& ls = list.lightsets.data[mesh.lightset];
    const HikaruTexhead& th = list.texheads.data[mesh.texhead];
    v.has_texture = ((m >> 19) & 1) && switches[4] == 0;
    // Bits 1 to 4 of the mask switch lights 0 to 3 off, so 15 means no light is left. A mask of
    // 0x04 gives off = 2: light 1 is off, the others are on.
    uint32_t off = (ls.mask >> 1) & 15;
    v.has_lighting = off != 15 && ((m >> 16) & 3) != 0 && switches[7] == 0;
    // Fog needs dq_behind to be 0 and the cue needs it to be non-zero, so a mesh gets at most one
    // of them. Fog also asks for a material bit, which the cue does not.
    v.has_fog = inside && ((m >> 18) & 1) && list.viewports.data[mesh.viewport].dq_behind == 0 && switches[10] == 0;
    v.has_cue = inside && colourless_cue(list.viewports.data[mesh.viewport]) && mesh.poly_type != 5 &&
                mesh.poly_type != 6 && switches[10] == 0;
    // Indexed by the top three bits of the word, so eight entries cover every value. The results
    // stay within 0 to 4, the range MeshVariant::from_key accepts.
    static constexpr uint32_t modes[8] = {0, 1, 2, 0, 3, 4, 0, 0};
    v.texture_mode = v.has_texture ? modes[th.word_2c1 >> 29] : 0;
    v.alpha_mode = (m >> 20) & 1;
    if (v.has_lighting) {
      v.shading_mode = (m >> 16) & 3;
      for (int n = 0; n < 4; ++n) {
        const HikaruLight& light = ls.lights[n];
        uint32_t f = light.flags;
        MeshVariant::Light& out = v.lights[n];
        out.has_light = ((off >> n) & 1) == 0;
        // 0 without bit 3, 1 with it, and 2 when bits 12 and 13 are both set as well.
        auto positioned_type = [f]() -> uint32_t {
          if (!((f >> 3) & 1)) return 0;
          return ((f >> 12) & 1) && ((f >> 13) & 1) ? 2 : 1;
        };
        // The flag bits win over the attenuation values. The exact pair 1, 1 is looked at only
        // when both bits are clear, and that is the one case that can give type 3, for a light
        // with bit 4 and an all-zero direction.
        if ((f >> 5) & 3) {
          out.attenuation_type = (f >> 5) & 3;
          out.type = positioned_type();
        } else if (light.attenuation[0] == 1.0f && light.attenuation[1] == 1.0f) {
          out.attenuation_type = 4;
          bool no_direction = light.direction[0] == 0.0f && light.direction[1] == 0.0f && light.direction[2] == 0.0f;
          out.type = ((f >> 4) & 1) && no_direction ? 3 : 0;
        } else {
          out.attenuation_type = 0;
          out.type = positioned_type();
        }
      }
    }
  }
  state_.variant = v;

  // Neighbouring meshes often share a texhead; state_ then still holds the right texture and
  // sampler. This relies on last_texhead being reset whenever another list is drawn, as the same
  // index means a different record there.
  if (v.has_texture && mesh.texhead != last_texhead) {
    last_texhead = mesh.texhead;
    std::vector<HostTexture>& textures = list_slot();
    const HikaruTexhead& th = list.texheads.data[mesh.texhead];
    // A redraw takes the handles the first drawing stored for this list instead of asking the
    // cache again, so the picture is made from the same textures.
    HostTexture texture = redrawing_ ? textures[mesh.texhead] : cache_.texture(th);
    textures[mesh.texhead] = texture;
    state_.texture = texture;
    state_.sampler = 0;
    if (texture) {
      uint32_t c = th.word_0c1, t = th.word_2c1;
      uint32_t f = (c >> 16) & 3;
      // Holds every bit the Sampling below is made from: wrapping in bits 0 to 3, filter in 4 and
      // 5, LOD bias in 6 to 13. A further input to Sampling needs a place here, or different
      // samplers would share an entry.
      uint32_t key = ((t >> 24) & 1) | ((t >> 22) & 1) << 1 | ((t >> 25) & 1) << 2 | ((t >> 23) & 1) << 3 | f << 4 |
                     ((c >> 20) & 0xFF) << 6;
      auto found = cache_.samplers.find(key);
      if (found == cache_.samplers.end()) {
        Sampling s;
        s.wrap_u = (t >> 24) & 1 ? 2 : (t >> 22) & 1;
        s.wrap_v = (t >> 25) & 1 ? 2 : (t >> 23) & 1;
        s.filter = f == 0 ? 0 : f == 2 ? 1 : 2;
        // The bias is a signed byte in eighths, less a half: 0x08 gives 0.5 and 0xFC, which is -4,
        // gives -1.0.
        s.lod_bias = static_cast<float>(static_cast<int8_t>((c >> 20) & 0xFF)) * 0.125f - 0.5f;
        found = cache_.samplers.emplace(key, drawing_->make_sampler(s, cache_.anisotropy)).first;
      }
      state_.sampler = found->second;
    }
  }

  // state_ carries over from mesh to mesh, so the snapping of the one before has to be cleared.
  state_.snap = 0;
  if (scale > 1 && upscale_mode != 0) {
    // Mode 2 falls back to snapping when the drawing has no native 2D, so exactly one of the two
    // is tried.
    bool native = upscale_mode == 2 && drawing_->can_draw_native();
    bool snap = !native;
    if (flat_to_screen(mesh, list, snap)) {
      state_.variant.native_2d = native;
      state_.snap = snap;
    }
  }
  drawing_->draw_triangles(mesh, state_);
}

// A mesh is flat when, within each instance, its vertices share one eye depth. Snapping must also
// leave every triangle facing the way it did. Indices that run outside the list's arrays make the
// answer false.
bool Renderer::flat_to_screen(const HikaruMesh& mesh, const DisplayList& list, bool snapping) const {
  if (mesh.modelview == none || mesh.viewport >= list.viewports.count) return false;
  // Summed in 64 bits: modelview 0xFFFFFFFE with 3 instances would wrap to 1 in 32 bits and pass.
  if (uint64_t{mesh.modelview} + mesh.instances > list.modelviews.count) return false;
  // Must come before idx[0] is read below, which needs at least one triangle.
  if (mesh.triangles == 0 || mesh.instances == 0) return true;
  if (uint64_t{mesh.first_index} + 3ull * mesh.triangles > list.indices.count) return false;
  const HikaruViewport& vp = list.viewports.data[mesh.viewport];
  const float fx = vp.clip[4], fy = f32_of(vp.f2), cx = vp.offset_x, cy = vp.offset_y;
  const uint32_t* idx = list.indices.data + mesh.first_index;
  // Strips and fans share vertices between neighbouring triangles: the last
  // few vertices looked at are kept with their screen positions.
  struct Seen {
    uint32_t index;
    float sx, sy, qx, qy;
  };
  for (uint32_t inst = 0; inst < mesh.instances; ++inst) {
    const float(*m)[4] = list.modelviews.data[mesh.modelview + inst].m;
    // The position is a row vector times the matrix, so row 3 is the translation and col 0, 1 or 2
    // picks eye x, y or z.
    auto eye = [m](const float* p, int col) {
      return m[0][col] * p[0] + m[1][col] * p[1] + m[2][col] * p[2] + m[3][col];
    };
    if (idx[0] >= list.vertices.count) return false;
    const float z0 = eye(list.vertices.data[idx[0]].position, 2);
    // Relative to the depth of the instance's first vertex: at a depth of 500 the others may
    // differ by 0.005. Each instance sets its own, so instances may lie at different depths.
    const float tolerance = 1e-5f * std::fabs(z0);
    Seen seen[4] = {{none, 0, 0, 0, 0}, {none, 0, 0, 0, 0}, {none, 0, 0, 0, 0}, {none, 0, 0, 0, 0}};
    uint32_t next = 0;
    for (uint32_t tri = 0; tri < mesh.triangles; ++tri) {
      const Seen* v[3];
      for (int k = 0; k < 3; ++k) {
        uint32_t i = idx[3 * tri + k];
        const Seen* found = nullptr;
        for (const Seen& s : seen)
          if (s.index == i) found = &s;
        if (!found) {
          if (i >= list.vertices.count) return false;
          const HikaruVertex& vx = list.vertices.data[i];
          if (vx.flags != 0) return false;
          float z = eye(vx.position, 2);
          if (!(std::fabs(z - z0) <= tolerance)) return false;
          Seen& s = seen[next++ & 3];
          s.index = i;
          if (snapping) {
            // The eye looks along negative z. A vertex at or behind it has no screen position, and
            // the division below needs -z above 0.
            if (!(-z > 0)) return false;
            s.sx = cx + fx * eye(vx.position, 0) / -z;
            s.sy = static_cast<float>(screen_height) - cy + fy * eye(vx.position, 1) / -z;
            // Rounds to 1/256 of a pixel first, then to the nearest whole pixel with halves going
            // down. 10.501 becomes 10.5 and then 10; 10.502 becomes 10.5039 and then 11.
            s.qx = std::ceil(std::floor(s.sx * 256 + 0.5f) / 256 - 0.5f);
            s.qy = std::ceil(std::floor(s.sy * 256 + 0.5f) / 256 - 0.5f);
          }
          found = &s;
        }
        v[k] = found;
      }
      if (!snapping) continue;
      // Twice the signed area before and after snapping. A triangle that rounding flattens to zero
      // area is accepted; one that turns over is not.
      float before = (v[1]->sx - v[0]->sx) * (v[2]->sy - v[0]->sy) - (v[2]->sx - v[0]->sx) * (v[1]->sy - v[0]->sy);
      float after = (v[1]->qx - v[0]->qx) * (v[2]->qy - v[0]->qy) - (v[2]->qx - v[0]->qx) * (v[1]->qy - v[0]->qy);
      if ((before > 0 && after < 0) || (before < 0 && after > 0)) return false;
    }
  }
  return true;
}

void Renderer::redraw_translucent(const PendingList& which) {
  // A copy, because draw_frame passes pending itself and pending is overwritten below.
  PendingList p = which;
  const DisplayList* saved_taken = taken;
  PendingList saved_pending = pending;
  taken = p.list;
  pending = p;
  redrawing_ = true;
  last_texhead = none;
  if (!switches[3]) draw_list();
  // The finished picture was made from the fragments that did not fit, so it is made again the
  // same way as in draw_frame.
  if (p.blend_with >= 0)
    drawing_->blend_list(p.slot, static_cast<uint32_t>(p.blend_with), p.rate);
  else
    drawing_->picture_list(p.slot);
  redrawing_ = false;
  last_texhead = none;
  taken = saved_taken;
  pending = saved_pending;
}

}  // namespace vesk
