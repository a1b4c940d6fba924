// Construction on the context, what it offers, and the mesh programs with
// their binaries on disk and the list of keys used.
#include <fstream>
#include <iterator>
#include <set>

#include "common/services.h"
#include "tests/render/gl/scene.h"

namespace vesk::test {
namespace {

using GlPrograms = GlTest;

// Binary mode keeps every byte as stored, so sizes and offsets taken from the result match the
// file. A file that cannot be opened gives an empty string, which is why callers check the size
// before they index into it.
std::string text_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST_F(GlPrograms, VersionAndExtensionsComeFromTheContext) {
  GlDrawing d;
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  const GlFeatures& f = d.features();
  EXPECT_EQ(f.major, major);
  EXPECT_EQ(f.minor, minor);
  bool gl43 = major > 4 || (major == 4 && minor >= 3);
  EXPECT_EQ(f.gl43, gl43);
  // Below 4.3 the header carries a second line defining PEELING, so the same shader text can take
  // another path; the comparison covers both lines with their line ends.
  EXPECT_STREQ(d.version_header(), gl43 ? "#version 430\n" : "#version 410\n#define PEELING 1\n");
  // Each flag from the version and the driver's own list, never GLEW's flags
  // (all true under its experimental mode on some drivers).
  std::set<std::string> listed;
  // The extensions are asked for one by one through glGetStringi, since a core profile no longer
  // gives them as a single string.
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  for (GLint i = 0; i < n; ++i) listed.insert(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))));
  auto has = [&](const char* e) { return listed.count(e) != 0; };
  bool gl42 = major > 4 || (major == 4 && minor >= 2), gl45 = major > 4 || (major == 4 && minor >= 5);
  EXPECT_EQ(f.texture_storage, gl42 || has("GL_ARB_texture_storage"));
  EXPECT_EQ(f.copy_image, gl43 || has("GL_ARB_copy_image"));
  EXPECT_EQ(f.invalidate, gl43 || has("GL_ARB_invalidate_subdata"));
  // These three flags follow the extension list alone: a 4.5 context that does not list
  // GL_ARB_clip_control must report clip_control as false, whatever its version. The flags above
  // and texture_barrier also accept a high enough version.
  EXPECT_EQ(f.buffer_storage, has("GL_ARB_buffer_storage"));
  EXPECT_EQ(f.clip_control, has("GL_ARB_clip_control"));
  EXPECT_EQ(f.anisotropic, has("GL_EXT_texture_filter_anisotropic"));
  EXPECT_EQ(f.texture_barrier, gl45 || has("GL_ARB_texture_barrier") || has("GL_NV_texture_barrier"));
  EXPECT_TRUE(d.can_draw_native());
  EXPECT_EQ(d.window_picture().width, 640u);
  EXPECT_EQ(d.window_picture().height, 480u);
}

// Keys of variants that use every stage and option.
std::vector<uint64_t> some_keys() {
  // The order matters: SecondStartReadsEveryProgramBack takes keys[4], the native variant, after
  // these three and the plain one. The keys must also differ from each other, because a repeated
  // key is compiled once and the count is compared with keys.size().
  std::vector<uint64_t> keys = {0x0000000130c30d06ull, 0x0000000030c30d06ull, 0x0000000034d34d06ull};
  MeshVariant plain;
  keys.push_back(plain.key());
  MeshVariant native;
  native.native_2d = true;
  native.has_texture = true;
  keys.push_back(native.key());
  MeshVariant lit;
  lit.has_lighting = true;
  lit.shading_mode = 1;
  lit.lights[0] = {true, 2, 1};
  lit.lights[3] = {true, 1, 3};
  lit.has_fog = true;
  lit.has_pattern = true;
  lit.families = true;
  keys.push_back(lit.key());
  return keys;
}

// Every key goes between begin_preparing and end_preparing, and the tests look at counts and files
// only after the latter has returned.
void prepare(GlDrawing& d, const std::vector<uint64_t>& keys) {
  d.begin_preparing();
  for (uint64_t k : keys) d.prepare_program(k);
  d.end_preparing();
}

