// The board built from a set, its frames on the scheduler's time line, a
// command list started by the SH-4, a sound channel keyed on through the
// sound window, and the same frames with the SH-4 switches changed.
#include <gtest/gtest.h>

#include "board_test_util.h"
#include "bench/sound/workload.h"
#include "sh4/sh4_internal.h"
#include "hikaru/gpu_test_util.h"
#include "sound/arm7/arm7_internal.h"

namespace vesk::test {
namespace {

// Checks the board from its construction to whole frames, by running real programs on it and
// comparing its internals with figures worked out here. The tests use Rig, which builds the board
// from an in-memory set and resets it, or call make_hikaru themselves when it must refuse. They
// then drive it with run_frame, or step one part by hand through line events, bus writes and port
// D. Environment switches are set before the Rig they concern, so that they hold while its board
// is built. Timing is held against a separate calculation of the line clock, while the sound and
// SH-4 switches are tested by comparing complete runs with each other.
TEST(HikaruBuild, RefusesSetsItCannotRun) {
  struct Case {
    const char* name;
    void (*change)(Game&);
    const char* error;
  } cases[] = {
      {"short BOOTROM", [](Game& g) { section_bytes(g, "bootrom").resize(1024); },
       "ERROR: 'hikarutest' has no BOOTROM of 2 MB\n"},
      {"EPROM without ROM board", [](Game& g) { section_bytes(g, "eprom").assign(16, 1); },
       "ERROR: the list does not tell the ROM board of 'hikarutest'\n"},
      {"ROM board without EPROM", [](Game& g) { g.rom_board = RomBoardData{2}; },
       "ERROR: 'hikarutest' has a ROM board and no EPROM\n"},
      {"MIE ROM size", [](Game& g) { section_bytes(g, "mie").resize(100); },
       "ERROR: the ROM of the MIE of 'hikarutest' has 100 bytes, not 2048\n"},
      {"I/O board", [](Game& g) { g.io = "837-99999"; }, "ERROR: the I/O board 837-99999 of 'hikarutest' is not known\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto game = test_game({});
    c.change(*game);
    std::unique_ptr<Hikaru> board;
    // The capture starts after the set has been changed and is compared as a whole, so a second
    // message or a missing newline fails the case too.
    testing::internal::CaptureStderr();
    make_hikaru(board, *game, NetLinkSettings{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    EXPECT_FALSE(board);
  }
}

TEST(HikaruBuild, MasterClockFromTheEnvironment) {
  struct Case {
    const char* value;
    uint32_t hz;
  } cases[] = {{"0", 200000000}, {"201", 200000000}, {"abc", 200000000}, {"100", 100000000}, {" +100MHz", 100000000}};
  // "0", "201" and "abc" fall back to 200 MHz. A leading blank, a plus sign and text after the
  // number are accepted, so " +100MHz" counts as 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EnvScope env("VESK_SH4_MHZ", c.value);
    Rig rig(test_game({}));
    ASSERT_TRUE(rig.board);
    EXPECT_EQ(rig.board->clock_hz, c.hz);
    // The write time is 4,000 microseconds in master cycles: 800,000 at 200 MHz, 400,000 at 100
    // MHz. The product is taken in 64 bits because 200,000,000 x 4000 does not fit in 32.
    EXPECT_EQ(rig.board->main_eeprom.write_time, uint64_t(c.hz) * 4000 / 1000000);
    EXPECT_EQ(rig.board->mie->master_clock, c.hz);
    EXPECT_EQ(rig.board->sound_boards[1]->board_clock, c.hz);
  }
}

TEST(HikaruBuild, EepromImagesFromTheSet) {
  auto game = test_game({});
  // Longer than the 128 bytes of a 93C46. Each byte holds its own index, so 127 at the last place
  // shows that the image was taken from the start of the section.
  std::vector<uint8_t> eeprom(200);
  for (size_t i = 0; i < eeprom.size(); i++) eeprom[i] = uint8_t(i);
  add_section(*game, "eeprom", eeprom);
  add_section(*game, "rombd_eeprom", std::vector<uint8_t>(100, 0x12));
  testing::internal::CaptureStdout();
  Rig rig(std::move(game));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("main board EEPROM: 93c46 image loaded\n"), std::string::npos);
  EXPECT_NE(out.find("ROM board EEPROM: image loaded\n"), std::string::npos);
  EXPECT_EQ(rig.board->main_eeprom.image[127], 127);
  EXPECT_EQ(rig.board->rom_board.eeprom.image[0], 0xFF);  // not 132 bytes: the blank stays

  // The main board's EEPROM also takes a short image: one byte replaces the first, and the rest
  // keep the blank value FF.
  auto one = test_game({});
  add_section(*one, "eeprom", {0x5A});
  Rig small(std::move(one));
  EXPECT_EQ(small.board->main_eeprom.image[0], 0x5A);
  EXPECT_EQ(small.board->main_eeprom.image[1], 0xFF);
}

TEST(HikaruBuild, SoundBoardsFromTheEnvironment) {
  const std::string base = testing::TempDir() + "hikaru_arm7";
  // Files left by an earlier run would let the check below pass without this run having opened
  // any.
  std::remove((base + "-m.txt").c_str());
  std::remove((base + "-s.txt").c_str());
  {
    // The inner block ends the board and the switches together. The trace files are looked for
    // after that, and the last Rig expects decoding to be on again without the switch.
    EnvScope trace("VESK_ARM7_TRACE", base.c_str());
    EnvScope translate("VESK_ARM7_TRANSLATE", "false");
    EnvScope decoded("VESK_ARM7_DECODED", "0");
    Rig rig(test_game({}));
    for (auto& board : rig.board->sound_boards) {
      EXPECT_FALSE(Arm7::Inside(board->arm).translate());
      EXPECT_FALSE(board->arm.decoded);
    }
    EXPECT_EQ(rig.board->sound_boards[0]->partner, rig.board->sound_boards[1].get());
  }
  for (const char* end : {"-m.txt", "-s.txt"}) {
    FILE* f = std::fopen((base + end).c_str(), "r");
    EXPECT_NE(f, nullptr) << end;
    if (f) std::fclose(f);
  }
  Rig rig(test_game({}));
  EXPECT_TRUE(rig.board->sound_boards[1]->arm.decoded);
}

TEST(HikaruBuild, BootromTextAndBoardAnswers) {
  std::vector<uint8_t> program(300, 0);
  // The name is read from offset 212 of the BOOTROM. The zero bytes after it end the text, and a
  // ROM of zeros gives an empty line, as the second Rig shows.
  std::memcpy(program.data() + 212, "SEGA HIKARU", 11);
  testing::internal::CaptureStdout();
  Rig rig(test_game(program));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 12), "SEGA HIKARU\n");
  EXPECT_NE(out.find("I/O board 837-13551: its imitation\n"), std::string::npos);
  EXPECT_NE(out.find("MIE: LLE (315-6146 ROM + uploaded Z80 program)\nJVS: I/O board 837-13551\n"), std::string::npos);
  Hikaru& b = *rig.board;
  EXPECT_EQ(b.game(), rig.game.get());
  // A sixtieth of a second, rounded down. This is the nominal period: the first frame on the time
  // line takes 3,329,087 cycles at 200 MHz, which is 16,645,435 ns.
  EXPECT_EQ(b.frame_period_ns(), 16666666u);
  EXPECT_FALSE(b.wheel_force());
  EXPECT_EQ(b.outputs().size(), 4u);
  EXPECT_TRUE(b.aux_outputs().empty());

