// Picture filter presets read from files in a temporary folder, and the
// OpenGL filter's passes seen through pass shaders that write what they
// receive as colours of the window.
#include <algorithm>
#include <cmath>
#include <functional>

#include "common/services.h"
#include "render/filter_preset.h"
#include "render/gl/filter_gl.h"
#include "tests/render/gl/scene.h"

namespace vesk::test {
namespace {

// "%F" stands for the temporary folder, "%P" for the preset's path.
std::string with_paths(std::string text, const std::string& folder, const std::string& preset) {
  // The search goes on behind the inserted value, so a path that itself holds the mark is not
  // expanded again and the loop ends. With the folder /tmp/x, "%F/e.glsl" becomes "/tmp/x/e.glsl".
  for (auto [mark, value] : {std::pair{"%F", folder}, std::pair{"%P", preset}})
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, 2, value);
  // Text without either mark comes back unchanged, which is how an empty expected error stays
  // empty.
  return text;
}

// Its first number, 0.05, is the declared value. The cases below set 0.1 in the preset, so the
// value read tells which of the two won, and 0 tells that an override had no line of its own.
const char warp_pass[] = "#version 330\n#pragma parameter WARP \"Warp\" 0.05 0.0 0.2 0.01\nvoid main() {}\n";

// One preset with its shader files and the outcome expected. A case that expects an error has no
// check, since there is no preset to look at then.
struct PresetCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // beside the preset
  std::string preset;
  std::string error;  // the whole standard error stream; empty when taken
  std::function<void(const FilterPreset&, const std::string& folder)> check;
};

// Each case writes its files to disk and reads the preset back. A shaderN key that is absent
// leaves the folder's own path to be read, which is why a count above the listed shaders ends in
// "cannot read '%F'". For 4294967296 this also shows that the count is not cut to 32 bits, as that
// would leave 0 and the "no passes" message.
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
         // A blank ends a key just as = does, so "shaders 3" counts. The later "shaders = 1" loses
         // to it, because the first line of a key is the one kept. The assertion leaves just this
         // lambda, before passes is indexed.
         ASSERT_EQ(p.passes.size(), 3u);
         // The quotes are taken off, the space inside them is kept, and the comment behind them is
         // not part of the name.
         EXPECT_EQ(p.passes[0].path, folder + "/a b.glsl");
         EXPECT_EQ(p.passes[0].source, "first");
         // No blank is needed before the =, and the blank, the tab and the carriage return at the
         // end of the line are dropped.
         EXPECT_EQ(p.passes[1].path, folder + "/c d.glsl");
         EXPECT_EQ(p.passes[1].source, "second");
         EXPECT_EQ(p.passes[2].path, folder + "/e.glsl");  // absolute, alone
         // A tab does not end a key: "float_framebuffer0\t" is nobody's.
         EXPECT_FALSE(p.passes[0].float_framebuffer);
         // Set by a line without =, which also shows that the odd key on the line before does no
         // harm to the next one.
         EXPECT_TRUE(p.passes[1].float_framebuffer);
         // The line that would set this one starts with a semicolon, so its key is not
         // float_framebuffer2.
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
         // The axis key says absolute for x, but scale_type0 = viewport sets both axes. The codes
         // seen here are 0 for the default, 1 for viewport and 2 for absolute.
         EXPECT_EQ(a.scale_type[0], 1);
         EXPECT_EQ(a.scale_type[1], 1);
         EXPECT_EQ(a.scale[0], 0.5f);
         // scale0 overrules scale_y0 = 3 because it is the key for both axes, not because of where
         // its line stands.
         EXPECT_EQ(a.scale[1], 0.5f);
         const FilterPass& b = p.passes[1];
         EXPECT_EQ(b.scale_type[0], 0);  // only the exact text counts
         // The two axes of a pass can differ when just the axis keys are given.
         EXPECT_EQ(b.scale_type[1], 2);
         EXPECT_EQ(b.scale[0], 300.0f);
         // A value that is no number, here "what", reads as 0 and does not make the preset fail.
         EXPECT_EQ(b.scale[1], 0.0f);
         EXPECT_EQ(a.wrap, 3);
         // "Repeat" with a capital is not recognised and leaves the default 0, the same rule as
         // for "Viewport" above.
         EXPECT_EQ(b.wrap, 0);
         EXPECT_EQ(p.passes[2].wrap, 1);
       }},
      {"filter_linear with the next pass's number", {{"a.glsl", "a"}},
       "shaders = 2\nshader0 = a.glsl\nshader1 = a.glsl\nfilter_linear0 = true\nfilter_linear1 = 1\n", "",
       [](const FilterPreset& p, const std::string&) {
         ASSERT_EQ(p.passes.size(), 2u);
         // The key filter_linear1 belongs to pass 0: the number is one higher than the pass's.
         // Pass 1 would need filter_linear2, so it stays false, and filter_linear0 belongs to no
         // pass.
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
         // The line "WARP = 0.1" has no effect, because no parameters key names WARP. The declared
         // 0.05 stays.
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
         // Six declarations survive. An empty description, a description or name of 64 characters,
         // a missing name and a missing or unclosed quote each drop their line, while 63
         // characters still fit. Tabs separate as blanks do, a declaration behind // counts, a
         // missing value reads as 0, and the last line needs no newline.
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
         // The first declaration of P keeps its place and its value 1.0. The one in the second
         // pass adds nothing, so the list is P, Q, R and not four entries.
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
    // A folder for each case, so that a shader written by an earlier case cannot stand in for one
    // this case leaves out on purpose.
    TempFolder folder;
    std::string preset = folder.file("p.cfg");
    for (const auto& [name, text] : c.files) ASSERT_TRUE(write_file(folder.file(name), text.data(), text.size()));
    std::string text = with_paths(c.preset, folder.path.string(), preset);
    ASSERT_TRUE(write_file(preset, text.data(), text.size()));
    // Captured around the read alone, so that the text compared below is what read_filter_preset
    // said.
    testing::internal::CaptureStderr();
    std::optional<FilterPreset> p = read_filter_preset(preset);
    std::string said = testing::internal::GetCapturedStderr();
    // The whole stream is compared, so a preset that is taken must also be read without a word.
    EXPECT_EQ(said, with_paths(c.error, folder.path.string(), preset));
    EXPECT_EQ(p.has_value(), c.error.empty());
    // The check runs after the outcome is settled and only on a preset that was taken, so a wrong
    // refusal shows as a failed expectation and not as a read of an empty optional.
    if (p && c.check) c.check(*p, folder.path.string());
  }
}

