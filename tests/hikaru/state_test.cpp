// The board's state file: its items read by a scanner of their own against the
// table of lengths, a save that loads and saves again to the same bytes, the
// board going on from a load exactly as from the save, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/le_bytes.h"
#include "common/state_stream.h"
#include "hikaru/board_test_util.h"
#include "hikaru/gpu_test_util.h"

namespace vesk::test {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;

// The process id keeps test processes running at once apart, and the tag keeps one process's files
// apart. Nothing is created here, and each caller removes its own file.
std::string temp_state(const char* tag) {
  return (std::filesystem::temp_directory_path() / ("vesk-state-" + std::to_string(getpid()) + "-" + tag)).string();
}

// A file that cannot be opened gives an empty vector, not a failure, so a caller that depends on
// the contents has to check for that itself.
Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters when a path is written again, as the bad files are: a shorter content must
// not keep the tail of a longer one. The stream closes on return, so a load straight after sees
// all the bytes.
void put_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A screen that keeps its nine items as the frontend's does: five pictures
// and four values.
class PictureScreen final : public HikaruScreen {
 public:
  void list_begun() override {}
  void texture_written(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void wait_idle() override {}
  void forget_texture_ram() override {}
  // Each write becomes one length-prefixed item of the file, so the five pictures and four values
  // have to stay nine separate writes for the table of lengths to match.
  bool save_state(StateStream& s) override {
    Bytes picture(1228800, 0x5A);
    for (int i = 0; i < 5; i++)
      if (!s.write(picture.data(), uint32_t(picture.size()))) return false;
    for (uint32_t i = 0; i < 4; i++)
      if (!s.write(&values[i], 4)) return false;
    return true;
  }
  // Reads in the order and sizes of save_state. The pictures are read only to be passed over; the
  // values are kept.
  bool load_state(StateStream& s) override {
    Bytes picture(1228800);
    for (int i = 0; i < 5; i++)
      if (!s.read(picture.data(), uint32_t(picture.size()))) return false;
    for (uint32_t i = 0; i < 4; i++)
      if (!s.read(&values[i], 4)) return false;
    return true;
  }
  uint32_t values[4] = {1, 2, 3, 4};
};

// The items' lengths in their order, written down from the file's layout;
// a network board's frame queues empty.
std::vector<uint32_t> expected_items(bool screen, bool drive, bool net = false) {
  // These 28 items are in every file, at indexes 0 to 27. Tests reach into the file by these
  // indexes: 0 is the set name, 1 the frame count, 4 a memory of 4194304 bytes and 17 the MIE
  // block of 43616.
  std::vector<uint32_t> items = {32,      4,       33554432, 33554432, 4194304, 8388608, 4194304, 4194304,
                                 8388608, 8388608, 32768,    65536,    64,      64,      64,      65536,
                                 65536,   43616,   3481956,  37664,    37664,   1056,    1056,    2,
                                 2,       48,      152,      156};
  // The screen's nine items push everything after them from index 28 to index 37.
  if (screen) {
    for (int i = 0; i < 5; i++) items.push_back(1228800);
    for (int i = 0; i < 4; i++) items.push_back(4);
  }
  items.push_back(136);
  for (int i = 0; i < 5; i++) items.push_back(4);
  if (drive) items.push_back(8264);
  // The network board has a record of fixed length and then its queues. With no frame in them the
  // queues are just the four-byte count of held frames.
  if (net) {
    items.push_back(197288);
    items.push_back(4);
  }
  // With its length word this last item takes the final 20 bytes of the file.
  items.push_back(16);
  return items;
}

struct Item {
  // Offset in the file just past the length word, so the length itself is at `at - 4`.
  size_t at;  // of its bytes
  uint32_t length;
};

// Walks the file: the 32-byte header, then length-prefixed items to its very end.
std::vector<Item> scan(const Bytes& file) {
  std::vector<Item> items;
  // The loop goes on only while a whole length word is left. An item running past the end, or one
  // to three stray bytes, leaves `at` different from the file's size, and the extra entry of
  // length ~0 then keeps the list from equalling any expected one.
  size_t at = 32;
  while (at + 4 <= file.size()) {
    const uint32_t length = get_u32(file.data() + at);
    items.push_back({at + 4, length});
    // Widened before the sum, so a length near 2^32 cannot wrap round and send the walk backwards.
    at += 4 + size_t(length);
  }
  if (at != file.size()) items.push_back({at, ~0u});  // a torn last item
  return items;
}

std::unique_ptr<Game> drive_game(const std::string& program) {
  std::unique_ptr<Game> game = test_game(sh4_program(program));
  game->drive_first_output = 1;
  // Only the first three bytes of the ROM are run: with interrupts off the jump to itself never
  // ends, so the drive board is present and executing without needing a real program.
  Bytes rom(Drive838_13366::rom_size, 0xFF);
  const uint8_t wait[] = {0xF3, 0x18, 0xFE};  // di; jr $
  std::memcpy(rom.data(), wait, sizeof wait);
  add_section(*game, "drive_rom", std::move(rom));
  return game;
}

struct Layout {
  bool screen, drive, net;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the row in its messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const Layout& l, std::ostream* os) {
  *os << "screen " << l.screen << ", drive " << l.drive << ", network board " << l.net;
}

class StateLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(StateLayout, ItemsFollowTheTable) {
  const Layout row = GetParam();
  // Set before the rig is made, because the board must already have its network board, or lack it,
  // when the assertions below look.
  EnvScope netbd("VESK_NETBD", row.net ? "loop" : nullptr);
  Rig rig(row.drive ? drive_game("timing") : test_game(sh4_program("timing")));
  ASSERT_TRUE(rig.board);
  // The board's make-up is checked first, so that a wrong list of lengths further on points to the
  // file and not to a board put together differently from the row.
  ASSERT_EQ(rig.board->mie->drive_board != nullptr, row.drive);
  ASSERT_EQ(rig.board->netboard != nullptr, row.net);
  PictureScreen screen;
  if (row.screen) rig.board->screen = &screen;
  rig.frames(3);
  const std::string path = temp_state("layout");
  ASSERT_TRUE(rig.board->save_state(path));
  const Bytes file = file_bytes(path);
  std::remove(path.c_str());