  testing::internal::CaptureStdout();
  Rig empty(test_game({}));
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 1), "\n");
}

// The scheduler's integer rules, written out again: 818-dot lines of the
// 25,947,290 Hz pixel clock in master cycles, the remainder carried; a frame
// is 528 lines; the MIE and the sound boards take their share of the master
// cycles with their own remainders.
struct Expected {
  std::vector<uint64_t> frame_ends;
};
// Gives the absolute master cycle at which each frame ends, counted from 0. At 200 MHz a line is
// 163,600,000,000 / 25,947,290 = 6305 cycles with 2,336,550 carried, so about every eleventh line
// is one cycle longer. Over 528 lines that is 3,329,040 + 47 = 3,329,087. The carry runs on from
// frame to frame and must not be cleared between them.
Expected timing_by_rules(uint64_t clock, uint32_t frames) {
  Expected e;
  uint64_t carry = 0;
  auto line = [&] {
    const uint64_t t = clock * 818 + carry;
    carry = t % 25947290;
    return t / 25947290;
  };
  uint64_t event = line(), now = 0;
  for (uint32_t f = 0; f < frames; f++) {
    for (uint32_t l = 1; l <= 528; l++) {
      now = event;
      // The 528th line event is the end of the frame itself. The first line of the next frame is
      // timed from there, after the loop.
      if (l < 528) event = now + line();
    }
    event = now + line();
    e.frame_ends.push_back(now);
  }
  return e;
}

