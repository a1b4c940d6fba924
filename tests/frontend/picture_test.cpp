// The drawn picture through the test frontend's real OpenGL context
// (llvmpipe): the hand-over at two scales, the drawing made again across
// context cycles, and the set's programs made ready from its key lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "frontend/fixture_set.h"
#include "frontend/test_frontend.h"
#include "frontend/test_gl.h"

using namespace vesk::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Builds the script each test hands to its frontend, with the set's own system and save folders
// and the threading variable spelt out either way rather than left to a default. Callers declare
// the set before the frontend, so the folders are still there while the frontend is destroyed.
Script picture_script(const FixtureSet& set, bool threaded) {
  Script script;
  script.system_dir = set.system.path();
  script.save_dir = set.saves.path();
  script.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
  return script;
}

// The search resumes one character past the last match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Equality covers all four channels, so a pixel that differs from another in alpha alone is
// unequal.
struct Pixel {
  uint8_t r, g, b, a;
  bool operator==(const Pixel&) const = default;
};
// The casts make the channels print as numbers in a failure message; a uint8_t would stream as a
// character.
std::ostream& operator<<(std::ostream& o, const Pixel& p) {
  return o << "(" << int(p.r) << " " << int(p.g) << " " << int(p.b) << " " << int(p.a) << ")";
}
// The width is that of the buffer read back, not of the picture, since it sets the row stride. In
// a buffer 640 wide, (320, 240) starts at byte (240 * 640 + 320) * 4 = 615680. Coordinates are not
// checked, so they must lie inside the buffer.
Pixel pixel_at(const std::vector<uint8_t>& rgba, unsigned width, unsigned x, unsigned y) {
  const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}
// The colour the framebuffer is cleared to before the frames run; a pixel still equal to it counts
// as not drawn.
constexpr Pixel magenta{255, 0, 255, 255};

// Binary mode keeps each newline a single byte. The temporary stream closes at the end of its
// statement, so the text is on disk on return.
void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class Picture : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without a context.
  void SetUp() override { ASSERT_TRUE(TestGl::use()) << "no OpenGL context on this machine"; }
};

TEST_F(Picture, HandedOverAtScaleOneThenTwoWithOneGeometryBetween) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    FixtureSet set;
    TestFrontend frontend(picture_script(set, threaded));
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    TestGl::clear(255, 0, 255, 255);
    frontend.run(3);
    ASSERT_FALSE(frontend.video_frames.empty());
    const VideoFrame small = frontend.video_frames.back();
    EXPECT_TRUE(small.hw);
    EXPECT_EQ(small.width, 640u);
    EXPECT_EQ(small.height, 480u);
    // One geometry for three frames, and the guard for the index below. The maximum is six times
    // the base: 640 * 6 = 3840 and 480 * 6 = 2880.
    ASSERT_EQ(frontend.geometries.size(), 1u);
    EXPECT_EQ(frontend.geometries[0].base_width, 640u);
    EXPECT_EQ(frontend.geometries[0].base_height, 480u);
    EXPECT_EQ(frontend.geometries[0].max_width, 3840u);
    EXPECT_EQ(frontend.geometries[0].max_height, 2880u);
    EXPECT_FLOAT_EQ(frontend.geometries[0].aspect_ratio, 1.3333334f);
    // The picture covers 640 x 480 of the frontend's framebuffer, opaque, and
    // nothing beyond it.
    std::vector<uint8_t> back = TestGl::read(TestGl::width, TestGl::height);
    // Both extreme corners, (639, 479) being the last pixel inside, and the centre.
    for (auto [x, y] : {std::pair{0u, 0u}, {639u, 479u}, {320u, 240u}}) {
      EXPECT_NE(pixel_at(back, TestGl::width, x, y), magenta) << x << "," << y;
      EXPECT_EQ(pixel_at(back, TestGl::width, x, y).a, 255u) << x << "," << y;
    }
    // The first column and the first row past the picture must keep the clear colour.
    EXPECT_EQ(pixel_at(back, TestGl::width, 640, 0), magenta);
    EXPECT_EQ(pixel_at(back, TestGl::width, 0, 480), magenta);

    frontend.script.variables["vesk_scale"] = "2";
    frontend.script.variables_updated = true;
    // Cleared again, so that what the small picture left behind can't pass for the large one.
    TestGl::clear(255, 0, 255, 255);
    frontend.run(3);
    frontend.script.variables_updated = false;
    const VideoFrame large = frontend.video_frames.back();
    EXPECT_TRUE(large.hw);
    EXPECT_EQ(large.width, 1280u);
    EXPECT_EQ(large.height, 960u);
    // Exactly one more geometry over the three frames: the base doubles and the maximum stays.
    ASSERT_EQ(frontend.geometries.size(), 2u);
    EXPECT_EQ(frontend.geometries[1].base_width, 1280u);
    EXPECT_EQ(frontend.geometries[1].base_height, 960u);
    EXPECT_EQ(frontend.geometries[1].max_width, 3840u);
    EXPECT_EQ(frontend.geometries[1].max_height, 2880u);
    back = TestGl::read(TestGl::width, TestGl::height);
    // (900, 700) lies outside the old 640 x 480 area, so only the larger picture can reach it.
    for (auto [x, y] : {std::pair{0u, 0u}, {1279u, 959u}, {900u, 700u}})
      EXPECT_NE(pixel_at(back, TestGl::width, x, y), magenta) << x << "," << y;
    EXPECT_THAT(frontend.log_text(), Not(HasSubstr("handing the picture over")));
  }
}

