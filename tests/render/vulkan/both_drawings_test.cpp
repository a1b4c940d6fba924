// The picture cases of the OpenGL drawing's tests as one table run on both
// drawings: the OpenGL one on llvmpipe and the Vulkan one on lavapipe under
// the validation layer with synchronization validation. Each case keeps its
// expected picture on both; the two agree within 1 per channel and cover the
// same pixels, and blends, stipple, layers and the blend pass are equal.
// Patterns are asymmetric, so that a picture turned over fails.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "tests/render/gl/gl_fixture.h"
#include "vk_drawing_fixture.h"

namespace vesk::test {
namespace {

// Reads a drawing's pictures whatever its API: 0 and 1 the kept pictures, 2
// to 4 the list pictures of slots 0 to 2, 5 the window picture; the target of
// the presentation as the frontend of that API shows it, rows bottom first.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Picture picture(uint32_t i) = 0;
  // Before a presentation into a target of that size.
  virtual void window_of(uint32_t width, uint32_t height) = 0;
  // drawn: presented by the present pass (any size but the picture's own),
  // whose rows Vulkan counts from the bottom itself.
  virtual Picture target(uint32_t width, uint32_t height, bool drawn) = 0;
};

class GlReader : public Reader {
 public:
  explicit GlReader(GlDrawing& d) : d_(d) {}
  Picture picture(uint32_t i) override {
    // Maps the common numbering onto the drawing's own: 0 and 1 stay, 2 to 4 become list slots 0
    // to 2, and anything above is the window picture.
    if (i < 2) return read_texture(d_.kept_picture(i));
    if (i < 5) return read_texture(d_.list_picture(i - 2));
    return read_window_picture(d_);
  }
  void window_of(uint32_t width, uint32_t) override {
    // The OpenGL target is the current surface, so it must be chosen before present() draws: the
    // large one for widths above 640, otherwise the small one.
    GlContext::get().use(width > 640 ? GlContext::Surface::large : GlContext::Surface::small);
  }
  // The flag is ignored here: OpenGL reads its window bottom row first whichever way the picture
  // was presented.
  Picture target(uint32_t width, uint32_t height, bool) override { return read_window(width, height); }

 private:
  GlDrawing& d_;
};

class VkReader : public Reader {
 public:
  explicit VkReader(VkDrawing& d) : d_(d) {}
  // The Vulkan drawing numbers its five pictures in the order Reader uses, so no mapping is needed
  // below 5.
  Picture picture(uint32_t i) override { return read_image(d_.context(), i < 5 ? d_.picture(i) : d_.window()); }
  // Nothing to prepare: target() asks the context for the image by its size.
  void window_of(uint32_t, uint32_t) override {}
  Picture target(uint32_t width, uint32_t height, bool drawn) override {
    Picture p = read_image(d_.context(), d_.context().window_image(width, height));
    if (!drawn) return p;
    // A presentation by the present pass is turned over here, row y coming from row height - 1 -
    // y, so that both readers return the bottom row first. The copy keeps the source rows intact
    // while they are moved.
    Picture turned = p;
    const size_t row = size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(&turned.bytes[y * row], &p.bytes[(height - 1 - y) * row], row);
    return turned;
  }

 private:
  VkDrawing& d_;
};

// The window's alpha is whatever the composition left (a blit keeps it).
Rgba rgb(Rgba c) {
  c.a = 255;
  return c;
}

Picture list_of(Drawing& d, Reader& r, Scene& s, const std::vector<Draw>& draws,
                const PolygonTypeState& type = opaque_type) {
  make_list_picture(d, s, draws, type);
  // make_list_picture() fills slot 0, which is picture 2 in the reader's numbering.
  return r.picture(2);
}

Picture two_quads(Drawing& d, Reader& r, Rgba a, Rgba b) {
  Scene s;
  uint32_t qa = s.quad(0, 0, 320, 480, colour(a.r, a.g, a.b, a.a));
  uint32_t qb = s.quad(320, 0, 640, 480, colour(b.r, b.g, b.b, b.a));
  MeshState fade;
  // Blend row 1 weighs by alpha, so callers passing alpha 255 get their colours unchanged over the
  // cleared picture.
  fade.blend_index = 1;
  return list_of(d, r, s, {{mesh_of(qa, 2), fade}, {mesh_of(qb, 2), fade}});
}

// Pixel (x, y) of the lower left 8 x 8 gets (x * 30, y * 30, (x ^ y) * 20).
void pattern_window(Drawing& d, Reader& r) {
  // Red grows with x and green with y, so a picture that is mirrored, turned over or has its axes
  // swapped no longer matches. The largest value is 7 * 30 = 210, so no channel wraps.
  Scene s;
  std::vector<Draw> draws;
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      uint32_t q = s.quad(float(x), float(y), float(x + 1), float(y + 1),
                          colour(uint8_t(x * 30), uint8_t(y * 30), uint8_t((x ^ y) * 20)));
      draws.push_back({mesh_of(q, 2), MeshState{}});
    }
  list_of(d, r, s, draws);
  Composition c{};
  c.front_multiplier = 1;
  // No layer is shown, so the window picture holds the list picture of slot 0 alone.
  bool shown[2] = {false, false};
  d.compose(c, 0, shown);
}

// One row of the table. `run` draws and returns a picture and may hold expectations of its own;
// `check` is applied to the result of both drawings. `equal` tightens the comparison between them
// from a difference of 1 to none, and says nothing about the tolerance inside `check`.
struct Case {
  std::string name;
  uint32_t scale;
  std::function<Picture(Drawing&, Reader&)> run;
  std::function<void(const Picture&)> check;
  bool equal = false;  // both drawings to the bit
};

// The blend of the two buffers at a rate, against its integer formula.
Case blend_case(uint32_t rate) {
  return {"the blend of the two buffers at rate " + std::to_string(rate), 1,
          [rate](Drawing& d, Reader& r) {
            // 64 columns of one pixel give 64 pairs of values for one rate. This first picture
            // becomes kept picture 1; the second then takes its place in list slot 0, and the
            // blend writes its result there.
            Scene s;
            std::vector<Draw> draws;
            for (uint32_t x = 0; x < 64; ++x)
              draws.push_back({mesh_of(s.quad(float(x), 0, float(x + 1), 8,
                                              colour(uint8_t(250 - x), uint8_t(3 + 2 * x), 77, uint8_t(255 - x))),
                                       2),
                               MeshState{}});
            list_of(d, r, s, draws);
            d.keep_picture(0, 1);
            Scene t;
            std::vector<Draw> others;
            for (uint32_t x = 0; x < 64; ++x)
              others.push_back({mesh_of(t.quad(float(x), 0, float(x + 1), 8,
                                               colour(uint8_t(5 + 3 * x), 255, uint8_t(130 - x), uint8_t(50 + x))),
                                        2),
                                MeshState{}});
            list_of(d, r, t, others);
            d.blend_list(0, 1, rate);
            return r.picture(2);
          },
          [rate](const Picture& p) {
            // Stretches 0 to 255 onto 0 to 256, so that both ends are exact: 127 stays 127, 128
            // becomes 129 and 255 becomes 256, which leaves nothing of the drawn picture.
            uint32_t k = rate + (rate >> 7);
            for (uint32_t x = 0; x < 64; ++x) {
              // Row 0 of the blend writes alpha 0: kept and drawn hold alpha 0.
              Rgba kc{uint8_t(250 - x), uint8_t(3 + 2 * x), 77, 0}, dc{uint8_t(5 + 3 * x), 255, uint8_t(130 - x), 0};
              // The two products are cut separately, which can give one less than cutting their
              // sum. At rate 128 and x = 0, red is (250 * 129 >> 8) + (5 * 127 >> 8) = 125 + 2 =
              // 127, where the sum cut once would give 128.
              auto mix = [&](uint8_t kv, uint8_t dv) { return uint8_t(((kv * k) >> 8) + ((dv * (256 - k)) >> 8)); };
              EXPECT_EQ(p.at(x, 7), (Rgba{mix(kc.r, dc.r), mix(kc.g, dc.g), mix(kc.b, dc.b), mix(kc.a, dc.a)})) << x;
              if (rate == 0) {
                EXPECT_EQ(p.at(x, 7), dc);
              }
              if (rate == 255) {
                EXPECT_EQ(p.at(x, 7), kc);
              }
            }
          },
          true};
}