TEST(HikaruFrames, SixtyFramesOnTheTimeLine) {
  Rig rig("timing");
  ASSERT_TRUE(rig.board);
  Hikaru& b = *rig.board;
  const Expected e = timing_by_rules(200000000, 60);
  ASSERT_EQ(e.frame_ends[0], 3329087u);
  ASSERT_EQ(e.frame_ends[59], 199745252u);
  uint64_t stereo[2] = {};
  for (uint32_t f = 0; f < 60; f++) {
    b.run_frame();
    EXPECT_EQ(b.frame(), f + 1);
    ASSERT_EQ(b.now, e.frame_ends[f]) << "frame " << f + 1;
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(b.sound(uint8_t(k)).size() % 2, 0u);
      stereo[k] += b.sound(uint8_t(k)).size() / 2;
    }
    // The samples due are worked out from the whole elapsed time, not frame by frame, so roundings
    // cannot add up. The first frame gives 734.06, hence 734 stereo pairs, and sixty give 44,043;
    // 60 x 734 would be only 44,040.
    const uint64_t frames_total = b.now * 44100 / 200000000;
    EXPECT_EQ(stereo[0], frames_total);
    EXPECT_EQ(stereo[1], frames_total);
    EXPECT_EQ(b.mie->cycles, b.now * 16000000 / 200000000);
    if (f == 0) {
      EXPECT_EQ(b.mie->cycles, 266326u);
      EXPECT_EQ(stereo[0], 734u);
    }
  }
  EXPECT_EQ(stereo[0], 44043u);
  EXPECT_EQ(core(*b.master).slice_base, b.now);
  // The master counted TMU0's underflows, first polling, then asleep.
  EXPECT_GT(rig.ram_m32(0x100), 40u);
  // The slave's wait loop ran all along, its trips passed over at its head.
  EXPECT_EQ(b.slave->reg.pc & 0x1FFFFFFF, Hikaru::slave_watch);
  EXPECT_GT(b.slave->cycles_skipped, 0u);
}

TEST(HikaruFrames, HundredMegahertzLines) {
  EnvScope env("VESK_SH4_MHZ", "100");
  Rig rig("idle");
  Hikaru& b = *rig.board;
  // 818 x 100,000,000 = 3152 x 25,947,290 + 14,141,920.
  EXPECT_EQ(b.deadlines[0], 3152u);
  EXPECT_EQ(b.line_carry, 14141920u);
  // The second line adds its remainder to the first: 14,141,920 x 2 = 28,283,840, which passes
  // 25,947,290 once. That line therefore takes 3153 cycles, not 3152.
  b.line_event(b.deadlines[0]);
  EXPECT_EQ(b.deadlines[0], 3152u + 3153u);
  // The line event delivered by hand counts as part of this frame, so the end is still that of 528
  // lines from cycle 0.
  b.run_frame();
  const Expected e = timing_by_rules(100000000, 1);
  EXPECT_EQ(b.now, e.frame_ends[0]);
  EXPECT_EQ(b.mie->cycles, b.now * 16000000 / 100000000);
}