// A path that cannot be read gives no preset and one error line with the path as it was passed in.
TEST(FilterPreset, MissingFileAndFlags) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_filter_preset("/nonexistent/p.cfg"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: filter: cannot read '/nonexistent/p.cfg'\n");
  // A folder is no preset either.
  TempFolder folder;
  // Reading the captured text ended the first capture, so the second message needs one of its own.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_filter_preset(folder.path.string()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: filter: cannot read '" + folder.path.string() + "'\n");

  // read_preset_keys takes the text itself, so the flag rules can be tried without a file.
  PresetKeys keys = read_preset_keys("a = true\nb = false\nc = 1\nd = 2\ne = 0\nf = no\ng = yes\nh = 4294967296\n"
                                     "i = -3x\nj = TRUE\n");
  // A flag is set by the exact word "true" or by a leading number that is not 0, so "-3x" counts
  // as -3 and "yes" as 0. 4294967296 is 2^32, whose low 32 bits are all zero, and it reads as
  // false. An absent key is false too.
  for (auto [key, want] : {std::pair{"a", true}, {"b", false}, {"c", true}, {"d", true}, {"e", false},
                           {"f", false}, {"g", false}, {"h", false}, {"i", true}, {"j", false}, {"absent", false}})
    EXPECT_EQ(preset_flag(keys, key), want) << key;
}

// A pass shader holding both stages. The fragment stage starts from its
// input at the pass's texture coordinate `uv`; `body` may replace that by
// what column `c` of the output shows, `put` writing a whole number of up to
// 16 bits as red (high byte) and green (low byte).
std::string pass_shader(const std::string& declarations, const std::string& body,
                        const std::string& version = "#version 330") {
  // The version goes in front because GLSL wants #version before any other statement. The same
  // text is built once with VERTEX and once with FRAGMENT defined, so uv leaves one stage and
  // enters the other. As an example of put, 640 becomes red 2 and green 128, and the 0.5 it adds
  // rounds to the nearest whole number.
  return version +
         "\n#ifdef VERTEX\n"
         "in vec2 VertexCoord;\nin vec2 TexCoord;\nout vec2 uv;\nuniform mat4 MVPMatrix;\n"
         "void main() {\n  gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0);\n  uv = TexCoord;\n}\n"
         "#endif\n"
         "#ifdef FRAGMENT\n"
         "in vec2 uv;\nout vec4 colour;\nuniform sampler2D Texture;\n" +
         declarations +
         "vec4 put(float v) {\n  int i = int(floor(v + 0.5));\n"
         "  return vec4(float(i >> 8) / 255.0, float(i & 255) / 255.0, 0.0, 1.0);\n}\n"
         "void main() {\n  int c = int(gl_FragCoord.x);\n  colour = texture(Texture, uv);\n" +
         body + "}\n#endif\n";
}

// Column n of the output shows values[n].
std::string columns(const std::vector<std::string>& values) {
  // Makes a body for pass_shader, whose variable c it tests. Columns beyond the last value keep
  // the colour sampled from the input.
  std::string body;
  for (size_t n = 0; n < values.size(); ++n)
    body += "  if (c == " + std::to_string(n) + ") colour = " + values[n] + ";\n";
  return body;
}

