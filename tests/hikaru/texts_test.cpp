// The command processor's instructions as text (mnemonic, arguments, the flag
// of word bits not known), the CP trace, and the texture head's text.
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <string>
#include <thread>

#include "gpu_test_util.h"
#include "hikaru/gpu/gpu_internal.h"
#include "hikaru/gpu/texts.h"

namespace vesk::test {
namespace {

// Address the instruction is disassembled at. Relative targets count words from it: operand 0x40
// under 0x00000812 gives 48001000 + 4 * 40 = 48001100 in hex, while the same operand under the
// absolute form 0xABCD1012 gives plain 4 * 40 = 00000100.
constexpr uint32_t pc = 0x48001000;
// Written out by hand rather than built from pc, so the two have to be changed together.
const std::string prefix = "CP @48001000 : ";
// 15 is the length of prefix, and a column is eight hex digits or dots plus a space. The flag
// therefore stands at 87 whatever the length of the instruction.
constexpr size_t flag_at = 15 + 8 * 9;  // after the eight columns
// Four characters lie between the columns and the text: the flag, a space, the open mesh mark (M
// or a space) and another space, so the text starts at 91.
constexpr size_t text_at = flag_at + 4;

// Float operands travel in the list as raw single precision words, so the goldens need the bit
// patterns and not the values.
const uint32_t one = bits_of(1.0f), two = bits_of(2.0f), three = bits_of(3.0f);

// One instruction with its expected text. Words that share their low nine bits, as 0x161, 0x561
// and 0x961 do, are forms of one opcode; the bits above choose the form or carry fields. In
// 0xB15342C1 bits 16-18 hold 3 and bits 19-21 hold 2, which gives 16 << 3 by 16 << 2, or 128x64;
// bits 26-28 hold format 4 and the top three bits mode 5. A value too wide for its field loses the
// extra bits and raises the flag: 0x00080004 reads as commit @0.
struct Golden {
  // Words left out of an entry are zero. Halfword pairs are signed with x in the low half:
  // 0x0010FFF0 in the clip XY golden is the offset (-16, 16), and 0xFFE0000A gives the minima 10
  // and -32.
  uint32_t w[4];
  // The line from text_at to its end. Trailing spaces count, as in "ret " and "vp: recall @3 ",
  // where an empty condition or stack operation still leaves its separator.
  const char* text;
  // True where the line must carry '!' and the call must report the word as unhandled. A form
  // without a text of its own and an opcode without a handler both read "unknown form" and are
  // flagged too.
  bool flagged;
};

// Per opcode and form: a word within the known bits, then one with a bit the
// formatter does not know.
const Golden goldens[] = {
    {{0x000}, "nop", false},
    {{0x1000}, "nop", true},
    {{0xABCD1012, 0x40}, "jump NEQ BID @00000100 [BID=ABCD]", false},
    {{0x00000812, 0x40}, "jump  @48001100 [BID=0000]", false},
    {{0x00024012, 1}, "jump ?4 @00000004 [BID=0002]", false},
    {{0x0003D012, 2}, "jump EQ BID @00000008 [BID=0003]", false},
    {{0x00009012, 2}, "jump !COND @00000008 [BID=0000]", false},
    {{0x00000212}, "jump  @00000000 [BID=0000]", true},
    {{0x052, 0x400}, "call  @00001000", false},
    {{0x0852, 0x10}, "call  @48001040", false},
    {{0x4052, 0x10}, "call !COND @00000040", false},
    {{0x8052, 0x10}, "call COND @00000040", false},
    {{0x5052, 0x10}, "call ?5? @00000040", true},
    {{0x10052, 0x10}, "call  @00000040", true},
    {{0x082}, "ret ", false},
    {{0x8082}, "ret COND", false},
    {{0x4082}, "ret !COND", false},
    {{0x0882}, "ret ", true},
    {{0x1C2}, "kill", false},
    {{0x11C2}, "kill", true},
    {{0x3F800005}, "lod: test sphere [1.000000]", false},
    {{0x3F800205}, "lod: test sphere [1.000000]", true},
    {{0x055, bits_of(2.5f)}, "lod: set threshold [2.500000]", false},
    {{0x255, bits_of(2.5f)}, "lod: set threshold [2.500000]", true},
    {{0x4095, 0x00200010}, "lod: compare size [0020 0010]", false},
    {{0x1095, 0x00200010}, "lod: compare size [0020 0010]", true},
    {{0x00050161, one, two, three}, "mtx: set vector [P 1 (1.000000 2.000000 3.000000)]", false},
    {{0x00080161, one, two, three}, "mtx: set vector [  0 (1.000000 2.000000 3.000000)]", false},
    {{0x1161, one, two, three}, "mtx: set vector [  0 (1.000000 2.000000 3.000000)]", true},
    {{0x00030561, one, two, three}, "lod: set vector [1.000000 2.000000 3.000000]", false},
    {{0x40561, one, two, three}, "lod: set vector [1.000000 2.000000 3.000000]", true},
    {{0x10961, one, two, three}, "lit: set vector 9 [1.000000 2.000000 3.000000]", false},
    {{0x20961, one, two, three}, "lit: set vector 9 [1.000000 2.000000 3.000000]", true},
    {{0xFB61, one, two, three}, "lit: set vector B [1.000000 2.000000 3.000000]", false},
    {{0x10B61, one, two, three}, "lit: set vector B [1.000000 2.000000 3.000000]", true},
    {{0x361}, "unknown form", true},
    {{0x021, one, two, bits_of(0.5f)}, "vp: set clip Z [f=1.000000 f2=2.000000 n=0.500000]", false},
    {{0x821, one, two, bits_of(0.5f)}, "vp: set clip Z [f=1.000000 f2=2.000000 n=0.500000]", true},
    {{0x221, 0x0010FFF0, 0xFFE0000A, 0x01E00280},
     "vp: set clip XY [clipxy=(10.000000 640.000000 -32.000000 480.000000) offs=(-16.000000,16.000000)]", false},
    {{0x10221}, "vp: set clip XY [clipxy=(0.000000 0.000000 0.000000 0.000000) offs=(0.000000,0.000000)]", true},
    {{0x421, one, 0, 5u << 29}, "vp: set depth [func=5 range=(1.000000,0.000000)]", false},
    {{0x421, one, 0, 5u << 29 | 1}, "vp: set depth [func=5 range=(1.000000,0.000000)]", true},
    {{0x000D0621, 0x11223344, bits_of(0.25f), bits_of(100.0f)},
     "vp: set depth queue [type=3 behind=0 unk=1 mask=(11223344) P=0.25 Q=100]", false},
    {{0x00020621}, "vp: set depth queue [type=0 behind=1 unk=0 mask=(00000000) P=0 Q=0]", false},
    {{0x00060621}, "vp: set depth queue [type=1 behind=1 unk=0 mask=(00000000) P=0 Q=0]", true},
    {{0x00100621}, "vp: set depth queue [type=4 behind=0 unk=0 mask=(00000000) P=0 Q=0]", true},
    {{0x00120811, 0x00340056}, "vp: set ambient [12 56 34]", false},
    {{0x00120011, 0x00340056}, "vp: set ambient [12 56 34]", true},
    {{0x00121811, 0x00340056}, "vp: set ambient [12 56 34]", true},
    {{0x00000991, 0x11223344}, "vp: set clear [11223344]", false},
    {{0x00000191, 0x11223344}, "vp: set clear [11223344]", true},
    {{0x00010991, 0x11223344}, "vp: set clear [11223344]", true},
    {{0x00050004}, "vp: commit @5", false},
    {{0x00080004}, "vp: commit @0", true},
    {{0x00030003}, "vp: recall @3 ", false},
    {{0x00032003}, "vp: recall @3 push", false},
    {{0x00004003}, "vp: recall @0 pop", false},
    {{0x00006003}, "vp: recall @0 unknown", true},
    {{0x00001003}, "vp: recall @0 unknown", true},
    {{0x00080003}, "vp: recall @0 ", true},
    {{0x091, 0x00FF8040}, "mat: set diffuse [00FF8040]", false},
    {{0x10091, 0x00FF8040}, "mat: set diffuse [00FF8040]", true},
    {{0x291, 0x123}, "mat: set ambient [00000123]", false},
    {{0x10291, 0x123}, "mat: set ambient [00000123]", true},
    {{0x491, 0xABC}, "mat: set specular [ABC]", false},
    {{0x10491, 0xABC}, "mat: set specular [ABC]", true},
    {{0x00050691, 0x00010002}, "mat: set unknown [5 1 2]", false},
    {{0x00051691, 0x00010002}, "mat: set unknown [5 1 2]", true},
    {{0x00020A91, 0xDEADBEEF}, "mat: set blending mode [mode=2], second word dropped [DEADBEEF]", false},
    {{0x00040A91, 0xDEADBEEF}, "mat: set blending mode [mode=0], second word dropped [DEADBEEF]", true},
    {{0x891}, "unknown form", true},
    {{0x000F1081}, "mat: set unknown", false},
    {{0x00101081}, "mat: set unknown", true},
    {{0x5A960881}, "mat: set flags [mode=2 zblend=1 tex=0 alpha=1 highl=0 y=0 x=1 X=5A]", false},
    {{0xA5FF1881}, "mat: set flags [mode=3 zblend=1 tex=1 alpha=1 highl=1 y=1 x=1 X=A5]", true},
    {{0x00030A81}, "mat: set blending mode [mode=3]", false},
    {{0x00040A81}, "mat: set blending mode [mode=0]", true},
    {{0x003F0C81}, "mat: set unknown [1 1F]", false},
    {{0x00400C81}, "mat: set unknown [0 0]", true},
    {{0x281}, "unknown form", true},
    {{0x00071084}, "mat: commit @base+7", false},
    {{0x00070084}, "mat: commit @base+7", true},
    {{0x01001084}, "mat: commit @base+256", true},
    {{0x00091083}, "mat: recall @base+9", false},
    {{0x01001083}, "mat: recall @base+256", true},
    {{0x01000083}, "mat: set base 256", false},
    {{0x00092083}, "mat: set base 9", true},
    {{0x003F0154, 0x00123456}, "mat: set alpha thresh [63 (56 1234)]", false},
    {{0x00400154, 0x00123456}, "mat: set alpha thresh [0 (56 1234)]", true},
    {{0x00A300C1}, "tex: set bias [mode=3 A]", false},
    {{0x000800C1}, "tex: set bias [mode=8 0]", true},
    {{0x000008C1}, "tex: set bias [mode=0 0]", true},
    {{0xB15342C1}, "tex: set format [128x64 fmt=4 mode=5 wrap=(1 0|1 0) unk=1]", false},
    {{0x000012C1}, "tex: set format [16x16 fmt=0 mode=0 wrap=(0 0|0 0) unk=0]", true},
    {{0xC2A314C1}, "tex: set slot [bank=1 (A3,C2)]", false},
    {{0x000024C1}, "tex: set slot [bank=0 (0,0)]", true},
    {{0x6C1}, "unknown form", true},
    {{0x000200D1, 0xFFF00010}, "tex: set panning [2 +16 -16]", false},
    {{0x000400D1, 0x00000000}, "tex: set panning [0 +0 +0]", true},
    {{0x000310C4}, "tex: commit @base+3", false},
    {{0x000300C4}, "tex: commit @base+3", true},
    {{0x000510C3}, "tex: recall @base+5", false},
    {{0x800010C3}, "tex: recall @base+32768", true},
    {{0x000500C3}, "tex: set base 5", false},
    {{0x000520C3}, "tex: set base 5", true},
    {{0x00030061, bits_of(0.5f), two}, "lit: set attenuation [3 p=0.500000 q=2.000000]", false},
    {{0x00040061, bits_of(0.5f), two}, "lit: set attenuation [0 p=0.500000 q=2.000000]", true},
    {{0x00890051, 0x3FF003FF}, "lit: set diffuse [3FF003FF amb=9]", false},
    {{0x00090051, 0x40000000}, "lit: set diffuse [40000000 amb=9]", true},
    {{0x00100051, 0}, "lit: set diffuse [0 amb=0]", true},
    {{0x01000451, 0x00A58000}, "lit: set cone [none cos_out=1.000 w=A5]", false},
    {{0x00000451, 0x00004000}, "lit: set cone [on cos_out=0.500 w=00]", false},
    {{0x02000451, 0x00004000}, "lit: set cone [on cos_out=0.500 w=00]", true},
    {{0x251}, "unknown form", true},
    {{0x03FF0104}, "lit: commit @1023", false},
    {{0x04000104}, "lit: commit @0", true},
    {{0x031F0194, 0x12345678}, "light: set table [3:31 lo=1234 hi=5678]", false},
    {{0x00200194, 0x12345678}, "light: set table [0:0 lo=1234 hi=5678]", true},
    {{0x00051064, 0x03FF0001, 0x00020003}, "lit: commit set @base+5 [1 1023 3 2]", false},
    {{0x00050064, 0x03FF0001, 0x00020003}, "lit: commit set @base+5 [1 1023 3 2]", true},
    {{0x00051064, 0x04000000, 0}, "lit: commit set @base+5 [0 0 0 0]", true},
    {{0x00051064, 0, 0x00000400}, "lit: commit set @base+5 [0 0 0 0]", true},
    {{0x0A071043}, "lit: recall set @base+7 [mask=A]", false},
    {{0x10001043}, "lit: recall set @base+0 [mask=10]", true},
    {{0x00070043}, "lit: set set base 7", false},
    {{0x00072043}, "lit: set set base 7", true},
    {{0x006}, "lit: unknown", false},
    {{0x1006}, "lit: unknown", true},
    {{0x00010046}, "lit: unknown [1]", false},
    {{0x00020046}, "lit: unknown [0]", true},
    {{0x07FF0101}, "mesh: set depth bias [-1]", false},
    {{0x03FF0101}, "mesh: set depth bias [1023]", false},
    {{0x08000101}, "mesh: set depth bias [0]", true},
    {{0x00FF0301}, "mesh: set unknown [255]", false},
    {{0x01000301}, "mesh: set unknown [0]", true},
    {{0x001F0501}, "mesh: set pattern [1F]", false},
    {{0x00200501}, "mesh: set pattern [0]", true},
    {{0x008D0901}, "mesh: set precision s [141 1.000000]", false},
    {{0x00901901}, "mesh: set precision s [144 8.000000]", true},
    {{0x701}, "unknown form", true},
    {{0x80000903}, "mesh: set poly type [transparent alpha=0.501961]", false},
    {{0xFF000303}, "mesh: set poly type [opaque alpha=1.000000]", false},
    {{0x00001103}, "mesh: set poly type [invalid 0 alpha=0.000000]", true},
    {{0x00000F13, 0}, "mesh: set poly type [invalid 7 alpha=0.000000]", false},
    {{0x00800B13, 0}, "mesh: set poly type [background alpha=0.000000]", true},
    {{0xFF80F12C}, "mesh: push position s", false},
    {{0x0001012F}, "mesh: push position s", true},
    {{0xFF80F1AF}, "mesh: push position d", false},
    {{0x004001AC}, "mesh: push position d", true},
    {{0xFF88F1BB}, "mesh: push all d", false},
    {{0x001001B8}, "mesh: push all d", true},
    {{0x0080015A}, "mesh: push texcoords 1", false},
    {{0x0000115B}, "mesh: push texcoords 1", true},
    {{0x001200E9}, "mesh: push texcoords 3 [texhead @base+18]", false},
    {{0x000010E8}, "mesh: push texcoords 3 [texhead @base+0]", true},
    {{0x01FF0181}, "fb: set blending (1 FF)", false},
    {{0x02000181}, "fb: set blending (0 0)", true},
    {{0x07070781}, "fb: set combiner (7 7)", false},
    {{0x08000781}, "fb: set combiner (0 0)", true},
    {{0x381}, "unknown form", true},
    {{0x00800088}, "unk: unknown", false},
    {{0x00001088}, "unk: unknown", true},
    {{0x1A1, 0x11111111, 0x22222222, 0}, "unk: set address [11111111 22222222]", false},
    {{0x11A1, 0x11111111, 0x22222222, 0}, "unk: set address [11111111 22222222]", true},
    {{0x1A1, 0x11111111, 0x22222222, 1}, "unk: set address [11111111 22222222]", true},
    {{0x001}, "unknown form", true},  // no handler
};

TEST(CpDisassembly, GoldenTextPerOpcodeAndForm) {
  for (const Golden& g : goldens) {
    // Names the failing golden by its first word in hex, since the expectations below are the same
    // lines for every entry.
    SCOPED_TRACE(testing::Message() << std::hex << "word 0 " << g.w[0]);
    // The longest instructions, such as 0x1AC and 0x1B8, span eight words or show several operand
    // columns, so the four golden words are padded with zeros to a full eight.
    uint32_t words[8] = {g.w[0], g.w[1], g.w[2], g.w[3]};
    // Starts as the opposite of the expected result. A call that left the reference untouched
    // would fail for flagged and unflagged goldens alike.
    bool unhandled = !g.flagged;
    // No mesh is open here; the mark for an open one is covered by the column test below.
    std::string line = cp_disassemble(pc, words, false, unhandled);
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    // substr throws when its start lies past the end of the string, so a line that is too short
    // has to end the test here. The remaining goldens are then not run.
    ASSERT_GE(line.size(), text_at);
    EXPECT_EQ(line.substr(text_at), g.text);
    EXPECT_EQ(unhandled, g.flagged);
    // The flag is given twice, as a character in the line and through the reference, and the two
    // must agree.
    EXPECT_EQ(line[flag_at], g.flagged ? '!' : ' ');
  }
}

// Walks the text table and the handler table side by side over all 512 opcode values, which keeps
// a new instruction from being added to one table alone.
TEST(CpDisassembly, EveryInstructionHasAText) {
  unsigned formatters = 0;
  for (uint32_t i = 0; i < 512; ++i) {
    // Compares presence in both directions: a handler without a text fails, and so does a text
    // without a handler.
    EXPECT_EQ(cp_texts[i] != nullptr, cp_instructions[i].handler != nullptr) << std::hex << i;
    formatters += cp_texts[i] != nullptr;
  }
  // The fixed count catches an entry lost from both tables at once, which the comparison above
  // would accept. It has to be raised along with the tables when an instruction is added.
  EXPECT_EQ(formatters, 59u);
}

// Compares whole lines, spacing included, for instructions of one, two, four and eight words. The
// words an instruction owns are printed in hex and the rest of the eight columns are dotted out.
TEST(CpDisassembly, ColumnsOfEachLength) {
  // As wide as a printed word with its space, so the flag stays in the same place for short
  // instructions.
  const std::string dots = "........ ";
  // Repeats s n times and gives an empty string for 0. n must not be negative, because the
  // countdown stops only on zero.
  auto times = [](const std::string& s, int n) {
    std::string out;
    while (n--) out += s;
    return out;
  };
  struct Case {
    // 0xAAAAAAAA stands right after the last word of the shorter instructions and must not show up
    // in the line. 0xBBBBBBBB is the fourth word of a four-word instruction: the text makes no use
    // of it, yet its column must show it.
    uint32_t w[8];
    // Sets the M two places after the flag, whether or not the instruction has to do with meshes:
    // the diffuse colour case carries it as well.
    bool mesh_open;
    std::string line;
  } cases[] = {
      {{0x1C2, 0xAAAAAAAA}, false, prefix + "000001C2 " + times(dots, 7) + "    kill"},
      {{0x091, 0x00FF8040, 0xAAAAAAAA}, true, prefix + "00000091 00FF8040 " + times(dots, 6) + "  M mat: set diffuse [00FF8040]"},
      {{0x00040061, 0, 0, 0xBBBBBBBB, 0xAAAAAAAA}, false,
       prefix + "00040061 00000000 00000000 BBBBBBBB " + times(dots, 4) +
           "!   lit: set attenuation [0 p=0.000000 q=0.000000]"},
      {{0x1B8, 1, 2, 3, 4, 5, 6, 7}, true,
       prefix + "000001B8 00000001 00000002 00000003 00000004 00000005 00000006 00000007   M mesh: push all d"},
  };
  for (const Case& c : cases) {
    bool unhandled;
    // The flag is checked as part of the line, as '!' in the attenuation case, where index 4 does
    // not fit in two bits and reads as 0.
    EXPECT_EQ(cp_disassemble(pc, c.w, c.mesh_open, unhandled), c.line);
  }
}

// The trace: a line per instruction before it runs (the mesh it opens shown
// open), the unhandled one logged; nothing logged without a trace.
TEST(CpTrace, LinePerInstructionAndUnhandledLogged) {
  GpuRig rig;
  // Offset 0x100 of the list memory is address 0x48000100 to the command processor, which is where
  // both runs start.
  ListWriter w(rig, 0x100);
  // A nop with an unknown bit, a position that opens a mesh, and the kill that ends the list. They
  // take 4, 16 and 4 bytes, hence the trace addresses 100, 104 and 114.
  w.op({0x1000}).position(0, 0, 0, 0).kill();
  rig.start(0x48000100);
  rig.run(100);
  // Checked before the traced run, because that run logs this very message for the same list.
  EXPECT_FALSE(rig.reported("CP @48000100 : unhandled instruction"));

  // A temporary file that the C library removes when it is closed, so the test leaves nothing
  // behind.
  FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  rig.gpu->log_cp = trace;
  // The list is unchanged and runs again from its start, so the trace is the only difference
  // between the two runs.
  rig.start(0x48000100);
  rig.run(100);
  // Detached before the file is closed, so that the GPU is not left with a dead stream.
  rig.gpu->log_cp = nullptr;
  // A stream opened for update needs a repositioning call between writing and reading; this one
  // also goes back to the first line.
  std::rewind(trace);
  std::string text;
  // A line longer than the buffer would arrive in pieces, which the loop joins again.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, trace)) text += buffer;
  std::fclose(trace);
  const std::string dots = "........ ";
  // The position's own line already has the M although it is printed before the instruction runs,
  // and the kill after it has none. Only the nop has the '!'.
  EXPECT_EQ(text, " ==== CP BEGIN ==== \n"
                  "CP @48000100 : 00001000 " + dots + dots + dots + dots + dots + dots + dots + "!   nop\n"
                  "CP @48000104 : 000001AC 00000000 00000000 00000000 " + dots + dots + dots + dots +
                      "  M mesh: push position d\n"
                  "CP @48000114 : 000001C2 " + dots + dots + dots + dots + dots + dots + dots + "    kill\n"
                  " ==== CP END ==== \n");
  // Only the flagged instruction is logged; the position at 104 was fully understood and must not
  // be.
  EXPECT_TRUE(rig.reported("CP @48000100 : unhandled instruction"));
  EXPECT_FALSE(rig.reported("CP @48000104 : unhandled instruction"));
}

// The third word of a texhead holds the slot's y in its top byte, x in the byte below and the bank
// in bit 12. A slot that maps to no place in the bank is shown at position and offset 0, with an
// error on stderr the first time its pair is seen.
TEST(TexheadText, SlotOutsideTheBanksReportedOncePerPair) {
  // The pairs 93,7 and 93,8 must not be formatted by an earlier test in the same process, or their
  // one report would already be spent.
  HikaruTexhead low{0, 0, 0x07931000, 0};  // slot x 93, y 07
  HikaruTexhead other{0, 0, 0x08931000, 0};
  // Has to begin before the first call, since that is the one that reports.
  testing::internal::CaptureStderr();
  // Copied into a string at once: the function returns a pointer to text it keeps per thread,
  // which the next call overwrites.
  std::string a = texhead_text(low);
  std::string b = texhead_text(low);
  std::string c = texhead_text(other);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a, "[bank=1 slot=(93, 7) pos=(  0,  0) -> offs=00000000] [size= 16x 16 format=ABGR1555] "
               "0C1=00000000 2C1=00000000 mode=0");
  EXPECT_EQ(b, a);
  // 52 characters reach to the closing bracket of the first group, the only part where this head
  // differs from the first.
  EXPECT_EQ(c.substr(0, 52), "[bank=1 slot=(93, 8) pos=(  0,  0) -> offs=00000000]");
  // Two lines for three calls. The repeat of 93,7 adds none, while a change of y alone makes a new
  // pair.
  EXPECT_EQ(err, "ERROR: GPU: invalid slot 93,7\nERROR: GPU: invalid slot 93,8\n");
}

// The board's thread and the frontend's each keep their own text.
TEST(TexheadText, EachThreadItsOwnText) {
  // The first head is slot 81,C2 of bank 1. Its texel position in hex is ((81 - 80) * 10, (C2 -
  // C0) * 10) = (10, 20), and at two bytes a texel and 1000 bytes a row the offset is 20 * 1000 +
  // 10 * 2 = 20020. The second head is slot 80,C0, the origin of bank 0.
  HikaruTexhead heads[2] = {{0, 0x04000000, 0xC2811000, 0}, {0, 0x10000000, 0xC0800000, 0}};
  std::string seen[2];
  // Counts both threads, so neither goes on until each has formatted its head.
  std::latch both(2);
  auto run = [&](int i) {
    // The bare pointer is kept on purpose. A copy made here would hide a buffer shared between the
    // threads.
    const char* text = texhead_text(heads[i]);
    both.arrive_and_wait();  // the other thread has written its own by now
    // Copied while the thread still runs, as its text need not outlive it. Each thread writes its
    // own element, so no lock is needed.
    seen[i] = text;
  };
  std::thread first(run, 0), second(run, 1);
  // Both joins come before the results are read and before the locals captured by reference go
  // away.
  first.join();
  second.join();
  EXPECT_EQ(seen[0], "[bank=1 slot=(81,C2) pos=( 10, 20) -> offs=00020020] [size= 16x 16 format=ABGR4444] "
                     "0C1=00000000 2C1=04000000 mode=0");
  EXPECT_EQ(seen[1], "[bank=0 slot=(80,C0) pos=(  0,  0) -> offs=00000000] [size= 16x 16 format=LA8     ] "
                     "0C1=00000000 2C1=10000000 mode=0");
}

}  // namespace
}  // namespace vesk::test