  // The text is 20 characters and the array's other 12 bytes are zero, so comparing all 32 also
  // checks the header's padding.
  const char header[32] = "vesk state 00000010\n";
  ASSERT_GE(file.size(), 32u);
  EXPECT_EQ(0, std::memcmp(file.data(), header, 32));
  const std::vector<Item> items = scan(file);
  std::vector<uint32_t> lengths;
  for (const Item& i : items) lengths.push_back(i.length);
  EXPECT_EQ(lengths, expected_items(row.screen, row.drive, row.net));
  ASSERT_GE(items.size(), 28u);
  // Read as a C string, so this also relies on the name being zero-terminated inside its 32 bytes.
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + items[0].at), "hikarutest");
  EXPECT_EQ(get_u32(file.data() + items[1].at), 3u);
  // 28 common items come first, and nine more when there is a screen. The scheduler's 136 bytes
  // begin with the present time, and the third of the five words after them is the line total.
  const size_t scheduler = row.screen ? 37 : 28;
  EXPECT_EQ(get_u64(file.data() + items[scheduler].at), rig.board->now);
  EXPECT_EQ(get_u32(file.data() + items[scheduler + 3].at), rig.board->total_lines);
  if (row.net) {
    // The record, then the carry and target of its 10 MHz time; no frame held.
    const size_t net = scheduler + 6 + (row.drive ? 1 : 0);
    // The index above skips the scheduler item, its five words and, where there is one, the drive
    // item: with screen and drive it is 37 + 6 + 1 = 44. Carry and target are the last 16 bytes of
    // the record, 197288 - 16 = 197272 onwards.
    const NetBoard837_13404& board = *rig.board->netboard;
    EXPECT_EQ(get_u64(file.data() + items[net].at + 197208), board.now());
    EXPECT_EQ(get_u64(file.data() + items[net].at + 197272), rig.board->net_carry);
    EXPECT_EQ(get_u64(file.data() + items[net].at + 197280), rig.board->net_target);
    EXPECT_EQ(get_u32(file.data() + items[net + 1].at), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StateLayout,
                         ::testing::Values(Layout{false, false, false}, Layout{true, false, false},
                                           Layout{false, true, false}, Layout{true, true, false},
                                           Layout{true, true, true}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           // GoogleTest takes only letters, digits and underscores here, and each
                           // row needs a name of its own, hence the "no_" forms.
                           return std::string(info.param.screen ? "screen" : "no_screen") +
                                  (info.param.drive ? "_drive" : "_no_drive") + (info.param.net ? "_netboard" : "");
                         });

// The second save comes straight after the load with no frame between, so a difference means that
// the load lost or altered something the file holds. State that never gets into the file cannot
// show here; the determinism tests below look for that.
TEST(StateFile, SaveLoadSaveGivesTheSameBytes) {
  Rig rig("sound_key");
  rig.frames(5);
  const uint32_t one = 1;
  std::memcpy(rig.board->ram_m.data() + 0x100, &one, 4);
  rig.frames(5);
  const std::string first = temp_state("first"), second = temp_state("second");
  ASSERT_TRUE(rig.board->save_state(first));
  ASSERT_TRUE(rig.board->load_state(first));
  ASSERT_TRUE(rig.board->save_state(second));
  EXPECT_TRUE(file_bytes(first) == file_bytes(second));
  std::remove(first.c_str());
  std::remove(second.c_str());
}

// The next frames' memories, SH-4 states and sound, one hash a frame.
std::vector<uint64_t> run_hashed(Hikaru& board, int frames) {
  std::vector<uint64_t> out;
  for (int f = 0; f < frames; f++) {
    board.run_frame();
    // The samples are folded in by xor and multiply, which makes their order count as well as
    // their values. Going through uint16_t stops a negative sample from spreading its sign over
    // the upper bits.
    uint64_t h = board_hash(board);
    for (int k = 0; k < 2; k++)
      for (int16_t s : board.sound(uint8_t(k))) h = (h ^ uint16_t(s)) * 0x100000001b3ull;
    // The frame number is mixed in too, so a load that restored the memories but not the frame
    // count would differ from the first frame on.
    out.push_back(h ^ board.frame());
  }
  return out;
}

// Values for the environment variables, "1" for on and "0" for off. The test also compares these
// strings to tell what should have happened.
struct Switches {
  const char* sh4_translate;
  const char* arm7_translate;
  const char* turns;
};

void PrintTo(const Switches& s, std::ostream* os) {
  *os << "VESK_SH4_TRANSLATE=" << s.sh4_translate << " VESK_ARM7_TRANSLATE=" << s.arm7_translate
      << " VESK_TURNS=" << s.turns;
}

// The names are picked by index, so this array must keep the order of the rows given to
// INSTANTIATE_TEST_SUITE_P.
std::string switches_name(const ::testing::TestParamInfo<Switches>& info) {
  static const char* const names[] = {"sh4_translate_off", "arm7_translate_off", "turns_off", "all_on", "all_off"};
  return names[info.index];
}

class StateDeterminism : public ::testing::TestWithParam<Switches> {};

// The master counting in a loop of RAM, the option board's ARM7 playing and a
// drive board running: after a load the board goes through the frames it went
// through after the save, and a state of one row loads into a board of another.
TEST_P(StateDeterminism, TheFramesAfterALoadAreThoseAfterTheSave) {
  const Switches row = GetParam();
  EnvScope sh4("VESK_SH4_TRANSLATE", row.sh4_translate), arm7("VESK_ARM7_TRANSLATE", row.arm7_translate),
      turns("VESK_TURNS", row.turns);
  Rig rig(drive_game("ram_jump"));
  Hikaru& b = *rig.board;
  // At 8C010000: r1 = 8C000200; then for ever (@r1)++.
  const uint16_t counting[] = {0xD102, 0x6012, 0x7001, 0x2102, 0xAFFB, 0x0009, 0x0200, 0x8C00};
  // Offset 0x10000 of this RAM is address 8C010000, and the word counted at 8C000200 is therefore
  // at offset 0x200, where the test reads it back. The last two halfwords of the program are that
  // address, low half first.
  std::memcpy(b.ram_m.data() + 0x10000, counting, sizeof counting);
#ifdef ARM7_IDLE_PROGRAM
  // The option board's ARM7 keys its own note and waits for its timer.
  const Bytes arm_program = file_bytes(ARM7_IDLE_PROGRAM);
  // Without this a missing program file would come back empty and the option board would simply
  // stay silent.
  ASSERT_FALSE(arm_program.empty());
  std::memcpy(b.aica_s.data(), arm_program.data(), arm_program.size());
  ASSERT_TRUE(b.write_aica(1, 0x702C00, 4, 0));
#endif
  rig.frames(100);
  ASSERT_GT(rig.ram_m32(0x200), 100000u);  // the loop in RAM runs
#ifdef ARM7_IDLE_PROGRAM
  // Hashes of silence would agree whatever the load did to the sound board, so at least one sample
  // of the latest sound has to be non-zero before the state is worth saving.
  size_t sounding = 0;
  for (int16_t v : b.sound(1)) sounding += v != 0;
  ASSERT_GT(sounding, 0u);  // and the option board plays
#endif
  const std::string path = temp_state("determinism");
  ASSERT_TRUE(b.save_state(path));
  // The same board runs 60 frames past the save before it loads. Anything the state leaves out is
  // then 60 frames too far on and shows up in the second run.
  const std::vector<uint64_t> after_save = run_hashed(b, 60);
  ASSERT_TRUE(b.load_state(path));
  EXPECT_EQ(run_hashed(b, 60), after_save);
  // What each switch turns on took place.
  EXPECT_EQ(b.master->host_code_bytes() != 0, std::string(row.sh4_translate) == "1");
#ifdef ARM7_IDLE_PROGRAM
  // Checked after the runs, once there has been time to translate and skip. Each comparison works
  // both ways: a switch that is on must have had its effect and one that is off must have had
  // none.
  const Arm7& arm = b.sound_boards[1]->arm;
  EXPECT_EQ(arm.host_code_size() != 0, std::string(row.arm7_translate) == "1");
  EXPECT_EQ(arm.skipped_cycles != 0, std::string(row.turns) == "1");
#endif

  // Both translators switched the other way: the same frames. (An ARM7 that
  // skips its idle loop steps its loop's counter word late, so the turns stay.)
  EnvScope other_sh4("VESK_SH4_TRANSLATE", std::string(row.sh4_translate) == "1" ? "0" : "1");
  EnvScope other_arm7("VESK_ARM7_TRANSLATE", std::string(row.arm7_translate) == "1" ? "0" : "1");
  // Made after the two switches are turned over and while the turns variable still has the row's
  // value. This board has run no frame of its own, so all it knows of the counting loop and the
  // ARM7's program comes from the file.
  Rig other(drive_game("ram_jump"));
  ASSERT_TRUE(other.board->load_state(path));
  EXPECT_EQ(run_hashed(*other.board, 60), after_save);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, StateDeterminism,
                         ::testing::Values(Switches{"0", "1", "1"}, Switches{"1", "0", "1"}, Switches{"1", "1", "0"},
                                           Switches{"1", "1", "1"}, Switches{"0", "0", "0"}),
                         switches_name);

#ifdef CABINET_PROGRAMS
// The rest of the ROM is filled with 0xFF, and a longer file would be cut to the size. EXPECT is
// used because the ASSERT macros return without a value and cannot stand in a function that
// returns one.
Bytes padded(const std::string& path, size_t size) {
  Bytes bytes = file_bytes(path);
  EXPECT_FALSE(bytes.empty()) << path;
  bytes.resize(size, 0xFF);
  return bytes;
}

struct Cabinet {
  const char* io;
  const char* program;
  size_t size;
  uint32_t line_count_at;  // in the MIE block: a count of the board's line queue
};

void PrintTo(const Cabinet& c, std::ostream* os) { *os << c.io; }

class StateCabinet : public ::testing::TestWithParam<Cabinet> {};

// Each I/O board run from its program behind the MIE's JVS line master, with
// the card reader and the drive board: the frames after a load, outputs
// included, are those after the save.
TEST_P(StateCabinet, TheFramesAfterALoadAreThoseAfterTheSave) {
  const Cabinet row = GetParam();
  EnvScope card("VESK_CARD", "reader"), card_file("VESK_CARD_FILE", nullptr);
  std::unique_ptr<Game> game = drive_game("timing");
  // The I/O board's name and both ROM sections have to be in place before the game is moved into
  // the rig, which builds the board from it.
  game->io = row.io;
  section_bytes(*game, "mie") = padded(std::string(CABINET_PROGRAMS) + "/jvs_line_master.bin", MieBoard::rom_size);
  add_section(*game, "io_rom", padded(std::string(CABINET_PROGRAMS) + row.program, row.size));
  Rig rig(std::move(game));
  Hikaru& b = *rig.board;
  // Without a line board and a card reader the frames would still match and the test would prove
  // nothing about their state.
  ASSERT_NE(b.mie->line_board, nullptr);
  ASSERT_NE(b.mie->card_reader, nullptr);
  // Unlike run_hashed this folds in the board's outputs and leaves out the sound and the frame
  // number.
  auto frames = [&] {
    std::vector<uint64_t> out;
    for (int f = 0; f < 30; f++) {
      b.run_frame();
      uint64_t h = board_hash(b);
      for (uint8_t o : b.outputs()) h = (h ^ o) * 0x100000001b3ull;
      out.push_back(h);
    }
    return out;
  };
  rig.frames(60);
  const std::string path = temp_state("cabinet");
  ASSERT_TRUE(b.save_state(path));
  const std::vector<uint64_t> after_save = frames();
  ASSERT_TRUE(b.load_state(path));
  EXPECT_EQ(frames(), after_save);

  // A line queue of 17 entries: refused, the board reset.
  Bytes file = file_bytes(path);
  const std::vector<Item> items = scan(file);
  // Makes sure that index 17 is still the MIE block before a count is written into it. Both rows'
  // offsets, 1184 and 37808, lie inside its 43616 bytes.
  ASSERT_EQ(items[17].length, MieBoard::state_size);
  put_u32(file.data() + items[17].at + row.line_count_at, 17);
  put_file(path, file);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(b.load_state(path));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR: load state: cannot load device\nERROR: load state: resetting machine\n"));
  // Frame 0 and not the saved frame: by the time a device refuses its item the earlier ones are
  // already loaded, so the board is reset instead of being left half one state and half the other.
  EXPECT_EQ(b.frame(), 0u);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, StateCabinet,
                         ::testing::Values(Cabinet{"837-13551", "/tlcs90/io_13551.bin", Io837_13551::rom_size, 1184},
                                           Cabinet{"837-13741", "/io_13741.bin", Io837_13741::rom_size, 37808}),
                         [](const ::testing::TestParamInfo<Cabinet>& info) {
                           return std::string(info.index == 0 ? "io_837_13551" : "io_837_13741");
                         });
#endif

// What the file holds is changed and the load refused: with the board as it
// was when the header or set name refuse, else reset.
struct Refusal {
  const char* what;
  // Gets a fresh copy of the good file and the items scanned from it. The offsets hold because a
  // change either overwrites bytes in place or cuts the end off.
  std::function<void(Bytes&, const std::vector<Item>&)> change;
  const char* message;
  // True where the load must refuse before it has altered anything, false where it must end in a
  // reset.
  bool untouched;
};

TEST(StateFile, RefusalsTellWhyAndKeepOrResetTheBoard) {
  auto mie_block = [](const std::vector<Item>& items) { return items[17].at; };
  // Changing character 18 turns the header's 00000010 into 00000011. A length word is reached at
  // `at - 4`. This board has no screen, so item 28 is the scheduler, with deadlines at offsets 8
  // and 16, and item 29 is the first of the words after it.
  const std::vector<Refusal> rows = {
      {"another build", [](Bytes& f, const std::vector<Item>&) { f[18] = '1'; },
       "is missing or is not a state of this build", true},
      {"another set", [](Bytes& f, const std::vector<Item>& i) { f[i[0].at] = 'X'; },
       "ERROR: load state: made with the game 'Xikarutest'\nERROR: load state: cannot load header\n", true},
      {"a truncated file", [](Bytes& f, const std::vector<Item>&) { f.resize(f.size() / 2); },
       "ERROR: load state: cannot load buffer\nERROR: load state: resetting machine\n", false},
      {"an item one byte short",
       [](Bytes& f, const std::vector<Item>& i) { put_u32(f.data() + i[4].at - 4, 4194303); },
       "ERROR: state: item of another size, made by another build?\nERROR: load state: cannot load buffer\n", false},
      {"an rx_count of 513",
       [&](Bytes& f, const std::vector<Item>& i) { put_u32(f.data() + mie_block(i) + 39056 + 2164 + 548, 513); },
       "ERROR: load state: cannot load device\nERROR: load state: resetting machine\n", false},
      {"a line deadline of all ones",
       [](Bytes& f, const std::vector<Item>& i) { put_u64(f.data() + i[28].at + 8, ~uint64_t(0)); },
       "ERROR: load state: cannot load machine\nERROR: load state: resetting machine\n", false},
      {"a deadline before the present",
       [](Bytes& f, const std::vector<Item>& i) { put_u64(f.data() + i[28].at + 16, 0); },
       "ERROR: load state: cannot load machine\n", false},
      {"a line past the frame",
       [](Bytes& f, const std::vector<Item>& i) { put_u32(f.data() + i[29].at, 529); },
       "ERROR: load state: cannot load machine\n", false},
  };
  Rig rig("sound_key");
  rig.frames(20);
  const std::string path = temp_state("good"), bad = temp_state("bad");
  ASSERT_TRUE(rig.board->save_state(path));
  const Bytes good = file_bytes(path);
  const std::vector<Item> items = scan(good);
  // The 28 common items, the scheduler, its five words and the last item: 28 + 1 + 5 + 1 = 35. The
  // rows' fixed indexes are right only for this make-up.
  ASSERT_EQ(items.size(), 35u);
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from the good state again, since the row before may have reset the board.
    // The two frames after it tell the outcomes apart: an untouched board is at 22, one that took
    // the file's state would be at 20 and a reset one is at 0.
    ASSERT_TRUE(rig.board->load_state(path));
    rig.frames(2);
    const uint64_t before = board_hash(*rig.board);
    Bytes changed = good;
    row.change(changed, items);
    put_file(bad, changed);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rig.board->load_state(bad));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr(row.message));
    if (row.untouched) {
      EXPECT_EQ(board_hash(*rig.board), before);
      EXPECT_EQ(rig.board->frame(), 22u);
      // The hash alone could miss a reset that was announced and then undone, so the message must
      // be absent as well.
      EXPECT_THAT(said, ::testing::Not(HasSubstr("resetting")));
    } else {
      EXPECT_EQ(rig.board->frame(), 0u);
      EXPECT_EQ(rig.board->now, 0u);
    }
    rig.frames(2);  // and it runs on
  }
  std::remove(path.c_str());
  std::remove(bad.c_str());
}