// A preset and its pass files in a folder of their own.
struct FilterFiles {
  // The folder lives as long as this object, so a test keeps the object in scope while its drawing
  // may read the files.
  TempFolder folder;
  std::string preset;
  FilterFiles(const std::string& text, const std::vector<std::pair<std::string, std::string>>& passes,
              const std::string& name = "f.cfg") {
    preset = folder.file(name);
    // The pass files go beside the preset because a relative shader path is resolved against the
    // preset's folder. The presets below can therefore name them without a path.
    for (const auto& [file, source] : passes) write_file(folder.file(file), source.data(), source.size());
    write_file(preset, text.data(), text.size());
  }
};

// Undoes put: red 2 and green 128 give 2 * 256 + 128 = 640. The row is free to choose, since a
// value from columns fills its column from top to bottom.
uint32_t number_at(const Picture& w, uint32_t x, uint32_t y = 100) {
  Rgba c = w.at(x, y);
  return c.r * 256u + c.g;
}

// Fixes alpha at 255, so two colours compare equal whatever alpha the window or the picture holds.
Rgba rgb_of(Rgba c) {
  c.a = 255;
  return c;
}

// The window of a present with the drawing as it stands.
Picture presented(GlDrawing& d, uint32_t width = 640, uint32_t height = 480) {
  // The rectangle covers the whole window. Each call is one present and so moves a filter's
  // FrameCount on by one, which the tests that read the count rely on.
  d.present(0, 0, width, height, width, height);
  return read_window(width, height);
}

void expect_same_rgb(const Picture& got, const Picture& want, int within = 0) {
  // The loop indexes want with got's positions, so different sizes must stop here. The assertion
  // leaves this helper, not the calling test.
  ASSERT_EQ(got.bytes.size(), want.bytes.size());
  int worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < got.bytes.size(); ++i) {
    // Byte 3 of each pixel is alpha, which is left out of the comparison.
    if (i % 4 == 3) continue;
    int d = std::abs(int(got.bytes[i]) - int(want.bytes[i]));
    // Strictly greater, so the first of several equally bad pixels is the one kept.
    if (d > worst) {
      worst = d;
      worst_at = i / 4;
    }
  }
  // One message for the whole picture, naming its worst pixel. At a width of 640, pixel 641 is
  // reported as (1, 1).
  EXPECT_LE(worst, within) << "at pixel (" << worst_at % got.width << ", " << worst_at / got.width << ")";
}

using GlFilter = GlTest;

TEST_F(GlFilter, PreparedStageText) {
  // "#define texture" also as the start of a longer name.
  std::string source = "// a pass\n#version 330 core // the profile\n#pragma parameter X \"x\" 1.0\n"
                       "#define texture2D texture\n#define textured 1\nvoid main() {}\n";
  EXPECT_EQ(prepare_filter_source(source, "VERTEX"),
            "#version 330 core\n\n#extension GL_ARB_shading_language_420pack : enable\n#define VERTEX\n"
            "#define PARAMETER_UNIFORM\n\n#line 1\n"
            "// a pass\n" + std::string(18, ' ') + "// the profile\n" + std::string(27, ' ') + "\n" +
                std::string(25, ' ') + "\n" + std::string(18, ' ') + "\nvoid main() {}\n");
  // A tab between the words is kept, and so is the carriage return in its old place. The new
  // version line ends without one.
  EXPECT_EQ(prepare_filter_source("#version\t130\r\nx", "FRAGMENT"),
            "#version\t130\n\n#extension GL_ARB_shading_language_420pack : enable\n#define FRAGMENT\n"
            "#define PARAMETER_UNIFORM\n\n#line 1\n            \r\nx");
  // "highp" is not a profile word, so it does not follow the number into the new line. The 14
  // characters are the 12 of "#version 330" and two newlines.
  EXPECT_EQ(prepare_filter_source("#version 330 highp\n", "VERTEX").substr(0, 14), "#version 330\n\n");
  // A source without a version gets an empty first line, not a version chosen for it.
  EXPECT_EQ(prepare_filter_source("x", "VERTEX").substr(0, 3), "\n\n#");
  // The values try the three forms of a number: a whole one needs ".0" to be a float constant, 0.1
  // needs nine digits to give the same float again, and 1e-20 needs an exponent.
  std::vector<FilterParameter> parameters = {{"A", 2.0f}, {"B", 0.1f}, {"C", 1e-20f}};
  // The match is on the exact text. A blank before the semicolon, a precision word or the longer
  // name AB leaves the declaration a uniform.
  EXPECT_EQ(inline_filter_parameters("uniform float A;uniform float A ;uniform highp float B;\nuniform float B;"
                                     "uniform float C;uniform float AB;",
                                     parameters),
            "const float A = 2.0;uniform float A ;uniform highp float B;\nconst float B = 0.100000001;"
            "const float C = 9.99999968e-21;uniform float AB;");
}