TEST_F(GlPrograms, SecondStartReadsEveryProgramBack) {
  TempFolder folder;
  auto keys = some_keys();
  {
    // The inner scope destroys this drawing before the next is made, so the second can get its
    // programs only from the folder.
    GlDrawing d;
    d.set_cache_folder(folder.path.string());
    prepare(d, keys);
    EXPECT_EQ(d.programs_compiled(), keys.size());
    EXPECT_EQ(d.programs_read_back(), 0u);
    for (uint64_t k : keys) EXPECT_TRUE(d.has_program(k));
  }
  char name[32];
  // A program's file is named by its key as 16 lower-case hex digits with leading zeros: key 2
  // would be 0000000000000002.bin. With the ending that is 20 characters, well within the buffer.
  std::snprintf(name, sizeof name, "%016llx.bin", static_cast<unsigned long long>(keys[4]));
  std::string native = text_of(folder.file(name));
  ASSERT_GT(native.size(), 35u);
  EXPECT_EQ(native.substr(0, 15), "vesk program 1\n");
  {
    GlDrawing d;
    d.set_cache_folder(folder.path.string());
    prepare(d, keys);
    EXPECT_EQ(d.programs_read_back(), keys.size());
    EXPECT_EQ(d.programs_compiled(), 0u);
  }
}

TEST_F(GlPrograms, NativeBinaryHoldsVertexAndGeometryText) {
  TempFolder folder;
  MeshVariant v;
  v.native_2d = true;
  GlDrawing d;
  d.set_cache_folder(folder.path.string());
  prepare(d, {v.key()});
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.bin", static_cast<unsigned long long>(v.key()));
  std::string f = text_of(folder.file(name));
  ASSERT_GT(f.size(), 35u);
  // Reads a little-endian 32-bit number. Each char passes through uint8_t first, because a signed
  // char of 0x80 or more would spread ones over the higher bytes.
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
           uint32_t(uint8_t(f[at + 3])) << 24;
  };
  // Four lengths end the 35-byte head: identity, vertex and geometry text, fragment text, binary.
  // The parts follow in that order, so the text starts at 35 + i.
  uint32_t i = u32(19), t = u32(23), fr = u32(27), b = u32(31);
  // The 64-bit 35 widens the whole sum, so large lengths cannot wrap round to a matching size.
  EXPECT_EQ(35ull + i + t + fr + b, f.size());
  std::string text = f.substr(35 + i, t);
  EXPECT_NE(text.find("#define NATIVE_2D 1\n"), std::string::npos);
  EXPECT_NE(text.find("layout(triangles) in;"), std::string::npos);
  // The first main belongs to the vertex shader, so finding it before the geometry layout proves
  // the order in which the two texts are joined.
  EXPECT_LT(text.find("void main"), text.find("layout(triangles) in;"));
  std::string identity = f.substr(35, i);
  // The renderer's name is part of the identity, so a file made on another renderer does not
  // match.
  EXPECT_NE(identity.find(reinterpret_cast<const char*>(glGetString(GL_RENDERER))), std::string::npos);
}

// Each spoiled file is compiled anew and overwritten with a good one.
TEST_F(GlPrograms, SpoiledBinariesAreRemade) {
  TempFolder folder;
  MeshVariant v;
  v.has_texture = true;
  uint64_t key = v.key();
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.bin", static_cast<unsigned long long>(key));
  std::string path = folder.file(name);
  {
    GlDrawing d;
    d.set_cache_folder(folder.path.string());
    prepare(d, {key});
  }
  const std::string good = text_of(path);
  // This stops the test when no file was written, before u32 reads at fixed offsets in an empty
  // string.
  ASSERT_GT(good.size(), 100u);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(good[at])) | uint32_t(uint8_t(good[at + 1])) << 8 | uint32_t(uint8_t(good[at + 2])) << 16 |
           uint32_t(uint8_t(good[at + 3])) << 24;
  };
  size_t i = u32(19), t = u32(23), fr = u32(27);
  struct Case {
    const char* what;
    std::string file;
  };
  std::vector<Case> cases;
  // Flipping one bit leaves the size and the stored lengths as they were, so only the content of
  // the chosen part can give the file away. With i = 40 and t = 1000, offset 78 lies in the vertex
  // text and 1078 in the fragment text.
  auto flip = [&](size_t at) {
    std::string s = good;
    s[at] ^= 0x20;
    return s;
  };
  cases.push_back({"other driver", flip(35)});
  cases.push_back({"other vertex text", flip(35 + i + 3)});
  cases.push_back({"other fragment text", flip(35 + i + t + 3)});
  cases.push_back({"corrupt binary", flip(35 + i + t + fr + (good.size() - 35 - i - t - fr) / 2)});
  cases.push_back({"lengths that do not add up", good + "x"});
  // One byte short of the head, so the last length cannot be read whole.
  cases.push_back({"34 bytes", good.substr(0, 34)});
  {
    // The binary is cut off and its length set to 0, so the lengths still add up to the file's
    // size and only the zero itself marks the file as useless.
    std::string s = good.substr(0, 35 + i + t + fr);
    s[31] = s[32] = s[33] = s[34] = 0;
    cases.push_back({"binary length 0", s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file(path, c.file.data(), c.file.size()));
    GlDrawing d;
    d.set_cache_folder(folder.path.string());
    prepare(d, {key});
    // An error left behind by a refused binary would be blamed on some later GL call.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(d.programs_read_back(), 0u);
    EXPECT_EQ(d.programs_compiled(), 1u);
    // Only the size is compared, so a remade binary may differ in its bytes.
    EXPECT_EQ(text_of(path).size(), good.size());
    // Made while d still lives, so the good file must be complete on disk once preparing ends, not
    // when the drawing is destroyed.
    GlDrawing again;
    again.set_cache_folder(folder.path.string());
    prepare(again, {key});
    EXPECT_EQ(again.programs_read_back(), 1u);
  }
}