const std::vector<Case>& cases() {
  // Built on the first call and kept for the rest of the process, so callers may hold references
  // to its cases.
  static const std::vector<Case> all = [] {
  std::vector<Case> table = {
      {"a quad covers the pixels whose centres it holds", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         uint32_t first = s.quad(10, 20, 30, 50, colour(255, 128, 0));
         return list_of(d, r, s, {{mesh_of(first, 2), MeshState{}}});
       },
       [](const Picture& p) {
         // A drawn pixel ends with alpha 0 and the clear leaves 255, so alpha tells an untouched
         // pixel from one drawn black. coverage() relies on the same difference.
         const Rgba drawn{255, 128, 0, 0}, cleared{0, 0, 0, 255};
         struct At {
           uint32_t x, y;
           // The far edges are excluded: centre 29.5 lies inside the quad from 10 to 30 and centre
           // 30.5 does not. The unequal sides and offsets also catch swapped axes.
           Rgba want;
         } at[] = {{10, 20, drawn},    {29, 49, drawn},    {9, 20, cleared}, {10, 19, cleared},
                   {30, 49, cleared}, {29, 50, cleared}, {20, 35, drawn}};
         for (const At& a : at) EXPECT_EQ(p.at(a.x, a.y), a.want) << a.x << "," << a.y;
       }},
      {"the blend rows over an opaque grey", 1,
       [](Drawing& d, Reader& r) {
         // Row i's quad at x 16 i, over a grey background mesh.
         Scene s;
         uint32_t under = s.quad(0, 0, 96, 64, colour(100, 150, 200, 255));
         // Indexed by blend row from 1, like the expected formulas in the check; element 0 is not
         // used.
         uint32_t over[6];
         for (uint8_t i = 1; i <= 5; ++i) over[i] = s.quad(16.0f * i, 0, 16.0f * i + 8, 32, colour(200, 40, 60, 128));
         d.begin_list(s.list, ListOptions{});
         d.begin_viewport();
         d.begin_polygon_type(background_type);
         d.draw_triangles(mesh_of(under, 2), MeshState{});
         // The background mesh is drawn first, since each of these quads blends with what is
         // already in the target.
         for (uint8_t i = 1; i <= 5; ++i) {
           MeshState blended;
           blended.blend_index = i;
           d.draw_triangles(mesh_of(over[i], 2), blended);
         }
         d.end_polygon_type();
         d.end_list();
         d.picture_list(0);
         return r.picture(2);
       },
       [](const Picture& p) {
         using F = float (*)(float, float, float);
         // Source colour c, source alpha a and destination dc, all from 0 to 1. Row 0 has no
         // formula because the loop starts at 1; rows 2 and 5 give the same result.
         const F colour_of[6] = {nullptr,
                                 [](float c, float a, float dc) { return c * a + dc * (1 - a); },
                                 [](float c, float a, float dc) { return c + dc * (1 - a); },
                                 [](float c, float, float dc) { return c * dc; },
                                 [](float c, float, float dc) { return std::min(1.0f, c + dc); },
                                 [](float c, float a, float dc) { return c + dc * (1 - a); }};
         const float src[3] = {200 / 255.0f, 40 / 255.0f, 60 / 255.0f}, a = 128 / 255.0f;
         const float dst[3] = {100 / 255.0f, 150 / 255.0f, 200 / 255.0f};
         for (int i = 1; i <= 5; ++i) {
           // Four pixels into a quad 8 wide, away from its edges. For row 1 red is 200 * 0.502 +
           // 100 * 0.498, about 150; for row 4 blue would be 60 + 200 = 260 and is held at 255.
           Rgba got = p.at(16 * i + 4, 5);
           const uint8_t ch[3] = {got.r, got.g, got.b};
           for (int c = 0; c < 3; ++c) EXPECT_NEAR(ch[c], colour_of[i](src[c], a, dst[c]) * 255, 1.0) << i << " " << c;
           EXPECT_EQ(got.a, 0) << i;
         }
       },
       true},
      {"stipple picks the pixels of each 4 x 4", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         std::vector<Draw> draws;
         // Pattern numbers as a mesh carries them; the check lists the 16-bit masks expected for
         // them in the same order, so the two arrays must change together.
         const uint32_t indices[] = {0, 3, 9, 17};
         for (int k = 0; k < 4; ++k) {
           uint32_t first = s.quad(8.0f + 16 * k, 8, 16.0f + 16 * k, 16, colour(255, 255, 255));
           HikaruMesh m = mesh_of(first, 2);
           m.pattern = indices[k];
           MeshState st;
           st.variant.has_pattern = true;
           draws.push_back({m, st});
         }
         return list_of(d, r, s, draws);
       },
       [](const Picture& p) {
         const uint16_t patterns[] = {0xFFFF, 0x7ADA, 0x0401, 0xFDF7};
         for (int k = 0; k < 4; ++k)
           for (uint32_t y = 8; y < 16; ++y)
             for (uint32_t x = 8; x < 16; ++x) {
               // The mask's lowest four bits are the upper row of the 4 x 4 block, the leftmost
               // pixel in the lowest bit. In 0x0401, bit 0 is x & 3 = 0, y & 3 = 3, and bit 10 is
               // x & 3 = 2, y & 3 = 1. Moving a quad by 16 k keeps this phase.
               uint32_t bit = (3 - (y & 3)) * 4 + (x & 3);
               bool on = (patterns[k] >> bit) & 1;
               EXPECT_EQ(p.at(x + 16 * k, y).r, on ? 255 : 0) << k << " " << x << "," << y;
             }
       },
       true},
      {"textures of each form inside wider rows", 1,
       [](Drawing& d, Reader& r) {
         std::vector<uint16_t> rows(8 * 6);
         // The check computes these words again with the same formula, so both places must stay
         // alike.
         for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint16_t(0x9A31 * (i + 7) ^ (i << 11));
         Scene s;
         std::vector<Draw> draws;
         HostSampler smp = d.make_sampler(Sampling{0, 0, 0, 0.0f}, 1);
         for (uint8_t f = 0; f < 3; ++f) {
           // A 4 x 4 level at (2, 1) inside rows of 8 words. An upload that ignored the row length
           // or the offset would take neighbouring words, which hold other values.
           TextureLevel level{rows.data(), 8, 2, 1, 4, 4};
           MeshState st;
           st.variant.has_texture = true;
           st.texture = d.make_texture(TextureTexels(f), &level, 1);
           st.sampler = smp;
           st.weigh_by_alpha = 1;
           // Four pixels for four texels, so each pixel shows one texel. The black vertex colour
           // adds nothing to it.
           uint32_t first = s.quad(100.0f + 10 * f, 100, 104.0f + 10 * f, 104, colour(0, 0, 0));
           draws.push_back({mesh_of(first, 2), st});
         }
         return list_of(d, r, s, draws);
       },
       [](const Picture& p) {
         std::vector<uint16_t> rows(8 * 6);
         for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint16_t(0x9A31 * (i + 7) ^ (i << 11));
         using E = Rgba (*)(uint16_t);
         // One expansion for each texel form, in the order of the form numbers 0 to 2 used for the
         // uploads.
         const E expand[3] = {
             [](uint16_t t) {
               // Adding 15, half the divisor, rounds to the nearest value: 16 gives 4095 / 31 =
               // 132, and 31 gives exactly 255.
               auto c = [](uint32_t v) { return uint8_t((v * 255 + 15) / 31); };
               return Rgba{c(t & 31), c((t >> 5) & 31), c((t >> 10) & 31), uint8_t(t >> 15 ? 255 : 0)};
             },
             [](uint16_t t) {
               // Multiplying by 17 repeats the nibble in both halves of the byte, so 15 becomes
               // 255.
               return Rgba{uint8_t((t & 15) * 17), uint8_t(((t >> 4) & 15) * 17), uint8_t(((t >> 8) & 15) * 17),
                           uint8_t((t >> 12) * 17)};
             },
             [](uint16_t t) { return Rgba{uint8_t(t), uint8_t(t), uint8_t(t), uint8_t(t >> 8)}; }};
         for (int f = 0; f < 3; ++f)
           for (uint32_t j = 0; j < 4; ++j)
             for (uint32_t i = 0; i < 4; ++i) {
               Rgba want = expand[f](rows[(1 + j) * 8 + 2 + i]);
               Rgba got = p.at(100 + 10 * f + i, 100 + j);
               // The meshes set weigh_by_alpha, so the colour arrives multiplied by the texel's
               // own alpha: in form 0 a texel without its top bit comes out black.
               float a = want.a / 255.0f;
               EXPECT_NEAR(got.r, want.r * a, 1.0) << f << " " << i << "," << j;
               EXPECT_NEAR(got.g, want.g * a, 1.0) << f << " " << i << "," << j;
               EXPECT_NEAR(got.b, want.b * a, 1.0) << f << " " << i << "," << j;
             }
       }},
      {"a point light, its specular highlight and fog", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         return list_of(d, r, s, {lit_fogged_quad(s)});
       },
       [](const Picture& p) {
         // These arrays restate the inputs of lit_fogged_quad() as fractions of 255, and the
         // numbers in the loop restate its light position, attenuation and fog. A change there has
         // to be repeated here.
         const float base[3] = {200 / 255.0f, 150 / 255.0f, 100 / 255.0f};
         const float amb_in[3] = {0.5f, 0.25f, 1.0f};
         const float view_amb[3] = {40 / 255.0f, 60 / 255.0f, 80 / 255.0f};
         const float specular_in[3] = {1.0f, 128 / 255.0f, 64 / 255.0f};
         const float light_col[3] = {200 / 255.0f, 1.0f, 150 / 255.0f};
         const float fog_col[3] = {10 / 255.0f, 200 / 255.0f, 90 / 255.0f};
         const float shininess = 8;
         int specular_seen = 0;
         // Steps of 13 and 17 take 8 x 8 samples that stay inside the quad from (64, 48) to (192,
         // 144).
         for (uint32_t y = 50; y < 144; y += 13)
           for (uint32_t x = 66; x < 192; x += 17) {
             float px = x + 0.5f, py = y + 0.5f, pz = -1;
             float dx = 120 - px, dy = 90 - py, dz = 30 - pz;
             float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
             float L[3] = {dx / dist, dy / dist, dz / dist};
             // Grows with distance and is clamped. Near pixel (117, 89) the light is about 31.1
             // away, so it is 0.004 * 131.1, about 0.52.
             float att = std::clamp(0.004f * (dist + 100), 0.0f, 1.0f);
             // The normal is (0, 0, 1), so its product with L is just the z part, and the
             // reflection 2 (N.L) N - L below reduces to changing the signs of x and y.
             float nl = L[2];
             float rr[3] = {-L[0], -L[1], L[2]};
             float len = std::sqrt(px * px + py * py + pz * pz);
             // The eye is at the origin, so the direction to it is -p / len; the minus sign comes
             // from there.
             float rv = -(rr[0] * px + rr[1] * py + rr[2] * pz) / len;
             // 0.1 / 0.05 and 1 / 0.5 are both 2, so the start is 0 and the result is 0.5 at depth
             // 1: each sample is mixed half and half with the fog colour.
             float fog = std::clamp((1.0f - (0.1f / 0.05f - 1 / 0.5f)) * 0.5f, 0.0f, 1.0f);
             Rgba got = p.at(x, y);
             const uint8_t ch[3] = {got.r, got.g, got.b};
             for (int c = 0; c < 3; ++c) {
               // The 5 / 16 stands for the 5 in the light's flags. It is added before the
               // attenuation and the light's colour are applied, so it fades with them.
               float diffuse = att * (std::max(nl, 0.0f) + 5 / 16.0f) * light_col[c];
               float highlight = (nl > 0 && rv > 0) ? att * std::pow(rv, shininess) * light_col[c] : 0;
               // Counted in one channel so that a pixel counts once. The expectation after the
               // loop makes sure that the highlight really contributed and did not pass by being
               // zero everywhere.
               if (c == 0 && highlight * 255 > 4) ++specular_seen;
               float col = (view_amb[c] * amb_in[c] + diffuse) * base[c] + highlight * specular_in[c] * 255 / 64;
               col = col + (fog_col[c] - col) * fog;
               EXPECT_NEAR(ch[c], std::clamp(col, 0.0f, 1.0f) * 255, 2.0) << x << "," << y << " channel " << c;
             }
           }
         EXPECT_GT(specular_seen, 5);
       }},
      {"Snap 2D at scale 2", 2,
       [](Drawing& d, Reader& r) {
         Scene s;
         uint32_t raw = s.quad(10.3f, 20.2f, 20.6f, 30.7f, colour(255, 255, 255));
         uint32_t snapped = s.quad(110.3f, 20.2f, 120.6f, 30.7f, colour(255, 255, 255));
         MeshState st;
         // The second quad is the first one moved by 100 pixels, so that both show the same
         // fractions with and without the snap.
         st.snap = 1;
         return list_of(d, r, s, {{mesh_of(raw, 2), MeshState{}}, {mesh_of(snapped, 2), st}});
       },
       [](const Picture& p) {
         ASSERT_EQ(p.width, 1280u);
         for (uint8_t snap : {0, 1}) {
           uint32_t dx = snap ? 200 : 0;
           // Unsnapped, 10.3 and 20.6 become 20.6 and 41.2 at scale 2, covering centres 21.5 to
           // 40.5. Snapped, the corners go to whole board pixels first: 10 and 21 become 20 and
           // 42, while 20.2 and 30.7 become 20 and 31, that is 40 and 62.
           uint32_t x0 = (snap ? 20 : 21) + dx, x1 = (snap ? 42 : 41) + dx, y0 = 40, y1 = snap ? 62 : 61;
           EXPECT_EQ(p.at(x0, y0).r, 255) << int(snap);
           EXPECT_EQ(p.at(x0 - 1, y0).r, 0) << int(snap);
           EXPECT_EQ(p.at(x0, y0 - 1).r, 0) << int(snap);
           EXPECT_EQ(p.at(x1 - 1, y1 - 1).r, 255) << int(snap);
           EXPECT_EQ(p.at(x1, y1 - 1).r, 0) << int(snap);
           EXPECT_EQ(p.at(x1 - 1, y1).r, 0) << int(snap);
         }
       }},
      {"Native 2D at scale 3", 3,
       [](Drawing& d, Reader& r) {
         Scene s;
         uint32_t first = s.triangle(10.25f, 5.5f, 40.75f, 12.5f, 20.5f, 33.25f, colour(255, 255, 255));
         MeshState st;
         st.variant.native_2d = true;
         return list_of(d, r, s, {{mesh_of(first, 1), st}});
       },
       [](const Picture& p) {
         const float ax = 10.25f, ay = 5.5f, bx = 40.75f, by = 12.5f, cx = 20.5f, cy = 33.25f;
         const float c[3][2] = {{ax, ay}, {bx, by}, {cx, cy}};
         const Coverage cover = triangle_coverage(p, c, 3, 45, 40);
         EXPECT_EQ(cover.wrong, 0);
         // Nine fine pixels for each of 200 board pixels, well under the triangle's area of about
         // 387, so an empty or broken picture cannot pass through `wrong` being 0.
         EXPECT_GT(cover.drawn, 9 * 200);
       }},
      {"an inverted viewport keeps the previous scissor", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         HikaruViewport small = plain_viewport();
         small.clip[1] = 100;
         // The clip's y counts from the top: 480 - 380 leaves the 100 lowest rows, so the scissor
         // is the 100 x 100 corner.
         small.clip[2] = 380;
         uint32_t a = s.viewport(small);
         HikaruViewport inverted = plain_viewport();
         inverted.clip[0] = 300;
         inverted.clip[1] = 200;
         inverted.clip[4] = 1.5f;
         uint32_t b = s.viewport(inverted);
         // A single pixel is enough to bring viewport a into use first; the scissor it leaves is
         // the one the inverted viewport must keep.
         uint32_t dot = s.quad(0, 0, 1, 1, colour(255, 0, 0));
         uint32_t whole = s.quad(0, 0, 640, 480, colour(0, 255, 0));
         // Takes what the drawing writes to stderr during the call out of the test log. The
         // capture must be closed by GetCapturedStderr() before the case returns.
         testing::internal::CaptureStderr();
         Picture p = list_of(d, r, s, {{mesh_of(dot, 2, a), MeshState{}}, {mesh_of(whole, 2, b), MeshState{}}});
         testing::internal::GetCapturedStderr();
         return p;
       },
       [](const Picture& p) {
         EXPECT_EQ(p.at(50, 50), (Rgba{0, 255, 0, 0}));
         EXPECT_EQ(p.at(99, 99), (Rgba{0, 255, 0, 0}));
         // The green quad covers the whole screen, so the clear colour just past 99 on both axes
         // shows that the old scissor held.
         EXPECT_EQ(p.at(100, 50), (Rgba{0, 0, 0, 255}));
         EXPECT_EQ(p.at(50, 100), (Rgba{0, 0, 0, 255}));
       }},
      {"an inverted first viewport draws over the whole picture", 2,
       [](Drawing& d, Reader& r) {
         Scene s;
         HikaruViewport inverted = plain_viewport();
         inverted.clip[2] = 490;  // top below the bottom
         uint32_t b = s.viewport(inverted);
         uint32_t whole = s.quad(0, 0, 640, 480, colour(0, 255, 0));
         testing::internal::CaptureStderr();
         Picture p = list_of(d, r, s, {{mesh_of(whole, 2, b), MeshState{}}});
         testing::internal::GetCapturedStderr();
         return p;
       },
       [](const Picture& p) {
         // With no earlier scissor to keep, the limit is the whole target, 1280 x 960 at scale 2,
         // up to its last pixel.
         EXPECT_EQ(p.at(1279, 959).g, 255);
         EXPECT_EQ(p.at(700, 10).g, 255);
         EXPECT_EQ(p.at(0, 0).g, 255);
       }},
      {"a viewport starting left of the picture keeps what lies inside", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         HikaruViewport left = plain_viewport();
         left.clip[0] = -20;
         left.clip[1] = 30;   // x -20 to 30: pixels 0 to 29
         left.clip[2] = 400;  // rows 0 to 79
         uint32_t a = s.viewport(left);
         uint32_t whole = s.quad(0, 0, 640, 480, colour(0, 255, 0));
         return list_of(d, r, s, {{mesh_of(whole, 2, a), MeshState{}}});
       },
       [](const Picture& p) {
         EXPECT_EQ(p.at(0, 0).g, 255);
         EXPECT_EQ(p.at(29, 79).g, 255);
         // The right edge stays at 30. Moving the left edge to 0 while keeping the width of 50
         // would fill pixels 30 to 49 as well.
         EXPECT_EQ(p.at(30, 0).g, 0);
         EXPECT_EQ(p.at(0, 80).g, 0);
       }},
      {"instances draw with their modelviews", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         for (int i = 1; i < 4; ++i) {
           HikaruModelview m{};
           for (int k = 0; k < 4; ++k) m.m[k][k] = 1;
           // Row 3 holds the translation. These matrices follow the identity that Scene puts at
           // index 0, so the mesh's four instances take modelviews 0 to 3 and land 20 pixels
           // apart.
           m.m[3][0] = 20.0f * i;
           s.modelview(m);
         }
         uint32_t first = s.quad(0, 0, 10, 10, colour(255, 255, 255));
         HikaruMesh m = mesh_of(first, 2);
         m.instances = 4;
         return list_of(d, r, s, {{m, MeshState{}}});
       },
       [](const Picture& p) {
         for (int i = 0; i < 4; ++i) {
           EXPECT_EQ(p.at(20 * i + 5, 5).r, 255) << i;
           // The gaps matter as much as the quads: a stretched or smeared instance would fill
           // them.
           EXPECT_EQ(p.at(20 * i + 15, 5).r, 0) << i;
         }
       }},
      {"alpha at the reference is discarded", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         // The reference is 128 / 255, the first quad's own alpha. Passing takes a strictly
         // greater alpha, so 128 is dropped and 129 stays.
         uint32_t at = s.quad(0, 0, 8, 8, colour(255, 255, 255, 128));
         uint32_t above = s.quad(8, 0, 16, 8, colour(255, 255, 255, 129));
         return list_of(d, r, s, {{mesh_of(at, 2), MeshState{}}, {mesh_of(above, 2), MeshState{}}},
                        PolygonTypeState{1, 1, 128 / 255.0f, 0});
       },
       [](const Picture& p) {
         EXPECT_EQ(p.at(4, 4).r, 0);
         EXPECT_EQ(p.at(12, 4).r, 255);
       }},
      {"opposite signs make clockwise front faces", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         HikaruViewport v = plain_viewport();
         // With the negated focal length and offset 0, eye y lands on row 480 - y: 430 to 460
         // covers rows 20 to 49. The mirroring turns the quad's corners clockwise on the screen,
         // and they must still count as a front face.
         v.f2 = bits_of(-1.0f);
         v.offset_y = 0;
         uint32_t flipped = s.viewport(v);
         uint32_t q = s.quad(10, 430, 30, 460, colour(255, 255, 255));
         return list_of(d, r, s, {{mesh_of(q, 2, flipped), MeshState{}}});
       },
       [](const Picture& p) {
         EXPECT_EQ(p.at(10, 20).r, 255);
         EXPECT_EQ(p.at(29, 49).r, 255);
         EXPECT_EQ(p.at(10, 50).r, 0);
         EXPECT_EQ(p.at(10, 19).r, 0);
       }},
      {"the vertex flags choose the modelview parts", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         HikaruModelview m{};
         m.m[0][0] = m.m[1][1] = 2;
         m.m[2][2] = m.m[3][3] = 1;
         m.m[3][0] = 100;
         // Replaces Scene's identity in place, because mesh_of() gives meshes modelview 0. It
         // scales x and y by 2 and moves x by 100; the second matrix moves y by 290.
         s.list.modelviews.data[0] = m;
         HikaruModelview second{};
         for (int i = 0; i < 4; ++i) second.m[i][i] = 1;
         second.m[3][1] = 290;
         uint32_t two = s.modelview(second);
         std::vector<Draw> draws;
         // Bit 64 leaves out the scaling part, bit 128 the translation, and bit 1 picks the second
         // modelview. The last value combines two of them; the second matrix does not scale, so
         // there bit 64 changes nothing.
         const uint8_t flags[] = {0, 64, 128, 192, 1, 65};
         for (int i = 0; i < 6; ++i) {
           HikaruVertex v = colour(uint8_t(40 * (i + 1)), 255, 255);
           v.flags = flags[i];
           // Each its own row of 40 pixels.
           uint32_t q = s.quad(10, 10 + 2.0f * i, 11, 11 + 2.0f * i, v);
           HikaruMesh mesh = mesh_of(q, 2);
           mesh.second_modelview = two;
           draws.push_back({mesh, MeshState{}});
         }
         return list_of(d, r, s, draws);
       },
       [](const Picture& p) {
         // Lower left pixel of each quad: flag 0 scaled and moved, 64 moved, 128 scaled, 192 as it is,
         // 1 and 65 the second modelview.
         struct At {
           // Quad i starts at (10, 10 + 2 i). Flag 0 gives 2 * 10 + 100 = 120 and 2 * 10 = 20;
           // flag 128 gives 20 and 2 * 14 = 28; flag 1 gives 10 and 18 + 290 = 308.
           uint32_t x, y;
         } at[] = {{120, 20}, {110, 12}, {20, 28}, {10, 16}, {10, 308}, {10, 310}};
         // Red is 40 (i + 1), so a quad that landed in another's place is recognised.
         for (int i = 0; i < 6; ++i) EXPECT_EQ(p.at(at[i].x, at[i].y).r, 40 * (i + 1)) << i;
       }},
      {"the depth cue fades and discards at one", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         struct Cue {
           float p, q;
         } cues[] = {{1.0f, 0.2f}, {2.0f, 0.2f}, {0.25f, 0.1f}};
         std::vector<Draw> draws;
         for (int i = 0; i < 3; ++i) {
           HikaruViewport v = plain_viewport();
           v.dq_p = cues[i].p;
           v.dq_q = cues[i].q;
           uint32_t view = s.viewport(v);
           uint32_t q = s.quad(10.0f * i, 0, 10.0f * i + 4, 4, colour(200, 200, 200));
           MeshState st;
           st.variant.has_cue = true;
           // Row 1 blends by alpha, which is how the cue becomes visible over the black clear.
           st.blend_index = 1;
           draws.push_back({mesh_of(q, 2, view), st});
         }
         return list_of(d, r, s, draws);
       },
       [](const Picture& p) {
         // Half faded, discarded and untouched. The middle 0 is the cleared picture, as nothing
         // was written there.
         const uint8_t want[] = {100, 0, 200};
         for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.at(10 * i + 1, 1).r, want[i], 1.0) << i;
       }},
      {"a flagged family hides the other behind it", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         // quad() multiplies x and y by the depth, so the three quads keep their window pixels
         // although they lie at depths 2, 3 and 1.5.
         uint32_t flagged_q = s.quad(0, 0, 20, 20, colour(255, 0, 0), -2);
         uint32_t behind_q = s.quad(10, 0, 30, 20, colour(0, 255, 0), -3);
         uint32_t front_q = s.quad(0, 10, 30, 30, colour(0, 0, 255), -1.5f);
         HikaruMesh flagged = mesh_of(flagged_q, 2);
         flagged.depth_bias = 1024;
         MeshState st;
         st.variant.families = true;
         // The calls are written out because make_list_picture() has no step for begin_families(),
         // which comes after the viewport is begun and before the polygon type.
         d.begin_list(s.list, ListOptions{});
         d.begin_viewport();
         d.begin_families();
         d.begin_polygon_type(opaque_type);
         d.draw_triangles(flagged, st);
         d.draw_triangles(mesh_of(behind_q, 2), st);
         d.draw_triangles(mesh_of(front_q, 2), st);
         d.end_polygon_type();
         d.end_list();
         d.picture_list(0);
         return r.picture(2);
       },
       [](const Picture& p) {
         // One pixel for each overlap: the flagged quad alone, flagged over the one behind, that
         // one alone, and the nearest quad over both others.
         EXPECT_EQ(p.at(5, 5), (Rgba{255, 0, 0, 0}));
         EXPECT_EQ(p.at(15, 5), (Rgba{255, 0, 0, 0}));
         EXPECT_EQ(p.at(25, 5), (Rgba{0, 255, 0, 0}));
         EXPECT_EQ(p.at(15, 15), (Rgba{0, 0, 255, 0}));
       }},
      {"Native 2D values outside the triangle are those of the centre", 3,
       [](Drawing& d, Reader& r) {
         Scene s;
         const float corners[3][2] = {{10.2f, 4}, {100, 4}, {30.2f, 60}};
         uint32_t first = s.list.indices.count;
         for (auto& c : corners) {
           // Red is twice the x of each corner, so it stays close to 2 x across the triangle and a
           // pixel's red tells where its value was taken. Scene::triangle() cannot be used, as it
           // gives the corners one shared colour.
           HikaruVertex v = colour(uint8_t(c[0] * 2), 0, 0);
           v.position[0] = c[0];
           v.position[1] = c[1];
           v.position[2] = -1;
           s.index(s.vertex(v));
         }
         MeshState st;
         st.variant.native_2d = true;
         return list_of(d, r, s, {{mesh_of(first, 1), st}});
       },
       [](const Picture& p) {
         int outside_seen = 0;
         for (uint32_t hy = 8; hy < 50; hy += 3) {
           // The left side runs from (10.2, 4) to (30.2, 60); this is its x at the height of the
           // board pixel's centre.
           float edge = 10.2f + 20 * (float(hy) + 0.5f - 4) / 56;
           uint32_t hx = uint32_t(std::floor(edge + 0.5f));
           // hx is to be the first board pixel whose centre lies right of the side; this step
           // guards the case where the centre falls on it.
           if (float(hx) + 0.5f <= edge) ++hx;
           for (uint32_t fy = 0; fy < 3; ++fy)
             for (uint32_t fx = 0; fx < 3; ++fx) {
               float at_x = float(hx) + (float(fx) + 0.5f) / 3, at_y = float(hy) + (float(fy) + 0.5f) / 3;
               bool outside = at_x < 10.2f + 20 * (at_y - 4) / 56;
               outside_seen += outside;
               // In row 20 the first such pixel is 16. Its fine pixel at x 16.17, y 20.83 lies
               // left of the side at 16.21, so it is expected to hold the centre's 2 * 16.5 = 33.
               // Inside the triangle the value follows the fine pixel's own position.
               float want = outside ? (float(hx) + 0.5f) * 2 : at_x * 2;
               EXPECT_NEAR(p.at(hx * 3 + fx, hy * 3 + fy).r, want, 2.0) << hx << "," << hy;
             }
         }
         EXPECT_GT(outside_seen, 10);
       }},
      {"the intensity form samples as grey and alpha", 1,
       [](Drawing& d, Reader& r) {
         // The low byte is the grey, 0xC8, and the high byte the alpha, 0x40.
         uint16_t texel = 0x40C8;
         TextureLevel level{&texel, 1, 0, 0, 1, 1};
         MeshState st;
         st.variant.has_texture = true;
         st.texture = d.make_texture(TextureTexels::la8, &level, 1);
         st.sampler = d.make_sampler(Sampling{1, 1, 0, 0}, 1);
         Scene s;
         uint32_t q = s.quad(0, 0, 2, 2, colour(0, 0, 0));
         uint32_t tested = s.quad(4, 0, 6, 2, colour(0, 0, 0));
         list_of(d, r, s, {{mesh_of(q, 2), st}});
         // Saves the first picture before the next list overwrites slot 0.
         d.keep_picture(0, 0);
         // Alpha 0x40 over vertex alpha 1 reaches the alpha test.
         Picture second = list_of(d, r, s, {{mesh_of(tested, 2), st}}, PolygonTypeState{1, 1, 0.5f, 0});
         Picture first = r.picture(0);
         for (uint32_t x = 4; x < 6; ++x)
           for (uint32_t y = 0; y < 2; ++y) std::memcpy(&first.bytes[(y * 640 + x) * 4], &second.bytes[(y * 640 + x) * 4], 4);
         return first;
       },
       [](const Picture& p) {
         EXPECT_EQ(p.at(1, 1), (Rgba{0xC8, 0xC8, 0xC8, 0}));
         // Alpha 0x40 is about 0.25, below the reference 0.5, so the quad is discarded and the
         // clear shows.
         EXPECT_EQ(p.at(5, 1), (Rgba{0, 0, 0, 255}));
       }},
      {"a 16-bit layer covers by its alpha bit when keyed", 1,
       [](Drawing& d, Reader& r) {
         two_quads(d, r, {255, 0, 0, 255}, {255, 0, 0, 255});
         std::vector<uint16_t> layer(640 * 480, 0);
         // Bit 15 alone is black that covers, which must hide the red 3D. The later words put red
         // in the low five bits without that bit, then green and blue in the next groups of five
         // with it.
         layer[0] = 0x8000;
         layer[2] = 0x001F;
         layer[4] = 0x83E0;
         // A word in the last row, to land in the window's bottom row; together with the first row
         // it fixes which way up the layer lies.
         layer[640 * 479 + 1] = 0xFC00;
         d.set_layer(0, LayerTexels::texels16, layer.data());
         Composition c{};
         c.front_multiplier = 1;
         c.back_multiplier = 1;
         c.layer1_on = 1;
         c.layer1_multiplier = 1;
         c.layer1_keyed = 1;
         c.layer1_above = 1;
         bool shown[2] = {true, false};
         d.compose(c, 0, shown);
         return r.picture(5);
       },
       [](const Picture& p) {
         // The layer's first row is the window's top row.
         EXPECT_EQ(rgb(p.at(0, 479)), (Rgba{0, 0, 0, 255}));
         EXPECT_EQ(rgb(p.at(1, 479)), (Rgba{255, 0, 0, 255}));
         EXPECT_EQ(rgb(p.at(2, 479)), (Rgba{255, 0, 0, 255}));
         EXPECT_EQ(rgb(p.at(4, 479)), (Rgba{0, 255, 0, 255}));
         EXPECT_EQ(rgb(p.at(1, 0)), (Rgba{0, 0, 255, 255}));
       },
       true},
      {"a 32-bit layer below the 3D", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         // An empty list still gives a picture: the clear, whose alpha 255 marks pixels where
         // nothing was drawn and lets the layer below show through.
         list_of(d, r, s, {});
         std::vector<uint32_t> layer(640 * 480, 0);
         // Ten bits each of red, green and blue from the lowest bit up, then two of alpha. Green
         // 512 of 1023 becomes 127.6, expected as 128.
         layer[0] = 1023u | 512u << 10 | 0u << 20 | 3u << 30;
         layer[640 * 479 + 3] = 0u | 0u << 10 | 1023u << 20 | 3u << 30;
         d.set_layer(1, LayerTexels::texels32, layer.data());
         Composition c{};
         c.front_multiplier = 1;
         c.layer2_on = 1;
         c.layer2_multiplier = 1;
         c.keyed_3d = 1;
         c.layer2_keyed = 1;
         bool shown[2] = {false, true};
         d.compose(c, 0, shown);
         return r.picture(5);
       },
       [](const Picture& p) {
         EXPECT_EQ(rgb(p.at(0, 479)), (Rgba{255, 128, 0, 255}));
         EXPECT_EQ(rgb(p.at(1, 479)), (Rgba{0, 0, 0, 255}));
         EXPECT_EQ(rgb(p.at(3, 0)), (Rgba{0, 0, 255, 255}));
       },
       true},
      {"scale 2 presented in 1280 x 960 as it is", 2,
       [](Drawing& d, Reader& r) {
         pattern_window(d, r);
         r.window_of(1280, 960);
         d.present(0, 0, 1280, 960, 1280, 960);
         // The picture already has the target's size, so it is copied without the present pass and
         // the reader must not turn the rows over.
         return r.target(1280, 960, false);
       },
       [](const Picture& w) {
         for (uint32_t y = 0; y < 16; ++y)
           for (uint32_t x = 0; x < 16; ++x)
             EXPECT_EQ(rgb(w.at(x, y)),
                       (Rgba{uint8_t(x / 2 * 30), uint8_t(y / 2 * 30), uint8_t((x / 2 ^ y / 2) * 20), 255}));
       }},
      {"scale 1 presented in 1280 x 960, each pixel on 2 x 2", 1,
       [](Drawing& d, Reader& r) {
         pattern_window(d, r);
         r.window_of(1280, 960);
         d.present(0, 0, 1280, 960, 1280, 960);
         // Here 640 x 480 is enlarged by the present pass, hence true. The check asks for exact
         // colours, so neighbouring pixels must not be mixed.
         return r.target(1280, 960, true);
       },
       [](const Picture& w) {
         for (uint32_t y = 0; y < 16; ++y)
           for (uint32_t x = 0; x < 16; ++x)
             EXPECT_EQ(rgb(w.at(x, y)),
                       (Rgba{uint8_t(x / 2 * 30), uint8_t(y / 2 * 30), uint8_t((x / 2 ^ y / 2) * 20), 255}));
       }},
      {"scale 2 presented in 640 x 480, the mean of 2 x 2", 2,
       [](Drawing& d, Reader& r) {
         Scene s;
         // At scale 2 this spans fine x 1.2 to 2, which holds the centre 1.5 alone: two of the
         // block's four fine pixels are lit, and the mean is half of (200, 100, 40).
         uint32_t q = s.quad(0.6f, 0, 1, 1, colour(200, 100, 40));
         uint32_t above = s.quad(0, 3, 1, 4, colour(10, 20, 30));
         list_of(d, r, s, {{mesh_of(q, 2), MeshState{}}, {mesh_of(above, 2), MeshState{}}});
         Composition c{};
         c.front_multiplier = 1;
         bool shown[2] = {false, false};
         d.compose(c, 0, shown);
         r.window_of(640, 480);
         d.present(0, 0, 640, 480, 640, 480);
         return r.target(640, 480, true);
       },
       [](const Picture& w) {
         EXPECT_NEAR(w.at(0, 0).r, 100, 1);
         EXPECT_NEAR(w.at(0, 0).g, 50, 1);
         EXPECT_NEAR(w.at(0, 0).b, 20, 1);
         EXPECT_EQ(rgb(w.at(1, 0)), (Rgba{0, 0, 0, 255}));
         // The second quad fills its whole block, so the mean leaves its colour exact; its place
         // in row 3 shows that the rows are not turned over.
         EXPECT_EQ(rgb(w.at(0, 3)), (Rgba{10, 20, 30, 255}));
       }},
      {"save and load at scale 3", 3,
       [](Drawing& d, Reader& r) {
         Scene s;
         // At scale 3 the left edge is at 4.2, so fine pixels 4 to 8 are lit: two of the three
         // columns of board pixel 1 and the whole of pixel 2.
         uint32_t q = s.quad(1.4f, 0, 3, 1, colour(255, 255, 255));
         list_of(d, r, s, {{mesh_of(q, 2), MeshState{}}});
         std::vector<uint8_t> buffer(Drawing::pictures_size);
         d.save_pictures(buffer.data());
         // A picture takes 640 * 480 * 4 = 1228800 bytes, in the reader's order: two kept
         // pictures, then the three list pictures. This is list slot 0.
         const uint8_t* list0 = &buffer[2 * 1228800];
         // Board pixel 1 is saved as unlit although most of it is lit: the saved value is the
         // block's first fine pixel, here fine x 3, and no mean.
         EXPECT_EQ(list0[4 * 1], 0);
         EXPECT_EQ(list0[4 * 2], 255);
         EXPECT_EQ(list0[4 * 1 + 3], 255);
         std::vector<uint8_t> in(Drawing::pictures_size, 0);
         // Red of kept picture 0 at (2, 1), and below it green of list picture 2 at (5, 0). Both
         // coordinates are unequal, so swapped axes would be noticed.
         in[4 * (640 * 1 + 2) + 0] = 77;
         in[4 * 1228800 + 4 * 5 + 1] = 99;
         d.load_pictures(in.data());
         Picture kept = r.picture(0), list2 = r.picture(4);
         // Both in one picture: kept 0 below, list 2's first rows from row 20 up.
         for (uint32_t y = 0; y < 3; ++y) std::memcpy(&kept.bytes[(20 + y) * 1920 * 4], &list2.bytes[y * 1920 * 4], 1920 * 4);
         return kept;
       },
       [](const Picture& p) {
         // Loading spreads a saved pixel over its 3 x 3 block: (2, 1) fills x 6 to 8 and y 3 to 5,
         // and nothing around it.
         for (uint32_t y = 0; y < 9; ++y)
           for (uint32_t x = 0; x < 12; ++x)
             EXPECT_EQ(p.at(x, y).r, (x / 3 == 2 && y / 3 == 1) ? 77 : 0) << x << "," << y;
         // List 2's pixel (5, 0) fills x 15 to 17 of its first three rows, which were copied to
         // rows 20 to 22.
         EXPECT_EQ(p.at(15, 22).g, 99);
         EXPECT_EQ(p.at(17, 20).g, 99);
         EXPECT_EQ(p.at(18, 20).g, 0);
       }},
      {"a change of scale carries the pictures", 1,
       [](Drawing& d, Reader& r) {
         Scene s;
         uint32_t q = s.quad(1, 0, 2, 1, colour(255, 255, 255));
         uint32_t tall = s.quad(5, 0, 6, 3, colour(0, 255, 0));
         list_of(d, r, s, {{mesh_of(q, 2), MeshState{}}, {mesh_of(tall, 2), MeshState{}}});
         d.keep_picture(0, 1);
         // Changed after drawing, so the pictures have to be carried over by enlarging them;
         // nothing is drawn again. The kept and the list picture were equal before and must still
         // be.
         d.set_scale(2);
         EXPECT_EQ(d.window_picture().width, 1280u);
         Picture kept = r.picture(1);
         EXPECT_EQ(kept.bytes, r.picture(2).bytes);
         return kept;
       },
       [](const Picture& p) {
         ASSERT_EQ(p.width, 1280u);
         EXPECT_EQ(p.at(1, 0).r, 0);
         EXPECT_EQ(p.at(2, 1).r, 255);
         EXPECT_EQ(p.at(3, 1).r, 255);
         EXPECT_EQ(p.at(4, 0).r, 0);
         // The tall quad was 3 rows high, so at scale 2 its last row is 5 and row 6 is clear.
         EXPECT_EQ(p.at(10, 5).g, 255);
         EXPECT_EQ(p.at(10, 6).g, 0);
       },
       true},
      {"the loading screen fills its rectangles", 1,
       [](Drawing& d, Reader& r) {
         // Position from the top left, size, then brightness. The third rectangle lies right of
         // the 640-wide window and must leave no trace.
         const LoadingRect rects[3] = {{10, 20, 30, 40, 1.0f}, {100, 0, 5, 5, 0.5f}, {700, 0, 5, 5, 1.0f}};
         r.window_of(640, 480);
         d.draw_loading_screen(rects, 3, 640, 480);
         return r.target(640, 480, true);
       },
       [](const Picture& w) {
         // y from the top: the first fills window rows 420 to 459.
         EXPECT_EQ(w.at(10, 420), (Rgba{255, 255, 255, 255}));
         EXPECT_EQ(w.at(39, 459), (Rgba{255, 255, 255, 255}));
         EXPECT_EQ(w.at(10, 460), (Rgba{0, 0, 0, 255}));
         // Half brightness is 127.5, which may be rounded either way, hence the tolerance.
         EXPECT_NEAR(w.at(102, 477).r, 128, 1);
         EXPECT_EQ(w.at(300, 300), (Rgba{0, 0, 0, 255}));
       }},
      {"a kept picture is the list picture copied", 1,
       [](Drawing& d, Reader& r) {
         Picture list = two_quads(d, r, {1, 2, 3, 255}, {200, 100, 50, 255});
         d.keep_picture(0, 0);
         Picture kept = r.picture(0);
         // Compared inside the run because the check receives a single picture.
         EXPECT_TRUE(kept.bytes == list.bytes);
         return kept;
       },
       [](const Picture& p) {
         EXPECT_EQ(p.at(10, 10), (Rgba{1, 2, 3, 0}));
         EXPECT_EQ(p.at(330, 470), (Rgba{200, 100, 50, 0}));
       },
       true},
  };
  // 127 and 128 lie on both sides of the step in rate + (rate >> 7); 0 and 255 are the ends where
  // one picture must come through unchanged.
  for (uint32_t rate : {0u, 1u, 127u, 128u, 200u, 255u}) table.push_back(blend_case(rate));
  return table;
  }();
  return all;
}