TEST(HikaruFrames, VblankInAfterTheShownLines) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  EXPECT_EQ(b.total_lines, 528u);
  EXPECT_EQ(b.shown_lines, 480u);
  const uint32_t timing = b.gpu->regs1a[HikaruGpu::display_timing];
  // Each event moves deadlines[0] on to the next line, so reading it again gives the next event
  // its proper time. After 479 events the two bits are as they were; the 480th, the last shown
  // line, changes them.
  for (uint32_t l = 0; l < 479; l++) b.line_event(b.deadlines[0]);
  EXPECT_EQ(b.gpu->regs1a[HikaruGpu::display_timing] & 0x01800000, timing & 0x01800000);
  b.line_event(b.deadlines[0]);
  EXPECT_NE(b.gpu->regs1a[HikaruGpu::display_timing] & 0x01800000, timing & 0x01800000);
  EXPECT_FALSE(b.frame_ended);
}

TEST(HikaruFramesDeathTest, ScreenModesNotSupported) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  // EXPECT_DEATH runs its statement in a child process, so this board survives and the registers
  // set here still hold for the second check. With a line count written and the dots still 0, the
  // dots are what is refused.
  b.gpu->regs1a[HikaruGpu::lines_per_frame] = 528;
  EXPECT_DEATH(b.next_line(), "A screen of 0 dots a line is not supported yet.\nVesk has only the 31 kHz one.");
  b.gpu->regs1a[HikaruGpu::dots_per_line] = 818;
  // The count of shown lines sits in the upper half of the register. The dots are valid by now, so
  // only 600 shown lines out of 528 can be the cause.
  b.gpu->regs1a[HikaruGpu::shown_lines] = 600 << 16;
  EXPECT_DEATH(b.next_line(), "a screen of 528 lines with 600 shown");
}

// The list the master writes: one mesh of two triangles.
std::vector<uint32_t> strip_list() {
  // This GPU rig only serves as memory for the writer. The finished words are copied out, from the
  // start address up to the writer's next free one, and outlive it.
  GpuRig rig;
  ListWriter w(rig, 0x10000);
  w.position(0, 0, 0, 0).position(0, 1, 0, 0).position(0xE00, 0, 1, 0).position(0xE00, 1, 1, 0).kill();
  std::vector<uint32_t> words;
  for (uint32_t a = 0x10000; a < w.at; a += 4) words.push_back(rig.word(a));
  return words;
}

std::unique_ptr<Game> cp_game(const std::vector<uint32_t>& list) {
  auto game = test_game(sh4_program("cp_list"));
  std::vector<uint8_t>& rom = section_bytes(*game, "bootrom");
  const uint32_t count = uint32_t(list.size());
  // The program in the ROM finds the word count at FFFC and the list from 10000 on. An empty list
  // leaves the count at 0, for a test that places its own list in command RAM. The list has to fit
  // in the ROM after 10000.
  std::memcpy(rom.data() + 0xFFFC, &count, 4);
  if (!list.empty()) std::memcpy(rom.data() + 0x10000, list.data(), 4 * list.size());
  return game;
}