TEST_F(GlFilter, FirstPassSeesTheOrigPicture) {
  // The output size is the window's rectangle, so columns 4 and 5 show 640 and 480 beside the
  // input's own sizes.
  FilterFiles f("shaders = 1\nshader0 = a.glsl\n",
                {{"a.glsl", pass_shader("uniform vec2 InputSize, TextureSize, OutputSize;\n",
                                        columns({"put(InputSize.x)", "put(InputSize.y)", "put(TextureSize.x)",
                                                 "put(TextureSize.y)", "put(OutputSize.x)", "put(OutputSize.y)"}))}});
  GlDrawing d;
  varied_window(d);
  // Taking a filter writes one line to standard output, with the path and the number of passes.
  testing::internal::CaptureStdout();
  d.set_filter(f.preset);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "filter: '" + f.preset + "', 1 passes\n");
  ASSERT_NE(d.picture_filter(), nullptr);
  Picture w = presented(d);
  // The picture is 640 x 480 in a texture of 1024 x 512, the next powers of two that hold it. A
  // shader must therefore scale its coordinates by InputSize / TextureSize.
  const uint32_t want[6] = {640, 480, 1024, 512, 640, 480};
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(number_at(w, c), want[c]) << c;
}

// Pass 0 at twice the orig picture's size, pass 1 absolute 300 x 200, each
// writing the output size it was given (x, then y) with a mark; pass 2 shows
// what it receives of them and of the orig picture.
TEST_F(GlFilter, PassPicturesAndTheirSizes) {
  // The blue mark of 10, against 20 for the other pass, tells which pass a colour came from, even
  // where the numbers would not.
  std::string marked_x = pass_shader("uniform vec2 OutputSize;\n", "  colour = put(OutputSize.x); colour.b = 10.0 / 255.0;\n");
  std::string marked_y = pass_shader("uniform vec2 OutputSize;\n", "  colour = put(OutputSize.y); colour.b = 20.0 / 255.0;\n");
  std::string shown = pass_shader(
      "uniform vec2 InputSize, TextureSize, OutputSize, OrigInputSize, OrigTextureSize;\n"
      "uniform vec2 Pass1InputSize, Pass1TextureSize, Pass2InputSize, Pass2TextureSize;\n"
      "uniform sampler2D Pass1Texture, Pass2Texture, OrigTexture;\nuniform int FrameCount;\n",
      columns({"put(InputSize.x)", "put(InputSize.y)", "put(TextureSize.x)", "put(TextureSize.y)",
               "put(Pass1InputSize.x)", "put(Pass1InputSize.y)", "put(Pass1TextureSize.x)", "put(Pass1TextureSize.y)",
               "put(Pass2InputSize.x)", "put(Pass2InputSize.y)", "put(Pass2TextureSize.x)", "put(Pass2TextureSize.y)",
               "put(OrigInputSize.x)", "put(OrigInputSize.y)", "put(OrigTextureSize.x)", "put(OrigTextureSize.y)",
               "put(OutputSize.x)", "put(OutputSize.y)", "texture(Pass1Texture, 0.25 * Pass1InputSize / Pass1TextureSize)",
               "texture(Pass2Texture, 0.25 * Pass2InputSize / Pass2TextureSize)", "texture(Texture, uv)",
               "texture(OrigTexture, vec2(0.5, 100.5) / OrigTextureSize)", "put(float(FrameCount))"}));
  // scale0 has no scale_type beside it, so it multiplies the input's size: 640 x 480 becomes 1280
  // x 960. Pass 1 ignores that size and takes 300 x 200.
  FilterFiles f("shaders = 3\nshader0 = x.glsl\nshader1 = y.glsl\nshader2 = shown.glsl\nscale0 = 2.0\n"
                "scale_type1 = absolute\nscale_x1 = 300\nscale_y1 = 200\n",
                {{"x.glsl", marked_x}, {"y.glsl", marked_y}, {"shown.glsl", shown}});
  GlDrawing d;
  varied_window(d);
  // Read before the filter is set, as the reference for what OrigTexture must show in column 21.
  Picture wp = read_window_picture(d);
  d.set_filter(f.preset);
  ASSERT_NE(d.picture_filter(), nullptr);
  Picture w = presented(d);
  // Pairs in the order of the columns above. The names count from 1, so Pass1 is pass 0's picture,
  // 1280 x 960 in 2048 x 1024, and Pass2 is pass 1's, 300 x 200 in 512 x 256, the same as the
  // input. Then follow the orig picture and the output.
  const uint32_t want[18] = {300, 200, 512, 256, 1280, 960, 2048, 1024, 300, 200, 512, 256,
                             640, 480, 1024, 512, 640, 480};
  for (uint32_t c = 0; c < 18; ++c) EXPECT_EQ(number_at(w, c), want[c]) << c;
  // Pass 0's picture as Pass1Texture, pass 1's as Pass2Texture and the
  // input, each having been given the rectangle's size.
  EXPECT_EQ(rgb_of(w.at(18, 100)), (Rgba{2, 128, 10, 255}));
  // Red 1 and green 224 make 480, the rectangle's height, although this pass draws a picture 200
  // high. In the column before, red 2 and green 128 make 640, not 1280.
  EXPECT_EQ(rgb_of(w.at(19, 100)), (Rgba{1, 224, 20, 255}));
  EXPECT_EQ(rgb_of(w.at(20, 100)), (Rgba{1, 224, 20, 255}));
  // The coordinate (0.5, 100.5) is the centre of the orig picture's texel (0, 100), so no
  // neighbour mixes in.
  EXPECT_EQ(rgb_of(w.at(21, 100)), rgb_of(wp.at(0, 100)));
  // The first present counts as frame 0.
  EXPECT_EQ(number_at(w, 22), 0u);
  const GlPictureFilter& filter = *d.picture_filter();
  EXPECT_EQ(filter.passes[0].picture.tex_w, 2048);
  EXPECT_EQ(filter.passes[1].picture.tex_h, 256);
  // The same rectangle again keeps the pictures.
  GLuint texture = filter.passes[0].picture.texture;
  w = presented(d);
  // The count moved on, which shows that the filter did run again while it kept its texture.
  EXPECT_EQ(number_at(w, 22), 1u);
  EXPECT_EQ(filter.passes[0].picture.texture, texture);
}