// Pixels that are not the clear colour.
std::vector<bool> coverage(const Picture& p) {
  std::vector<bool> c(size_t(p.width) * p.height);
  for (size_t i = 0; i < c.size(); ++i) {
    const uint8_t* px = &p.bytes[i * 4];
    // Alpha belongs to the test: a pixel drawn black has alpha 0 and counts as covered.
    c[i] = !(px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 255);
  }
  return c;
}

class BothDrawings : public VulkanTest {
 protected:
  void SetUp() override {
    // The base class comes first, as it provides the Vulkan context the tests use.
    VulkanTest::SetUp();
    ASSERT_TRUE(GlContext::get().ok()) << "no OpenGL context";
    GlContext::get().use(GlContext::Surface::small);
  }
};

TEST_F(BothDrawings, PictureCases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Picture gl, vk;
    {
      SCOPED_TRACE("OpenGL");
      // Chosen anew for each case, because an earlier one may have left the large surface current
      // through window_of().
      GlContext::get().use(GlContext::Surface::small);
      // Each drawing lives in its own block, so the OpenGL one is destroyed before the Vulkan one
      // is made; the pictures are copies in memory and outlast both.
      GlDrawing d;
      d.set_scale(c.scale);
      GlReader r(d);
      gl = c.run(d, r);
      c.check(gl);
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    {
      SCOPED_TRACE("Vulkan");
      VkDrawing d(*context);
      d.set_scale(c.scale);
      VkReader r(d);
      vk = c.run(d, r);
      c.check(vk);
    }
    // Asserted rather than expected, because the loop below reads both byte arrays with one index.
    ASSERT_EQ(gl.width, vk.width);
    ASSERT_EQ(gl.height, vk.height);
    int over_one = 0, unequal = 0;
    for (size_t i = 0; i < gl.bytes.size(); ++i) {
      int d = std::abs(int(gl.bytes[i]) - int(vk.bytes[i]));
      over_one += d > 1;
      unequal += d != 0;
    }
    EXPECT_EQ(over_one, 0);
    if (c.equal) {
      EXPECT_EQ(unequal, 0);
    }
    // Compares which pixels were touched, which the tolerance of 1 cannot settle: a drawn black
    // pixel and a clear one differ in alpha alone.
    EXPECT_TRUE(coverage(gl) == coverage(vk));
  }
  GlContext::get().use(GlContext::Surface::small);
}