TEST(StateFile, AFileThatCannotBeWrittenIsAFailedSave) {
  Rig rig("timing");
  rig.frames(2);
  ::testing::internal::CaptureStderr();
  // /dev/full can be opened but has no room for what is written, so this is a failure in mid-save;
  // the path further down fails already at opening, with a message of its own.
  EXPECT_FALSE(rig.board->save_state("/dev/full"));  // the first memory finds the disk full
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("ERROR: save state: cannot save buffer\n"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(rig.board->save_state("/nonexistent/folder/state"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("ERROR: save state: cannot write"));
}

TEST(StateFile, AStateWithoutTheDriveBoardLoadsIntoABoardWithOne) {
  Rig plain("timing"), driving(drive_game("timing"));
  plain.frames(3);
  driving.frames(3);
  const std::string path = temp_state("drive"), with = temp_state("with");
  ASSERT_TRUE(plain.board->save_state(path));
  ASSERT_TRUE(driving.board->save_state(with));
  ::testing::internal::CaptureStdout();
  // A missing drive item is no refusal: the load succeeds, and the notice goes to standard output,
  // not to the error stream.
  EXPECT_TRUE(driving.board->load_state(path));
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("load state: no drive board in it: the board starts again\n"));
  EXPECT_TRUE(plain.board->load_state(with));  // the drive item passed over
  // Without the sound boards' remainders both start at 0.
  Bytes file = file_bytes(path);
  // Takes off the last item whole, its 16 bytes and the 4 of its length, so the file ends cleanly
  // between two items instead of being torn.
  file.resize(file.size() - 20);
  put_file(path, file);
  // A value other than 0 beforehand shows that the load itself clears the remainder.
  plain.board->sound_boards[0]->silent_remainder = 7;
  EXPECT_TRUE(plain.board->load_state(path));
  EXPECT_EQ(plain.board->sound_boards[0]->silent_remainder, 0u);
  plain.frames(2);
  driving.frames(2);
  std::remove(path.c_str());
  std::remove(with.c_str());
}

// The file again with one item's bytes replaced.
Bytes with_item(const Bytes& file, const std::vector<Item>& items, size_t index, const Bytes& bytes) {
  // Copies up to the old item's length word, writes the new length and bytes, then adds all that
  // followed the old item. If the lengths differ, the later items move and the offsets in `items`
  // no longer fit the result.
  Bytes out(file.begin(), file.begin() + std::ptrdiff_t(items[index].at - 4));
  out.resize(out.size() + 4);
  put_u32(out.data() + out.size() - 4, uint32_t(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), file.begin() + std::ptrdiff_t(items[index].at + items[index].length), file.end());
  return out;
}

// Network board frame queues as the state keeps them.
Bytes net_queues(const std::vector<uint32_t>& held, const std::vector<uint32_t>& received) {
  // A count and then the held frames, each a length and its bytes. The frames on their way in
  // follow with two 64-bit times before each, and have no count: they go on to the end of the
  // item.
  Bytes out(4);
  put_u32(out.data(), uint32_t(held.size()));
  auto frame = [&out](uint32_t length, uint8_t mark) {
    const size_t at = out.size();
    // The resize fills the length word with the mark too, and it is then overwritten. The place is
    // kept as an offset because growing the vector may move its bytes.
    out.resize(at + 4 + length, mark);
    put_u32(out.data() + at, length);
  };
  for (uint32_t length : held) frame(length, 0x48);
  uint64_t due = 1u << 30;
  for (uint32_t length : received) {
    const size_t at = out.size();
    out.resize(at + 16);
    put_u64(out.data() + at, due++);
    put_u64(out.data() + at + 8, 1000);
    frame(length, 0x52);
  }
  return out;
}

TEST(StateFile, StatesWithAndWithoutTheNetworkBoard) {
  // Made before the variable is set, so this board has no network board, while the one made after
  // it has.
  Rig plain("timing");
  EnvScope netbd("VESK_NETBD", "loop");
  ::testing::internal::CaptureStdout();
  Rig linked("timing");
  ::testing::internal::GetCapturedStdout();
  plain.frames(3);
  linked.frames(3);
  const std::string path = temp_state("no-net"), with = temp_state("net");
  ASSERT_TRUE(plain.board->save_state(path));
  ASSERT_TRUE(linked.board->save_state(with));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(linked.board->load_state(path));
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("load state: no network board in it: the board starts again\n"));
  EXPECT_TRUE(plain.board->load_state(with));  // both network items passed over
  // The frame count comes from the file even though two of its items have no board here to go to.
  EXPECT_EQ(plain.board->frame(), 3u);
  plain.frames(1);
  linked.frames(1);
  std::remove(path.c_str());
  std::remove(with.c_str());
}