TEST(HikaruCp, ListStartedByTheMasterEndsInItsHandler) {
  Rig rig(cp_game(strip_list()));
  Hikaru& b = *rig.board;
  b.gpu->advance_ring();
  b.run_frame();
  const DisplayList& l = b.gpu->list();
  ASSERT_EQ(l.mesh_counts[0][0], 1u);
  EXPECT_EQ(l.meshes[0][0][0].triangles, 2u);
  EXPECT_EQ(l.indices.count, 6u);
  EXPECT_FALSE(b.gpu->running);
  // The master's slice ended where it started the list; the line events kept their times.
  EXPECT_EQ(b.now, 3329087u);
  // The handler saw the end of the list (bit 2) and the VBLANK-OUT (bit 7).
  EXPECT_EQ(rig.ram_m32(0x300) & 0x84, 0x84u);
  EXPECT_GE(rig.ram_m32(0x304), 1u);
  // The frame ends on its VBLANK-OUT, whose interrupt waits for the next one.
  EXPECT_EQ(b.interrupt_status, 1);
  EXPECT_EQ(b.master->interrupt_requested(Sh4::irl2_source), 1u);
}

// GPU_LOG_CP: the list's start, each instruction before it runs, its end.
TEST(HikaruCp, TraceOfTheListOnTheStandardOutput) {
  std::string out;
  {
    EnvScope log("GPU_LOG_CP", "1");
    Rig rig(cp_game(strip_list()));
    rig.board->gpu->advance_ring();
    // Building the board prints text of its own, so the capture starts only once the Rig exists.
    testing::internal::CaptureStdout();
    rig.board->run_frame();
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
  }
  std::string trace;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string line = out.substr(at, end - at);
    // Other output of the frame may lie between the trace lines. Only lines with one of the two CP
    // prefixes are kept, in their order.
    if (line.rfind("CP @", 0) == 0 || line.rfind(" ==== CP ", 0) == 0) trace += line;
    at = end;
  }
  // A trace row has eight word columns, with dots for those the instruction does not use: four
  // after a position, seven after the KILL.
  const std::string dots = "........ ", four = dots + dots + dots + dots;
  EXPECT_EQ(trace, " ==== CP BEGIN ==== \n"
                   "CP @48010000 : 000001AC 00000000 00000000 00000000 " + four + "  M mesh: push position d\n"
                   "CP @48010010 : 000001AC 3F800000 00000000 00000000 " + four + "  M mesh: push position d\n"
                   "CP @48010020 : 00000FAC 00000000 3F800000 00000000 " + four + "  M mesh: push position d\n"
                   "CP @48010030 : 00000FAC 3F800000 3F800000 00000000 " + four + "  M mesh: push position d\n"
                   "CP @48010040 : 000001C2 " + four + dots + dots + dots + "    kill\n"
                   " ==== CP END ==== \n");
}

TEST(HikaruCp, StopOnTheLastCycleOfASlice) {
  Rig rig(cp_game({}));
  Hikaru& b = *rig.board;
  rig.frames(1);  // the master's set-up, then asleep
  const uint32_t before = rig.ram_m32(0x304);
  // With this interrupt masked, a VBLANK-OUT cannot raise the handler's count at 304, which leaves
  // the end of the list to do it.
  b.buses[0].write(0x15000084, 4, 0x80);  // the VBLANK-OUT masked
  // Four NOPs and a KILL: five instructions, in a slice of exactly five.
  const uint32_t words[] = {0, 0, 0, 0, 0x1C2};
  std::memcpy(b.cmdram.data() + 0x20000, words, sizeof words);
  b.buses[0].write(0x15000070, 4, 0x48020000);
  b.buses[0].write(0x15000074, 4, 0x483FFFFC);
  // This write starts the list, so the two registers before it must already be set.
  b.buses[0].write(0x15000058, 4, 3);
  // Pulling the next line event forward cuts the slice at five cycles, so the KILL and the end of
  // the slice fall together. The end of the list must still reach the master's handler.
  b.deadlines[0] = b.now + 5;
  const uint64_t start = b.now;
  b.run_frame();
  EXPECT_FALSE(b.gpu->running);
  EXPECT_EQ(rig.ram_m32(0x300) & 0x04, 0x04u);
  EXPECT_GE(rig.ram_m32(0x304), before + 1);
  EXPECT_GT(b.now, start);
}