TEST_F(GlPrograms, NoFolderKeepsNoFile) {
  TempFolder folder;
  GlDrawing d;
  d.set_cache_folder("");
  // Zero is a valid key, that of a default variant with has_pattern off, as the list file test
  // shows.
  prepare(d, {0});
  EXPECT_EQ(d.programs_compiled(), 1u);
  EXPECT_EQ(d.programs_read_back(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

TEST_F(GlPrograms, KeysThatDoNotParseAreSkipped) {
  GlDrawing d;
  prepare(d, {1ull << 38, 5ull << 5});
  EXPECT_EQ(d.programs_compiled(), 0u);
  EXPECT_FALSE(d.has_program(1ull << 38));
  // The same key twice in one batch counts as one compilation.
  prepare(d, {0, 0});
  EXPECT_EQ(d.programs_compiled(), 1u);
}

TEST_F(GlPrograms, ListFileHeaderAndKeys) {
  TempFolder folder;
  std::string list = folder.file("used.txt");
  // Anything after the header's text on its line: written anew.
  {
    std::ofstream f(list, std::ios::binary);
    // The key line below the bad header is well formed, yet it must vanish too: the file is
    // started over, not repaired.
    f << "vesk mesh programs 1 extra\n0000000000000001\n";
  }
  Scene s;
  uint32_t first = s.quad(0, 0, 10, 10, colour(255, 255, 255));
  MeshState state;
  state.variant.has_pattern = false;
  {
    GlDrawing d;
    d.open_program_list(list);
    // Read while the list is still open and before any draw, so opening alone must put the header
    // on disk.
    EXPECT_EQ(text_of(list), "vesk mesh programs 1\n");
    draw_list(d, s, {{mesh_of(first, 2), state}});
    // A second mesh of the same variant adds nothing.
    draw_list(d, s, {{mesh_of(first, 2), state}});
  }
  EXPECT_EQ(text_of(list), "vesk mesh programs 1\n0000000000000000\n");
  // A good header is kept and appended to; a prepared key is not written.
  {
    GlDrawing d;
    d.open_program_list(list);
    // Key 2 is prepared but never drawn, so a line for it could come only from preparing.
    prepare(d, {2});
    MeshState lit = state;
    lit.variant.has_cue = true;
    draw_list(d, s, {{mesh_of(first, 2), lit}});
  }
  // has_cue sets bit 33 of the key, which gives 0000000200000000. The zero line is left from the
  // first drawing, and the new key goes after it.
  EXPECT_EQ(text_of(list), "vesk mesh programs 1\n0000000000000000\n0000000200000000\n");
}

// Run with Mesa's shader cache off (a ctest entry of its own), the driver
// offers no binary formats: every program is compiled and no file written.
TEST_F(GlPrograms, DriverWithoutBinaryFormats) {
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  if (formats > 0) GTEST_SKIP() << "this driver keeps program binaries";
  TempFolder folder;
  // The second start uses the same folder and must again compile both programs, which shows that
  // nothing was carried over from the first.
  for (int start = 0; start < 2; ++start) {
    GlDrawing d;
    d.set_cache_folder(folder.path.string());
    prepare(d, {0, 1});
    EXPECT_EQ(d.programs_compiled(), 2u);
    EXPECT_EQ(d.programs_read_back(), 0u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

}  // namespace
}  // namespace vesk::test