TEST_F(GlFilter, FrameCountAndTheSamePathTwice) {
  FilterFiles f("shaders = 1\nshader0 = a.glsl\n",
                {{"a.glsl", pass_shader("uniform int FrameCount, FrameDirection;\n",
                                        columns({"put(float(FrameCount))", "put(float(FrameDirection))"}))}});
  GlDrawing d;
  varied_window(d);
  d.set_filter(f.preset);
  // Kept to tell later whether the same filter object is still in place.
  const GlPictureFilter* first = d.picture_filter();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(number_at(presented(d), 0), 0u);
  EXPECT_EQ(number_at(presented(d), 0), 1u);
  testing::internal::CaptureStdout();
  d.set_filter(f.preset);
  // Setting the path already in use does nothing: no line is printed, the object stays, and the
  // count goes on with 2 below.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(d.picture_filter(), first);
  Picture w = presented(d);
  EXPECT_EQ(number_at(w, 0), 2u);
  EXPECT_EQ(number_at(w, 1), 1u);
  // An empty path drops the filter. Setting the preset again then builds a new one, whose count
  // starts at 0.
  d.set_filter("");
  EXPECT_EQ(d.picture_filter(), nullptr);
  d.set_filter(f.preset);
  EXPECT_EQ(number_at(presented(d), 0), 0u);
}

// A parameter declared exactly "uniform float A;" is built in; one with a
// precision qualifier stays a uniform, set every frame.
TEST_F(GlFilter, ParametersAsConstantsAndUniforms) {
  std::string source = pass_shader(
      "#pragma parameter A \"a\" 0.25 0.0 1.0 0.01\n#pragma parameter B \"b\" 0.5 0.0 1.0 0.01\n"
      "uniform float A;\nuniform highp float B;\n",
      columns({"put(A * 1000.0)", "put(B * 1000.0)"}));
  // The overrides 0.3 and 0.7 differ from the declared 0.25 and 0.5, so the numbers in the window
  // show that the preset's values reached both kinds of parameter.
  FilterFiles f("shaders = 1\nshader0 = a.glsl\nparameters = A;B\nA = 0.3\nB = 0.7\n", {{"a.glsl", source}});
  GlDrawing d;
  varied_window(d);
  d.set_filter(f.preset);
  ASSERT_NE(d.picture_filter(), nullptr);
  const GlFilterPass& pass = d.picture_filter()->passes[0];
  // As a constant, A has no uniform location, and the pass keeps an entry for B alone to set.
  EXPECT_EQ(glGetUniformLocation(pass.program, "A"), -1);
  ASSERT_EQ(pass.parameters.size(), 1u);
  EXPECT_EQ(pass.parameters[0].location, glGetUniformLocation(pass.program, "B"));
  EXPECT_EQ(pass.parameters[0].value, 0.7f);
  Picture w = presented(d);
  // 0.3 * 1000 need not be exactly 300 in floats; the rounding in put takes up the difference.
  EXPECT_EQ(number_at(w, 0), 300u);
  EXPECT_EQ(number_at(w, 1), 700u);
}

TEST_F(GlFilter, FloatPicturesKeepWhatEightBitsClamp) {
  // Twice the largest value an eight-bit channel can hold. Such a picture stores 1.0, so the next
  // pass shows 100 where a float picture gives 200.
  std::string two = pass_shader("", "  colour = vec4(2.0);\n");
  std::string shown = pass_shader("", columns({"put(texture(Texture, uv).r * 100.0)"}));
  for (bool float_colours : {true, false}) {
    SCOPED_TRACE(float_colours);
    // The key is left out in the second round, which therefore also checks that eight bits are the
    // default.
    FilterFiles f(std::string("shaders = 2\nshader0 = two.glsl\nshader1 = shown.glsl\n") +
                      (float_colours ? "float_framebuffer0 = true\n" : ""),
                  {{"two.glsl", two}, {"shown.glsl", shown}});
    GlDrawing d;
    varied_window(d);
    d.set_filter(f.preset);
    ASSERT_NE(d.picture_filter(), nullptr);
    EXPECT_EQ(d.picture_filter()->passes[0].picture.float_colours, float_colours);
    EXPECT_EQ(number_at(presented(d), 0), float_colours ? 200u : 100u);
  }
}