TEST(HikaruSound, KeyOnThroughTheSoundWindow) {
  Rig rig("sound_key");
  Hikaru& b = *rig.board;
  auto silent = [&](uint8_t k) {
    for (int16_t s : b.sound(k))
      if (s != 0) return false;
    return true;
  };
  for (int f = 0; f < 3; f++) {
    b.run_frame();
    EXPECT_TRUE(silent(0)) << "frame " << f;
    EXPECT_TRUE(silent(1));
  }
  // The word is put straight into master RAM as the signal for the running program to key the
  // channel on. The frame that sees it is not checked, since the sound may begin anywhere within
  // it; the three after it must be heard on the first board only.
  uint32_t one = 1;
  std::memcpy(b.ram_m.data() + 0x100, &one, 4);
  b.run_frame();  // keyed on in this one
  for (int f = 0; f < 3; f++) {
    b.run_frame();
    EXPECT_FALSE(silent(0)) << "frame " << f;
    EXPECT_EQ(b.sound(0).size(), b.sound(1).size());
    EXPECT_TRUE(silent(1));
  }
}

// Both boards with the sound bench's channels and reverb, timers raising the
// host line, and the master at both sound windows all through the frames
// (the option board's ARM7 released and held again): the boards owing their
// frames give what they give run line by line, sample for sample and read
// for read, and the host line moves in the same slices.
TEST(HikaruSound, OwedFramesAsTheLineByLineRun) {
  // One board with its sound set up, and a record of its host line changes. The interrupt
  // callbacks hold the address of this object, so it must stay where it was built and not be
  // copied or moved.
  struct Side {
    explicit Side(bool lazy) : rig("sound_window") {
      Hikaru& b = *rig.board;
      for (unsigned k = 0; k < 2; k++) {
        SoundBoard& s = *b.sound_boards[k];
        s.lazy = lazy;
        const uint8_t loop[4] = {0xFE, 0xFF, 0xFF, 0xEA};  // b . for the ARM7
        std::memcpy(s.wave_ram, loop, 4);
        bench::fill_samples(s.wave_ram);
        bench::key_on_all_channels(s);
        bench::load_reverb_program(s);
        s.host_write(0x702890, 2, k == 0 ? 0xF0 : 0x180);  // timer A: every frame, every 2 from 80
        s.host_write(0x7028B4, 2, 0x40);
        // The board's own callback is kept and called after recording, so the interrupt still
        // takes its normal way. The wrapper goes in last, which leaves changes made during set-up
        // out of the record.
        const std::function<void(bool)> line = s.host_interrupt_line;
        s.host_interrupt_line = [this, &b, k, line](bool level) {
          // Slice, board and level share one number: slice 5, board 1, line high gives 20 + 2 + 1
          // = 23. Comparing the lists thus checks the time and order of the changes as well as
          // their number.
          lines.push_back(b.slices << 2 | k << 1 | (level ? 1 : 0));
          line(level);
        };
      }
    }
    Rig rig;
    std::vector<uint64_t> lines;  // slice << 2 | board << 1 | level
  };
  Side lazy(true), eager(false);
  bool released = false;
  for (int f = 0; f < 14; f++) {
    SCOPED_TRACE(f);
    lazy.rig.board->run_frame();
    eager.rig.board->run_frame();
    // The assertions stop at the first frame that differs, before later ones hide where the runs
    // parted. The sound is compared apart from the hash, which covers the memories and the two
    // SH-4 states.
    for (uint8_t k = 0; k < 2; k++) ASSERT_EQ(lazy.rig.board->sound(k), eager.rig.board->sound(k)) << int(k);
    ASSERT_EQ(board_hash(*lazy.rig.board), board_hash(*eager.rig.board));
    ASSERT_EQ(lazy.lines, eager.lines);
    // The ARM7 is held again by the end, so its release has to be noted while the frames run. Both
    // checks after the loop together prove that it went each way.
    if (!eager.rig.board->sound_boards[1]->arm_held) released = true;
  }
  EXPECT_TRUE(released);
  EXPECT_TRUE(eager.rig.board->sound_boards[1]->arm_held);
  EXPECT_GT(eager.lines.size(), 20u);
}