// The save-state pictures of either drawing load into the other.
TEST_F(BothDrawings, SavedPicturesLoadIntoTheOther) {
  auto fill = [](Drawing& d, Reader& r) {
    Scene s;
    std::vector<Draw> draws;
    for (uint32_t i = 0; i < 5; ++i)
      draws.push_back({mesh_of(s.quad(float(i * 7), float(i * 3), float(i * 7 + 5), float(i * 3 + 9),
                                      colour(uint8_t(40 * i + 10), uint8_t(200 - 30 * i), uint8_t(i * 50))),
                               2),
                       MeshState{}});
    list_of(d, r, s, draws);
    d.keep_picture(0, 0);
    // The same list becomes the picture of slot 1 as well. The save then holds it as kept picture
    // 0 and as lists 0 and 1, while kept picture 1 and list 2 stay without it.
    d.picture_list(1);
    std::vector<uint8_t> saved(Drawing::pictures_size);
    d.save_pictures(saved.data());
    return saved;
  };
  std::vector<uint8_t> from_gl, from_vk;
  std::vector<Picture> gl_loaded, vk_loaded;
  {
    GlDrawing d;
    GlReader r(d);
    from_gl = fill(d, r);
  }
  {
    VkDrawing d(*context);
    VkReader r(d);
    from_vk = fill(d, r);
    // Both saves are taken at scale 1 and must agree to the byte, which makes them exchangeable
    // between the drawings.
    EXPECT_TRUE(from_gl == from_vk);
    // Loading at another scale than the one saved at also covers the enlargement, which both
    // drawings must do alike.
    d.set_scale(2);
    d.load_pictures(from_gl.data());
    for (uint32_t i = 0; i < 5; ++i) vk_loaded.push_back(r.picture(i));
  }
  {
    GlDrawing d;
    GlReader r(d);
    d.set_scale(2);
    d.load_pictures(from_vk.data());
    for (uint32_t i = 0; i < 5; ++i) gl_loaded.push_back(r.picture(i));
  }
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(gl_loaded[i].bytes == vk_loaded[i].bytes) << i;
    // Fine pixel (29, 13) lies in board pixel (14, 6), the lower left corner of quad 2, whose red
    // is 40 * 2 + 10 = 90. Pictures 0, 2 and 3 are those that fill() drew; the other two must stay
    // without it.
    EXPECT_EQ(vk_loaded[i].at(2 * 7 * 2 + 1, 2 * 3 * 2 + 1).r, (i == 0 || i == 2 || i == 3) ? 90 : 0) << i;
  }
}

}  // namespace
}  // namespace vesk::test