// Pass 0 writes 256 x 256 texels of red x / 255 and blue 1; pass 1 reads
// the centres of the texels two before the first and two after the last.
TEST_F(GlFilter, WrapModesOutsideThePicture) {
  std::string ramp = pass_shader("", "  colour = vec4(floor(gl_FragCoord.x) / 255.0, 0.0, 1.0, 1.0);\n");
  // Texel n has its centre at n + 0.5, so -1.5 is texel -2 and 257.5 is texel 257, divided by the
  // width of 256.
  std::string shown = pass_shader("", columns({"texture(Texture, vec2(-1.5, 0.5) / 256.0)",
                                               "texture(Texture, vec2(257.5, 0.5) / 256.0)"}));
  const struct {
    const char* mode;
    // Texels -2 and 257 become 254 and 1 when repeated, and 1 and 254 when mirrored. Blue tells
    // the black border from the edge: both have red 0 on the left, but a texel of the picture has
    // blue 255.
    uint8_t before, after, blue;
  } modes[] = {{"clamp_to_border", 0, 0, 0}, {"clamp_to_edge", 0, 255, 255}, {"repeat", 254, 1, 255},
               {"mirrored_repeat", 1, 254, 255}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    // The wrap mode is given for pass 0 and seen when pass 1 reads that pass's picture. The scale
    // of 256 without an axis sets both sides.
    FilterFiles f(std::string("shaders = 2\nshader0 = ramp.glsl\nshader1 = shown.glsl\nscale_type0 = absolute\n"
                              "scale0 = 256\nwrap_mode0 = ") + m.mode + "\n",
                  {{"ramp.glsl", ramp}, {"shown.glsl", shown}});
    GlDrawing d;
    varied_window(d);
    d.set_filter(f.preset);
    ASSERT_NE(d.picture_filter(), nullptr);
    Picture w = presented(d);
    EXPECT_EQ(rgb_of(w.at(0, 100)), (Rgba{m.before, 0, m.blue, 255}));
    EXPECT_EQ(rgb_of(w.at(1, 100)), (Rgba{m.after, 0, m.blue, 255}));
  }
}

// Passes 0 and 1 write texels alternating 0 and 1, read nearest by the passes
// after them; the last pass still reads its input linearly.
TEST_F(GlFilter, LastPassReadsItsInputLinearly) {
  // Coordinate 1.0 lies midway between the centres of texels 0 and 1. A linear read there gives
  // the mean, about 128, and a nearest read gives one of the two, 0 or 255.
  std::string stripes = pass_shader("", "  colour = vec4(float(int(gl_FragCoord.x) & 1), 0.0, 0.0, 1.0);\n");
  std::string shown = pass_shader("uniform sampler2D Pass1Texture, Pass2Texture;\n",
                                  columns({"texture(Texture, vec2(1.0, 0.5) / 256.0)",
                                           "texture(Pass1Texture, vec2(1.0, 0.5) / 256.0)",
                                           "texture(Pass2Texture, vec2(1.0, 0.5) / 256.0)"}));
  // Linear reading is turned off for all three passes, so a linear result in the last one cannot
  // come from the preset.
  FilterFiles f("shaders = 3\nshader0 = stripes.glsl\nshader1 = stripes.glsl\nshader2 = shown.glsl\n"
                "scale_type0 = absolute\nscale0 = 256\nfilter_linear1 = false\nfilter_linear2 = 0\n"
                "filter_linear3 = false\n",
                {{"stripes.glsl", stripes}, {"shown.glsl", shown}});
  GlDrawing d;
  varied_window(d);
  d.set_filter(f.preset);
  ASSERT_NE(d.picture_filter(), nullptr);
  Picture w = presented(d);
  EXPECT_NEAR(w.at(0, 100).r, 128, 1);
  // The point is as near to one texel as to the other, so either may be chosen; what matters is
  // that the two are not mixed.
  EXPECT_TRUE(w.at(1, 100).r == 0 || w.at(1, 100).r == 255) << int(w.at(1, 100).r);
  // Pass2Texture is the last pass's input under its other name, so it is read linearly as well.
  EXPECT_NEAR(w.at(2, 100).r, 128, 1);
}

