// Picture filter presets read from files in a temporary folder.
#include <functional>

#include "common/services.h"
#include "render/filter_preset.h"
#include "tests/render/gl/gl_fixture.h"

namespace vesk::test {
namespace {

// "%F" stands for the temporary folder, "%P" for the preset's path.
std::string with_paths(std::string text, const std::string& folder, const std::string& preset) {
  for (auto [mark, value] : {std::pair{"%F", folder}, std::pair{"%P", preset}})
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, 2, value);
  return text;
}

const char warp_pass[] = "#version 330\n#pragma parameter WARP \"Warp\" 0.05 0.0 0.2 0.01\nvoid main() {}\n";

struct PresetCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // beside the preset
  std::string preset;
  std::string error;  // the whole standard error stream; empty when taken
  std::function<void(const FilterPreset&, const std::string& folder)> check;
};

TEST(FilterPreset, ReadsTheFilesRules) {
  const std::vector<PresetCase> cases = {
      {"a [ line ends the keys before any", {{"a.glsl", "a"}}, "# comment\n\n[section]\nshaders = 1\nshader0 = a.glsl\n",
       "ERROR: filter: '%P' has no passes\n", nullptr},
      {"quotes, a # comment, inner spaces, blanks and tabs",
       {{"a b.glsl", "first"}, {"c d.glsl", "second"}, {"e.glsl", "third"}},
       " \tshaders 3\r\nshader0 = \"a b.glsl\" # the first pass\nshader1=   c d.glsl \t\r\nshader2 = \"%F/e.glsl\"\n"
       "float_framebuffer0\t= true\nfloat_framebuffer1 true\n; float_framebuffer2 = true\nshaders = 1\n",
       "",
       [](const FilterPreset& p, const std::string& folder) {
         ASSERT_EQ(p.passes.size(), 3u);
         EXPECT_EQ(p.passes[0].path, folder + "/a b.glsl");
         EXPECT_EQ(p.passes[0].source, "first");
         EXPECT_EQ(p.passes[1].path, folder + "/c d.glsl");
         EXPECT_EQ(p.passes[1].source, "second");
         EXPECT_EQ(p.passes[2].path, folder + "/e.glsl");  // absolute, alone
         // A tab does not end a key: "float_framebuffer0\t" is nobody's.
         EXPECT_FALSE(p.passes[0].float_framebuffer);
         EXPECT_TRUE(p.passes[1].float_framebuffer);
         EXPECT_FALSE(p.passes[2].float_framebuffer);
       }},
      {"two passes with the shader of one", {{"a.glsl", "a"}}, "shaders = 2\nshader0 = a.glsl\n",
       "ERROR: filter: cannot read '%F'\n", nullptr},
      {"scale_type wins over the axis keys, scale over its axes",
       {{"a.glsl", "a"}},
       "shaders = 3\nshader0 = a.glsl\nshader1 = a.glsl\nshader2 = a.glsl\n"
       "scale_type_x0 = absolute\nscale_type0 = viewport\nscale_y0 = 3\nscale0 = 0.5\n"
       "scale_type_y1 = absolute\nscale_type_x1 = Viewport\nscale_x1 = 300\nscale_y1 = what\n"
       "wrap_mode0 = mirrored_repeat\nwrap_mode1 = Repeat\nwrap_mode2 = clamp_to_edge\n",
       "",
       [](const FilterPreset& p, const std::string&) {
         ASSERT_EQ(p.passes.size(), 3u);
         const FilterPass& a = p.passes[0];
         EXPECT_EQ(a.scale_type[0], 1);
         EXPECT_EQ(a.scale_type[1], 1);
         EXPECT_EQ(a.scale[0], 0.5f);
         EXPECT_EQ(a.scale[1], 0.5f);
         const FilterPass& b = p.passes[1];
         EXPECT_EQ(b.scale_type[0], 0);  // only the exact text counts
         EXPECT_EQ(b.scale_type[1], 2);
         EXPECT_EQ(b.scale[0], 300.0f);
         EXPECT_EQ(b.scale[1], 0.0f);
         EXPECT_EQ(a.wrap, 3);
         EXPECT_EQ(b.wrap, 0);
         EXPECT_EQ(p.passes[2].wrap, 1);
       }},
      {"filter_linear with the next pass's number", {{"a.glsl", "a"}},
       "shaders = 2\nshader0 = a.glsl\nshader1 = a.glsl\nfilter_linear0 = true\nfilter_linear1 = 1\n", "",
       [](const FilterPreset& p, const std::string&) {
         ASSERT_EQ(p.passes.size(), 2u);
         EXPECT_TRUE(p.passes[0].filter_linear);
         EXPECT_FALSE(p.passes[1].filter_linear);
       }},
      {"filter_linear with 0 has no effect", {{"a.glsl", "a"}}, "shaders = 1\nshader0 = a.glsl\nfilter_linear0 = 1\n",
       "", [](const FilterPreset& p, const std::string&) { EXPECT_FALSE(p.passes[0].filter_linear); }},
      {"the first of two shader0 lines", {{"a.glsl", "a"}, {"b.glsl", "b"}},
       "shaders = 1\nshader0 = a.glsl\nshader0 = b.glsl\n", "",
       [](const FilterPreset& p, const std::string&) { EXPECT_EQ(p.passes[0].source, "a"); }},
      {"a declaration's initial value", {{"a.glsl", warp_pass}}, "shaders = 1\nshader0 = a.glsl\nWARP = 0.1\n", "",
       [](const FilterPreset& p, const std::string&) {
         ASSERT_EQ(p.parameters.size(), 1u);
         EXPECT_EQ(p.parameters[0].name, "WARP");
         EXPECT_EQ(p.parameters[0].value, 0.05f);
       }},
      {"an override", {{"a.glsl", warp_pass}}, "shaders = 1\nshader0 = a.glsl\nparameters = ;WARP;OTHER\nWARP = 0.1\n",
       "", [](const FilterPreset& p, const std::string&) { EXPECT_EQ(p.parameters.at(0).value, 0.1f); }},
      {"an override without its key line", {{"a.glsl", warp_pass}},
       "shaders = 1\nshader0 = a.glsl\nparameters = WARP\n", "",
       [](const FilterPreset& p, const std::string&) { EXPECT_EQ(p.parameters.at(0).value, 0.0f); }},
      {"override pieces are not trimmed", {{"a.glsl", warp_pass}},
       "shaders = 1\nshader0 = a.glsl\nparameters = X; WARP\nWARP = 0.1\n", "",
       [](const FilterPreset& p, const std::string&) { EXPECT_EQ(p.parameters.at(0).value, 0.05f); }},
      {"declarations that break the rules",
       {{"a.glsl", "#pragma parameter EMPTY \"\" 1.0\n"
                   "#pragma parameter N63 \"" + std::string(63, 'd') + "\" 2.0\n"
                   "#pragma parameter N64 \"" + std::string(64, 'd') + "\" 3.0\n"
                   "#pragma parameter " + std::string(63, 'n') + " \"n\" 4.0\n"
                   "#pragma parameter " + std::string(64, 'm') + " \"m\" 5.0\n"
                   "#pragma parameter\n#pragma parameter    \n#pragma parameter NOQUOTE 1.0\n"
                   "#pragma parameter OPEN \"open 1.0\n#pragma parameter\tTAB\t\"tab\"\t6.5\n"
                   "// #pragma parameter INSIDE \"inside\" 7.0\n#pragma parameter NOVALUE \"v\"\n"
                   "#pragma parameter LAST \"last\" 8.0"}},
       "shaders = 1\nshader0 = a.glsl\n", "",
       [](const FilterPreset& p, const std::string&) {
         std::vector<std::pair<std::string, float>> want = {
             {"N63", 2.0f}, {std::string(63, 'n'), 4.0f}, {"TAB", 6.5f}, {"INSIDE", 7.0f}, {"NOVALUE", 0.0f},
             {"LAST", 8.0f}};
         ASSERT_EQ(p.parameters.size(), want.size());
         for (size_t i = 0; i < want.size(); ++i) {
           EXPECT_EQ(p.parameters[i].name, want[i].first);
           EXPECT_EQ(p.parameters[i].value, want[i].second);
         }
       }},
      {"the same parameter in two passes",
       {{"a.glsl", "#pragma parameter P \"p\" 1.0\n#pragma parameter Q \"q\" 3.0\n"},
        {"b.glsl", "#pragma parameter R \"r\" 4.0\n#pragma parameter P \"p\" 2.0\n"}},
       "shaders = 2\nshader0 = a.glsl\nshader1 = b.glsl\n", "",
       [](const FilterPreset& p, const std::string&) {
         ASSERT_EQ(p.parameters.size(), 3u);
         EXPECT_EQ(p.parameters[0].name, "P");
         EXPECT_EQ(p.parameters[0].value, 1.0f);
         EXPECT_EQ(p.parameters[1].name, "Q");
         EXPECT_EQ(p.parameters[2].name, "R");
       }},
      {"a last pass of scale 2.0", {{"a.glsl", "a"}}, "shaders = 1\nshader0 = a.glsl\nscale0 = 2.0\n",
       "ERROR: filter: the last pass of '%P' has a scale: not taken\n", nullptr},
      {"a last pass of the viewport's size", {{"a.glsl", "a"}},
       "shaders = 2\nshader0 = a.glsl\nshader1 = a.glsl\nscale_type1 = viewport\nscale1 = 1.0\n",
       "ERROR: filter: the last pass of '%P' has a scale: not taken\n", nullptr},
      {"no shaders key", {{"a.glsl", "a"}}, "shader0 = a.glsl\n", "ERROR: filter: '%P' has no passes\n", nullptr},
      {"shaders of 2^32", {{"a.glsl", "a"}}, "shaders = 4294967296\nshader0 = a.glsl\n",
       "ERROR: filter: cannot read '%F'\n", nullptr},
      {"shaders of 1000", {{"a.glsl", "a"}}, "shaders = 1000\nshader0 = a.glsl\n", "ERROR: filter: cannot read '%F'\n",
       nullptr},
  };
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string preset = folder.file("p.cfg");
    for (const auto& [name, text] : c.files) ASSERT_TRUE(write_file(folder.file(name), text.data(), text.size()));
    std::string text = with_paths(c.preset, folder.path.string(), preset);
    ASSERT_TRUE(write_file(preset, text.data(), text.size()));
    testing::internal::CaptureStderr();
    std::optional<FilterPreset> p = read_filter_preset(preset);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, with_paths(c.error, folder.path.string(), preset));
    EXPECT_EQ(p.has_value(), c.error.empty());
    if (p && c.check) c.check(*p, folder.path.string());
  }
}

TEST(FilterPreset, MissingFileAndFlags) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_filter_preset("/nonexistent/p.cfg"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: filter: cannot read '/nonexistent/p.cfg'\n");
  // A folder is no preset either.
  TempFolder folder;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_filter_preset(folder.path.string()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: filter: cannot read '" + folder.path.string() + "'\n");

  PresetKeys keys = read_preset_keys("a = true\nb = false\nc = 1\nd = 2\ne = 0\nf = no\ng = yes\nh = 4294967296\n"
                                     "i = -3x\nj = TRUE\n");
  for (auto [key, want] : {std::pair{"a", true}, {"b", false}, {"c", true}, {"d", true}, {"e", false},
                           {"f", false}, {"g", false}, {"h", false}, {"i", true}, {"j", false}, {"absent", false}})
    EXPECT_EQ(preset_flag(keys, key), want) << key;
}

}  // namespace
}  // namespace vesk::test