TEST(HikaruFrames, HeldGpuAndSilencedSoundBoards) {
  Rig rig("idle");
  Hikaru& b = *rig.board;
  core(*b.master).write_onchip16(0xFFD00000, 0x0080);
  // The bits act when low: CD is 1100 1101, with bits 1, 4 and 5 clear. Writing FF later releases
  // everything.
  b.write_port_d(0xCD);  // GPU held (bits 1 and 4), sound boards silenced (bit 5)
  b.run_frame();
  EXPECT_EQ(b.frame(), 1u);
  EXPECT_EQ(b.now, 3329087u);
  EXPECT_EQ(b.gpu->frame_latched, 0u);
  EXPECT_EQ(b.gpu->regs1a[HikaruGpu::display_timing], 0u);
  for (int k = 0; k < 2; k++) {
    // Silenced boards still deliver a full frame, 734 stereo pairs of zeros, so the length of the
    // output does not depend on the port.
    EXPECT_EQ(b.sound(uint8_t(k)).size(), 2u * 734);
    for (int16_t s : b.sound(uint8_t(k))) ASSERT_EQ(s, 0);
  }
  b.write_port_d(0xFF);
  b.run_frame();
  EXPECT_EQ(b.gpu->frame_latched, 1u);
}

// Everything the program can change, and the CPUs.
struct Snapshot {
  std::vector<uint8_t> ram_m, ram_s, cmdram, onchip_m, onchip_s;
  Sh4::State master, slave;
  uint64_t now;
};

Snapshot run_timing(uint32_t frames) {
  Rig rig("timing");
  rig.frames(frames);
  Hikaru& b = *rig.board;
  // The memories are copied because the board is gone when this function returns. The initializers
  // follow the order of the members: five memories, two empty CPU states filled in below, then the
  // time.
  Snapshot s{b.ram_m, b.ram_s, b.cmdram, b.onchip_m, b.onchip_s, {}, {}, b.now};
  b.master->get_state(s.master);
  b.slave->get_state(s.slave);
  return s;
}

void expect_same(const Snapshot& a, const Snapshot& b) {
  EXPECT_EQ(a.now, b.now);
  // Comparing inside EXPECT_TRUE keeps the contents of these large memories out of a failure
  // message.
  EXPECT_TRUE(a.ram_m == b.ram_m);
  EXPECT_TRUE(a.ram_s == b.ram_s);
  EXPECT_TRUE(a.cmdram == b.cmdram);
  EXPECT_TRUE(a.onchip_m == b.onchip_m);
  EXPECT_TRUE(a.onchip_s == b.onchip_s);
  EXPECT_EQ(std::memcmp(&a.master, &b.master, sizeof a.master), 0);
  EXPECT_EQ(std::memcmp(&a.slave, &b.slave, sizeof a.slave), 0);
}

TEST(HikaruFrames, SameFramesWithTranslationAndTurnsOnAndOff) {
  // The reference has both switches off. The lambda confines them to its own run, so they have
  // ended before the cases set theirs, the three remaining combinations.
  Snapshot reference = [] {
    EnvScope translate("VESK_SH4_TRANSLATE", "0");
    EnvScope turns("VESK_TURNS", "0");
    return run_timing(60);
  }();
  struct Case {
    const char* translate;
    const char* turns;
  } cases[] = {{"1", "0"}, {"0", "1"}, {"1", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "translate " << c.translate << " turns " << c.turns);
    EnvScope translate("VESK_SH4_TRANSLATE", c.translate);
    EnvScope turns("VESK_TURNS", c.turns);
    expect_same(reference, run_timing(60));
  }
}

}  // namespace
}  // namespace vesk::test