TEST_F(GlFilter, FailuresLeaveThePlainPresentation) {
  std::string identity = pass_shader("", "");
  std::string broken = pass_shader("", "  colour = nothing_such;\n");
  // The compiler names the line of the pass's file.
  std::string line = std::to_string(std::count(broken.begin(), broken.begin() + long(broken.find("nothing_such")), '\n') + 1);
  // A function declared but defined nowhere compiles and then fails at the link, which reaches the
  // second kind of error.
  std::string unlinked = pass_shader("vec4 elsewhere();\n", "  colour = elsewhere();\n");
  FilterFiles good("shaders = 1\nshader0 = a.glsl\n", {{"a.glsl", identity}});
  // One case for each place where it can fail: a stage's compilation, with an intact pass before
  // it, the link, and the preset itself.
  const struct {
    const char* name;
    std::string preset;
    std::string said;  // the start of the standard error stream
  } cases[] = {
      {"a stage that does not build", "shaders = 2\nshader0 = identity.glsl\nshader1 = broken.glsl\n",
       "ERROR: filter: %F/broken.glsl (fragment) does not build: 0:" + line + "("},
      {"a program that does not link", "shaders = 1\nshader0 = unlinked.glsl\n",
       "ERROR: filter: %F/unlinked.glsl does not link: "},
      {"a refused preset", "shaders = 0\nshader0 = identity.glsl\n", "ERROR: filter: '%P' has no passes\n"},
  };
  GlDrawing d;
  varied_window(d);
  Picture plain = presented(d);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilterFiles f(c.preset, {{"identity.glsl", identity}, {"broken.glsl", broken}, {"unlinked.glsl", unlinked}});
    // A working filter is in place before each failure, so the test shows that a failed change
    // drops the old filter and does not keep it.
    d.set_filter(good.preset);
    ASSERT_NE(d.picture_filter(), nullptr);
    testing::internal::CaptureStderr();
    d.set_filter(f.preset);
    std::string said = testing::internal::GetCapturedStderr();
    std::string want = with_paths(c.said, f.folder.path.string(), f.preset);
    // Only the start is compared, because the compiler's or linker's own words may follow.
    EXPECT_EQ(said.substr(0, want.size()), want) << said;
    EXPECT_EQ(d.picture_filter(), nullptr);
    // After a failure the window must equal the one drawn before a filter was ever set.
    expect_same_rgb(presented(d), plain);
  }
}

TEST_F(GlFilter, AProfileWordBuilds) {
  // The word "core" has to survive into the version line of both stages. The silence on standard
  // error and the unchanged picture show that it builds and runs.
  FilterFiles f("shaders = 1\nshader0 = a.glsl\n", {{"a.glsl", pass_shader("", "", "#version 330 core")}});
  GlDrawing d;
  varied_window(d);
  Picture plain = presented(d);
  testing::internal::CaptureStderr();
  d.set_filter(f.preset);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(d.picture_filter(), nullptr);
  expect_same_rgb(presented(d), plain);
}

TEST_F(GlFilter, IdentityEqualsThePlainPresentation) {
  FilterFiles f("shaders = 1\nshader0 = a.glsl\n", {{"a.glsl", pass_shader("", "")}});
  // At scale 1 one texel falls on one window pixel. At scale 2 the picture is 1280 x 960 and is
  // halved on its way to the window.
  for (uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    GlDrawing d;
    d.set_scale(scale);
    varied_window(d);
    Picture plain = presented(d);
    d.set_filter(f.preset);
    ASSERT_NE(d.picture_filter(), nullptr);
    Picture filtered = presented(d);
    expect_same_rgb(filtered, plain);
    if (scale == 2) {
      // The area mean of the fine quads in the corner.
      Picture fine = read_window_picture(d);
      for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 12; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            // The sum of the 2 x 2 fine pixels under one window pixel. Window pixel (3, 1) takes
            // columns 6 and 7 of rows 2 and 3; the rows are 1280 pixels long.
            int sum = 0;
            for (uint32_t j = 0; j < 2; ++j)
              for (uint32_t i = 0; i < 2; ++i) sum += fine.bytes[((2 * y + j) * 1280 + 2 * x + i) * 4 + ch];
            // The tolerance of one step leaves room for rounding the mean to eight bits.
            EXPECT_NEAR(filtered.bytes[(y * 640 + x) * 4 + ch], sum / 4.0, 1.0) << x << "," << y;
          }
    }
  }
}

// Invert, then a linear magnification to a window twice the picture's size:
// the pass picture's texels beyond 640 x 480 are black, and so is the border.
TEST_F(GlFilter, TwoPassesAgainstTheirPictureComputedHere) {
  FilterFiles f("shaders = 2\nshader0 = invert.glsl\nshader1 = magnify.glsl\n",
                {{"invert.glsl", pass_shader("", "  colour = vec4(1.0 - colour.rgb, 1.0);\n")},
                 {"magnify.glsl", pass_shader("", "")}});
  // The window here is 1280 x 960, so the large surface is taken first, and the small one is put
  // back at the end for the tests that follow. The inner block ends the drawing before the switch
  // back.
  GlContext::get().use(GlContext::Surface::large);
  {
    GlDrawing d;
    varied_window(d);
    // The picture before filtering, from which the expected window is worked out on the CPU.
    Picture source = read_window_picture(d);
    d.set_filter(f.preset);
    ASSERT_NE(d.picture_filter(), nullptr);
    Picture got = presented(d, 1280, 960);
    const Picture want = inverted_magnified(source);
    // One step is allowed, since the shader's interpolation and the computation here may round
    // differently.
    expect_same_rgb(got, want, 1);
  }
  GlContext::get().use(GlContext::Surface::small);
}