#ifdef NETBOARD_BOOT_PROGRAM
// The boot program's 68000 at rest after its 1000 frames, receive disarmed:
// three frames held, two more on their way in.
void fill_net_queues(Hikaru& b) {
  NetBoard837_13404& net = *b.netboard;
  net.write8(0x0C0017, 0x00, 5);
  const uint64_t t = net.now();
  // Five frames of 20 to 24 bytes, filled with A0 to A4. The delays are 10, 11 and 12 for the
  // first three and 4500 and 5000 for the others, so running on by 100 brings in just the first
  // three, which are held because receive is disarmed.
  for (uint8_t i = 0; i < 5; i++) {
    NetFrame frame;
    frame.bytes.assign(20 + i, uint8_t(0xA0 + i));
    frame.end = t;
    net.receive_frame(std::move(frame), i < 3 ? 10 + i : 3000 + 500 * i);
  }
  net.run(t + 100);
}

TEST(StateFile, NetworkBoardQueuesSaveLoadAndRunOnAsTheUnsavedTwin) {
  EnvScope netbd("VESK_NETBD", "loop");
  ::testing::internal::CaptureStdout();
  Rig rig("netboard"), twin("netboard");
  ::testing::internal::GetCapturedStdout();
  // Both boards are brought to the same point in the same way. Only `rig` is saved and loaded;
  // `twin` shows what should happen without that.
  for (Rig* r : {&rig, &twin}) {
    r->frames(6);
    ASSERT_EQ(r->ram_m32(0x114), 1u);  // the boot program's 1000 frames done
    fill_net_queues(*r->board);
    ASSERT_EQ(r->board->netboard->held.size(), 3u);
    ASSERT_EQ(r->board->netboard->received.size(), 2u);
  }
  const std::string path = temp_state("net-queues");
  ASSERT_TRUE(rig.board->save_state(path));
  const Bytes file = file_bytes(path);
  const std::vector<Item> items = scan(file);
  // The record is found by its length, which spares counting the items before it. The queues are
  // the item right after.
  const auto net = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.length == 197288; });
  ASSERT_NE(net, items.end());
  // Item 46: three held frames of their bytes, then two with due and end times.
  const Item& queues = *(net + 1);
  // Each frame takes its length plus 4, so 20 bytes become 24. In all 4 + 75 + 32 + 55 = 166
  // bytes.
  EXPECT_EQ(queues.length, 4 + (24 + 25 + 26) + 2 * 16 + (27 + 28));
  const uint8_t* q = file.data() + queues.at;
  EXPECT_EQ(get_u32(q), 3u);
  EXPECT_EQ(get_u32(q + 4), 20u);
  EXPECT_EQ(q[8], 0xA0);
  const NetBoard837_13404::Received& first = rig.board->netboard->received.front();
  // The received frames begin after the count and the 75 bytes of held ones, at offset 79: due
  // time at 79, end time at 87 and at 95 the length, 23 for the fourth frame.
  EXPECT_EQ(get_u64(q + 4 + 75), first.due);
  EXPECT_EQ(get_u64(q + 4 + 75 + 8), first.end);
  EXPECT_EQ(get_u32(q + 4 + 75 + 16), 23u);

  ASSERT_TRUE(rig.board->load_state(path));
  const uint64_t received = twin.board->netboard->counters.received;
  for (Rig* r : {&rig, &twin}) {
    EXPECT_EQ(r->board->netboard->held.size(), 3u);
    r->board->netboard->write8(0x0C0017, 0x8C, 5);  // armed again: the held frames go in
  }
  for (int f = 0; f < 3; f++) {
    rig.frames(1);
    twin.frames(1);
    EXPECT_EQ(board_hash(*rig.board), board_hash(*twin.board)) << f;
  }
  NetBoardState a, b;
  rig.board->netboard->save_state(a);
  twin.board->netboard->save_state(b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // The three held frames and the two still on their way have all gone in by now.
  EXPECT_EQ(twin.board->netboard->counters.received, received + 5);
  EXPECT_EQ(rig.board->netboard->counters.received, twin.board->netboard->counters.received);
  // The 68000 is big-endian, so the high byte comes first: 1000 frames from the boot program and
  // these five. The last frame has 24 bytes, which puts its final A4 at offset 23.
  EXPECT_EQ(a.local_ram[0x7000] << 8 | a.local_ram[0x7001], 1005);  // the 68000 counted them
  EXPECT_EQ(a.shared_ram[0][0x1000 + 23], 0xA4);                       // the last one's bytes
  std::remove(path.c_str());
}