TEST_F(Picture, FiveContextCyclesMakeTheDrawingAgain) {
  FixtureSet set;
  TestFrontend frontend(picture_script(set, true));
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(2);
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE(cycle);
    frontend.context_destroy();
    const size_t before = frontend.video_frames.size();
    frontend.run(1);
    // Without a context no board frame runs: the last picture again.
    ASSERT_EQ(frontend.video_frames.size(), before + 1);
    // The repeated frame carries neither pixels nor a hardware picture, yet still states the size.
    EXPECT_FALSE(frontend.video_frames.back().has_data);
    EXPECT_FALSE(frontend.video_frames.back().hw);
    EXPECT_EQ(frontend.video_frames.back().width, 640u);
    EXPECT_EQ(frontend.video_frames.back().height, 480u);
    frontend.context_reset();
    frontend.run(2);
    EXPECT_TRUE(frontend.video_frames.back().hw);
    EXPECT_EQ(frontend.video_frames.back().width, 640u);
  }
  // Counted before the unload, so only the loop's five cycles are in the log.
  EXPECT_EQ(occurrences(frontend.log_text(), "context destroyed\n"), 5u);
  frontend.api().unload_game();
}

TEST_F(Picture, ProgramsOfTheUsedListMadeReadyOnce) {
  FixtureSet set;
  // Two keys of the flat opaque meshes, one of them twice; a line of fifteen
  // digits and one with a space before its newline are no keys.
  write_text(std::filesystem::path(set.system.path()) / "vesk/cache/shaders/bootrom.txt",
             "vesk mesh programs 1\n0000000130c30d06\n0000000030c30d06\n0000000130c30d06\n000000130c30d06\n"
             "0000000030c30d0 \n0000000030c30d06 \n");
  TestFrontend frontend(picture_script(set, true));
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  // A second reset finds the renderer and makes nothing new.
  frontend.context_reset();
  frontend.run(2);
  const std::string log = frontend.log_text();
  // A second count of either message would mean the repeated reset had made the programs again.
  EXPECT_EQ(occurrences(log, "programs: making 2 ready\n"), 1u);
  EXPECT_EQ(occurrences(log, "programs: 2 ready\n"), 1u);
  EXPECT_TRUE(frontend.video_frames.back().hw);
}

TEST_F(Picture, NoListOrAForeignHeaderMakesNothingAndOpensTheUsedList) {
  for (const char* used : {"", "vesk mesh programs 2\n0000000130c30d06\n"}) {
    SCOPED_TRACE(used);
    FixtureSet set;
    const auto file = std::filesystem::path(set.system.path()) / "vesk/cache/shaders/bootrom.txt";
    // An empty text leaves the file absent; the other case puts a well-formed key under a header
    // with another number, so only the header can rule it out.
    if (*used) write_text(file, used);
    TestFrontend frontend(picture_script(set, false));
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(1);
    EXPECT_THAT(frontend.log_text(), Not(HasSubstr("programs:")));
    EXPECT_TRUE(frontend.video_frames.back().hw);
    frontend.api().unload_game();
    // The drawing opened the used list for the keys of what it makes.
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // can't be opened gives an empty text, which fails the comparison below without throwing.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header is 21 bytes with its newline. In the second case this also shows that the foreign
    // header was replaced.
    EXPECT_EQ(text.substr(0, 21), "vesk mesh programs 1\n");
    // The folders of the program cache exist.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(set.system.path()) / "vesk/cache/programs"));
  }
}

}  // namespace