TEST_F(GlFilter, ASmallerRectangleLeavesBlackAround) {
  FilterFiles f("shaders = 1\nshader0 = a.glsl\n", {{"a.glsl", pass_shader("", "")}});
  GlDrawing d;
  varied_window(d);
  // y counts from the bottom here, so the rectangle's top row, counted from the top, is 480 - 50 -
  // 240 = 190.
  d.present(100, 50, 320, 240, 640, 480);
  Picture plain = read_window(640, 480);
  d.set_filter(f.preset);
  ASSERT_NE(d.picture_filter(), nullptr);
  // Paints the window blue first. Black outside the rectangle then has to come from the filtered
  // present and cannot be left over from the plain one.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  d.present(100, 50, 320, 240, 640, 480);
  Picture w = read_window(640, 480);
  // y from the top: rows 190 to 429 of the window, columns 100 to 419.
  for (auto [x, y] : {std::pair{99, 300}, {420, 300}, {200, 189}, {200, 430}, {0, 0}, {639, 479}})
    EXPECT_EQ(rgb_of(w.at(x, y)), (Rgba{0, 0, 0, 255})) << x << "," << y;
  // Half the size read linearly between texels: the area mean.
  expect_same_rgb(w, plain, 1);
  // Guards against a window that is black all over, which the checks outside the rectangle would
  // accept.
  EXPECT_NE(rgb_of(w.at(100, 190)), (Rgba{0, 0, 0, 255}));
}

// Every GL name of a filter is gone once it is replaced or dropped.
TEST_F(GlFilter, ReplacedAndDroppedFiltersLeaveNoNames) {
  FilterFiles one("shaders = 1\nshader0 = a.glsl\n", {{"a.glsl", pass_shader("", "")}});
  // The second pass's wrap mode and the reads of several pictures in one pass make this filter
  // need more than one sampler.
  FilterFiles three("shaders = 3\nshader0 = a.glsl\nshader1 = a.glsl\nshader2 = a.glsl\n"
                    "wrap_mode1 = repeat\nscale_type1 = viewport\n",
                    {{"a.glsl", pass_shader("uniform sampler2D OrigTexture, Pass1Texture;\n",
                                            "  colour += texture(OrigTexture, uv) + texture(Pass1Texture, uv);\n")}});
  struct Names {
    std::vector<GLuint> programs, arrays, buffers, textures, framebuffers, samplers;
  } names;
  GlDrawing d;
  varied_window(d);
  // Copies the names out while the filter exists, because they cannot be asked for once it is
  // gone.
  auto take = [&] {
    const GlPictureFilter& f = *d.picture_filter();
    for (const GlFilterPass& p : f.passes) {
      names.programs.push_back(p.program);
      names.arrays.push_back(p.vertex_array);
      names.buffers.push_back(p.vertex_buffer);
      // The pass that draws to the window has no picture of its own, so there are no names to
      // collect from it.
      if (!p.to_window) {
        names.textures.push_back(p.picture.texture);
        names.framebuffers.push_back(p.picture.framebuffer);
      }
    }
    names.textures.push_back(f.orig.texture);
    names.framebuffers.push_back(f.orig.framebuffer);
    for (const auto& [key, sampler] : f.samplers) names.samplers.push_back(sampler);
  };
  // Setting the second preset replaces the first filter and the empty path below drops the second,
  // so both ways of ending one are covered.
  for (const std::string& preset : {three.preset, one.preset}) {
    d.set_filter(preset);
    ASSERT_NE(d.picture_filter(), nullptr);
    // Presented once before the names are taken, so that whatever a filter makes while drawing is
    // among them.
    presented(d);
    take();
  }
  d.set_filter("");
  EXPECT_EQ(names.samplers.size(), 4u);  // three's (linear, border), (nearest, border), (linear, repeat); one's
  // Checked at the end and not between the two filters, since GL may give a deleted name out
  // again. A name of 0 would also pass the glIs call, so it is refused first.
  auto none_left = [](const std::vector<GLuint>& list, GLboolean (*is)(GLuint), const char* kind) {
    for (GLuint n : list) {
      EXPECT_NE(n, 0u) << kind;
      EXPECT_FALSE(is(n)) << kind << " " << n;
    }
  };
  none_left(names.programs, glIsProgram, "program");
  none_left(names.arrays, glIsVertexArray, "vertex array");
  none_left(names.buffers, glIsBuffer, "buffer");
  none_left(names.textures, glIsTexture, "texture");
  none_left(names.framebuffers, glIsFramebuffer, "framebuffer");
  none_left(names.samplers, glIsSampler, "sampler");
}

}  // namespace
}  // namespace vesk::test