// Queues the board could never hold are refused before the board is reset;
// the longest it holds load.
TEST(StateFile, NetworkBoardQueuesBeyondTheirBoundsAreRefusedWithTheBoardUntouched) {
  EnvScope netbd("VESK_NETBD", "loop");
  ::testing::internal::CaptureStdout();
  Rig rig("netboard");
  ::testing::internal::GetCapturedStdout();
  rig.frames(6);
  fill_net_queues(*rig.board);
  const std::string path = temp_state("net-bounds"), bad = temp_state("net-bad");
  ASSERT_TRUE(rig.board->save_state(path));
  const Bytes good = file_bytes(path);
  const std::vector<Item> items = scan(good);
  size_t queues = 0;
  while (queues < items.size() && items[queues].length != 197288) queues++;
  // Steps from the record to the queues after it. Had the record not been found, the index would
  // now be beyond the size and this would stop the test.
  ASSERT_LT(++queues, items.size());
  struct Row {
    const char* what;
    Bytes item;
  };
  // The bounds are 256 frames in each queue and 65,536 bytes a frame, and the rows go one past
  // them. One row puts its overlong frame second, so checking just the first is not enough. The
  // last has a count of no held frames and then 3 bytes where 16 of times should be.
  const Row rows[] = {
      {"257 held frames", net_queues(std::vector<uint32_t>(257, 1), {})},
      {"a held frame of 65,537 bytes", net_queues({65537}, {})},
      {"257 frames on their way in", net_queues({}, std::vector<uint32_t>(257, 1))},
      {"a frame on its way in of 65,537 bytes", net_queues({1}, {2, 65537})},
      {"a count of 2 held and one there", net_queues({5}, {})},
      {"a frame on its way in torn in its times", Bytes{0, 0, 0, 0, 1, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes item = row.item;
    // net_queues writes a true count, so the false one is put in afterwards: it promises two
    // frames where the item ends after one.
    if (std::string(row.what).find("count of 2") != std::string::npos) put_u32(item.data(), 2);
    put_file(bad, with_item(good, items, queues, item));
    const uint64_t before = board_hash(*rig.board);
    NetBoardState state_before, state_after;
    rig.board->netboard->save_state(state_before);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rig.board->load_state(bad));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The whole of the error output is compared, so a line about resetting would fail the row. No
    // good state is loaded between rows: each one relies on the refusal before it having left the
    // board at frame 6 with its queues of 3 and 2.
    EXPECT_EQ(said, "ERROR: load state: cannot load the drive or network board\n");
    EXPECT_EQ(board_hash(*rig.board), before);
    EXPECT_EQ(rig.board->frame(), 6u);
    rig.board->netboard->save_state(state_after);
    EXPECT_EQ(std::memcmp(&state_before, &state_after, sizeof state_before), 0);
    EXPECT_EQ(rig.board->netboard->held.size(), 3u);
    EXPECT_EQ(rig.board->netboard->received.size(), 2u);
  }
  // 256 of each, one of them 65,536 bytes long, load.
  std::vector<uint32_t> longest(256, 3);
  // The long frame is the last of the 256, so the count and the length reach their limits in the
  // same queue.
  longest[255] = 65536;
  put_file(bad, with_item(good, items, queues, net_queues(longest, longest)));
  ASSERT_TRUE(rig.board->load_state(bad));
  EXPECT_EQ(rig.board->netboard->held.size(), 256u);
  EXPECT_EQ(rig.board->netboard->received.size(), 256u);
  EXPECT_EQ(rig.board->netboard->received.back().bytes.size(), 65536u);
  rig.frames(1);
  std::remove(path.c_str());
  std::remove(bad.c_str());
}

// Linked to other cabinets the board is in host time: neither saved nor
// loaded, and left as it was.
TEST(StateFile, RefusedWhileLinkedToOtherCabinets) {
  EnvScope netbd("VESK_NETBD", "loop");
  ::testing::internal::CaptureStdout();
  Rig rig("netboard");
  ::testing::internal::GetCapturedStdout();
  rig.frames(4);
  const std::string path = temp_state("linked"), refused = temp_state("linked-refused");
  // Saved while the board is not yet linked, so the later refusal to load cannot be the file's
  // fault. The extra frame then puts the board at 5, where the file would take it back to 4.
  ASSERT_TRUE(rig.board->save_state(path));
  rig.frames(1);
  rig.board->link_settings.mode = 2;
  const uint64_t before = board_hash(*rig.board);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(rig.board->save_state(refused));
  EXPECT_FALSE(rig.board->load_state(path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: save state: not with the network board linked to other cabinets\n"
            "ERROR: load state: not with the network board linked to other cabinets\n");
  // The refusal has to come before the file is opened, or an empty one would be left behind.
  EXPECT_FALSE(std::filesystem::exists(refused));
  EXPECT_EQ(board_hash(*rig.board), before);
  EXPECT_EQ(rig.board->frame(), 5u);
  std::remove(path.c_str());
}
#endif

// A command list stopped by its budget with a mesh open: the state loads and
// the list runs on to its end.
TEST(StateFile, AListStoppedInsideAMeshRunsOnAfterALoad) {
  // Serves only as the place where the list is put together; its words are copied below to the
  // same offsets in the board's command memory.
  GpuRig writer;
  ListWriter w(writer, 0x20000);
  w.position(0, 0, 0, 0).position(0, 1, 0, 0).nop().nop().nop().nop();
  w.position(0xE00, 0, 1, 0).position(0xE00, 1, 1, 0).kill();
  Rig rig("cp_list"), other("cp_list");
  Hikaru& b = *rig.board;
  rig.frames(1);
  other.frames(1);
  for (uint32_t a = 0x20000; a < w.at; a += 4) {
    const uint32_t word = writer.word(a);
    std::memcpy(b.cmdram.data() + a, &word, 4);
  }
  b.buses[0].write(0x15000070, 4, 0x48020000);
  b.buses[0].write(0x15000074, 4, 0x483FFFFC);
  b.buses[0].write(0x15000058, 4, 3);
  const CpRun run = b.gpu->run_cp(4);  // both positions and two NOPs
  // Not stopped but still running means that the budget ran out before the list's end, with the
  // mesh open. That is the state this test needs.
  ASSERT_FALSE(run.stopped);
  ASSERT_TRUE(b.gpu->running);
  ASSERT_NE(b.gpu->mesh_open, 0u);
  const std::string path = temp_state("mesh");
  ASSERT_TRUE(b.save_state(path));
  // Loads into the board that saved and into one whose command memory was never given the list,
  // which therefore has to come from the file.
  for (Rig* r : {&rig, &other}) {
    ASSERT_TRUE(r->board->load_state(path));
    EXPECT_TRUE(r->board->gpu->running);
    // The open mesh is not carried over: the value was non-zero at the save and is 0 after the
    // load, yet the list can still run to its end.
    EXPECT_EQ(r->board->gpu->mesh_open, 0u);
    const uint32_t ends = r->ram_m32(0x304);
    r->board->buses[0].write(0x15000084, 4, 0x80);  // the VBLANK-OUT masked: the handler keeps the list's end
    r->board->gpu->advance_ring();
    r->frames(1);
    EXPECT_FALSE(r->board->gpu->running);
    EXPECT_EQ(r->ram_m32(0x300) & 0x04, 0x04u);  // the handler saw the list's end
    EXPECT_GT(r->ram_m32(0x304), ends);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vesk::test
