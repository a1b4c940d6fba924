// The three ways of running thread 0 against each other: seeded random valid
// programs stepped, chained and translated, beside a thread 1 that thread 0
// wakes, their state blocks and video RAM equal after every slice; stores into translated code, a block linked to
// itself, the buffer's flush, and the host code of each inline form.
#include <random>
#include <string>

#include "pmx1/translate.h"
#include "tests/hostcode/objdump.h"
#include "tests/pmx1/pmx1_fixture.h"
#include "tests/pmx1/pmx1_programs.h"

namespace vesk {
namespace {

using namespace pmx1_asm;
using namespace pmx1_test;

// Each seed builds one program and runs it on three machines that differ only in how thread 0 is
// executed. The stepped machine is the reference: after every slice the other two must match its
// whole state block and its video RAM, so a divergence is caught in the slice where it first
// appears. The totals are summed over the 40 seeds because a single program need not reach an
// inline form.
TEST(Pmx1Differential, StepChainedAndTranslatedAgree) {
  uint64_t inline_total = 0, translated_blocks = 0, thread1_rounds = 0;
  for (uint32_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE(seed);
    Generator gen(seed);
    const std::vector<uint32_t> program = gen.program(60 + seed % 50);
    Machine ways[3] = {Machine(Way::step), Machine(Way::chained), Machine(Way::translated)};
    ASSERT_TRUE(ways[2].core->has_host_code);
    // Taken before a block has been compiled, so the buffer holds just the code emitted at set-up.
    // The size must have grown past this by the end of the seed.
    const uint32_t trampoline_end = ways[2].core->translator->size;
    // The jumps through register 30 of group 1 go to the start.
    for (Machine& m : ways) {
      set_up(m, program, seed);
      // A jump through a register lands four bytes past the value it holds, so code_base - 4
      // brings control to code_base.
      m.core->state.registers[0][30] = code_base - 4;
      start_thread1(m);
    }
    // Seeded from the program's own seed, so a failing slice can be repeated with the same
    // sequence of budgets.
    std::mt19937 budgets(seed * 7);
    // Stop messages go to stderr; they are collected here and attached to the expectations below,
    // where a thread that stopped would otherwise leave no reason.
    testing::internal::CaptureStderr();
    for (int slice = 0; slice < 60; slice++) {
      // One budget is drawn per slice and given to all three machines. Every third one is 1 to 12
      // instructions, which lets a slice end inside a block or among a branch's delay slots; the
      // others reach 900, which leaves room for long runs through linked blocks.
      const uint32_t budget = slice % 3 == 0 ? 1 + budgets() % 12 : 1 + budgets() % 900;
      for (Machine& m : ways) m.slice(budget);
      for (int w = 1; w < 3; w++) {
        // A byte compare of the whole block covers pending branches, countdowns, queues and
        // counters too, so each way must leave them exactly as stepping does, even when the slice
        // ends in mid-block.
        ASSERT_EQ(std::memcmp(&ways[0].core->state, &ways[w].core->state, sizeof(Pmx1Core::State)), 0)
            << "way " << w << " slice " << slice << " pc " << std::hex << ways[0].core->state.pc[0] << " / "
            << ways[w].core->state.pc[0];
        ASSERT_TRUE(ways[0].vram == ways[w].vram) << "way " << w << " slice " << slice;
      }
    }
    const std::string messages = testing::internal::GetCapturedStderr();
    inline_total += ways[2].core->inline_executed;
    // A host_code of 0 means the block has no translation; other values are offsets into the
    // translator's buffer.
    for (const Pmx1Block& b : ways[2].core->blocks) translated_blocks += b.host_code != 0;
    EXPECT_GT(ways[0].core->state.executed, 1000u) << messages;
    // Three machines that all stopped early would still agree with each other, so agreement alone
    // proves little: the executed count and these two checks show that the programs really ran.
    EXPECT_EQ(ways[0].core->state.stopped[0], 0u) << messages;  // valid programs run on
    EXPECT_EQ(ways[0].core->state.stopped[1], 0u) << messages;
    // The first index is the group less one, so this is register 20 of group 4, summed here as
    // thread 1's count of rounds.
    thread1_rounds += ways[0].core->state.registers[3][20];
    EXPECT_GT(ways[2].core->translator->size, trampoline_end);
  }
  // Translated code ran, and ran inline.
  EXPECT_GT(inline_total, 0u);
  EXPECT_GT(translated_blocks, 0u);
  // Thread 0's counter writes woke thread 1 between its blocks.
  EXPECT_GT(thread1_rounds, 1000u);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

using namespace pmx1_asm;
using namespace pmx1_test;

// Two blocks of six that jump to each other: A at code_base, B at T.
constexpr uint32_t T = 0x2000;
// The branch is the second word, at from + 4, and thread 0 lands at the branch's address + 16 + 4
// * offset, after its four delay slots. A jump from 0x1000 to 0x2000 needs (0x2000 - 0x1004 - 16)
// / 4 = 1019, and a block jumping to itself needs -5. The casts to signed keep backward distances
// negative through the division.
std::vector<uint32_t> jump_to(uint32_t from, uint32_t to, uint32_t first) {
  return {first, branch(0, (int32_t(to) - int32_t(from + 4) - 16) / 4), nop(), nop(), nop(), nop()};
}

TEST(Pmx1Translated, StoreIntoALinkedBlockTakesStubAAndRunsTheNewWord) {
  // The SH-4 rewrites B's first word, or its third (a delay slot of B's branch,
  // which then runs stepped), between slices.
  for (uint32_t index : {0u, 2u}) {
    SCOPED_TRACE(index);
    Machine m(Way::translated);
    ASSERT_TRUE(m.core->has_host_code);
    m.put(code_base, jump_to(code_base, T, alu_imm(add, 1, 1)));
    m.put(T, jump_to(T, code_base, alu_imm(add, 2, 1)));
    m.start(code_base);
    // Four blocks of six instructions make 24, so the slice ends exactly on a block boundary with
    // no branch pending.
    m.core->run_slice(24);  // A, B, A, B: both compiled, A linked to B
    ASSERT_EQ(m.core->state.pc[0], code_base);
    EXPECT_EQ(m.core->state.registers[0][2], 2u);
    // A is compiled before B has any code, so its jump to B has to be filled in later. An empty
    // list shows that this was done.
    EXPECT_TRUE(m.core->pending_links.empty());
    const uint32_t word = alu_imm(add, 3, 7);
    // The word is written straight into the vector, so no core method is told of the change. Only
    // the compare of the block's words with video RAM, made by the translated code as it runs, can
    // notice it.
    std::memcpy(m.vram.data() + T + 4 * index, &word, 4);
    const uint64_t runs = m.core->translated_runs;
    m.core->run_slice(12);
    // A ran from its code into B's, which left at the new word (a second run
    // begins after it), and the new word ran.
    EXPECT_EQ(m.core->translated_runs, runs + (index == 0 ? 2 : 1));
    EXPECT_EQ(m.core->state.registers[0][3], 7u);
    // With index 0 the new word replaces B's add to register 2, which stays at 2. With index 2
    // that add still runs and makes it 3, and the new word takes the place of a nop in the first
    // delay slot.
    EXPECT_EQ(m.core->state.registers[0][2], index == 0 ? 2u : 3u);
    EXPECT_EQ(m.core->state.registers[0][1], 3u);
    EXPECT_EQ(m.core->state.pc[0], code_base);
    EXPECT_EQ(m.core->state.countdown[0], 0u);
    // 24 instructions from the first slice and 12 from the second: leaving translated code at the
    // changed word must neither lose an instruction nor count one twice.
    EXPECT_EQ(m.core->state.executed, 36u);
    if (index == 0) {
      EXPECT_EQ(m.core->blocks.back().address, T);
    }
  }
}

// Here the jump's target is the very block being compiled, so the link must be made to code that
// is only just being emitted. The 600 instructions are 100 passes of six, each adding 1 to
// register 1.
TEST(Pmx1Translated, BlockLoopingToItselfIsLinkedToItself) {
  Machine m(Way::translated);
  m.put(code_base, jump_to(code_base, code_base, alu_imm(add, 1, 1)));
  m.start(code_base);
  m.core->run_slice(600);
  EXPECT_EQ(m.core->state.registers[0][1], 100u);
  EXPECT_EQ(m.core->translated_runs, 1u);  // entered once, the rest by its own jump
  EXPECT_TRUE(m.core->pending_links.empty());
  EXPECT_EQ(m.core->state.executed, 600u);
}

// A runs first and is compiled right behind the trampoline. The buffer is then made to look nearly
// full, so compiling B must flush it: B takes A's old place, and A loses its translation.
TEST(Pmx1Translated, BufferWithLessThan32KbFreeIsFlushedBeforeACompile) {
  Machine m(Way::translated);
  Pmx1Translator& t = *m.core->translator;
  const uint32_t trampoline_end = t.size;
  m.put(code_base, jump_to(code_base, T, alu_imm(add, 1, 1)));
  m.put(T, jump_to(T, code_base, alu_imm(add, 2, 1)));
  m.start(code_base);
  m.core->run_slice(6);
  // The index is keyed by the word address and holds the block's position plus one, hence the a -
  // 1 below. 0x1000 uses slot 0x400 and 0x2000 slot 0x800, so the two blocks do not displace each
  // other.
  const uint32_t a = m.core->block_index[(code_base >> 2) & 0xFFFF];
  EXPECT_EQ(m.core->blocks[a - 1].host_code, trampoline_end);
  // Leaves 0x7FFF bytes free, one short of 32 KB, so this is the fullest-looking edge of the flush
  // condition: the smallest shortage that must trigger it.
  t.size = t.capacity - 0x7FFF;
  m.core->run_slice(6);  // B compiled behind the trampoline again, A forgotten
  const uint32_t b = m.core->block_index[(T >> 2) & 0xFFFF];
  EXPECT_EQ(m.core->blocks[b - 1].host_code, trampoline_end);
  // The flush keeps A's entry in the list, so the position taken earlier still works, but clears
  // its host code. A stale offset would now point into B's code.
  EXPECT_EQ(m.core->blocks[a - 1].host_code, 0u);
  // The used size starts again from the trampoline, so it holds just that and B's code instead of
  // the forged value.
  EXPECT_LT(t.size, 0x1000u);
  EXPECT_EQ(m.core->state.registers[0][2], 1u);
}

TEST(Pmx1Translated, NoBufferLeavesTranslationOff) {
  std::vector<unsigned char> vram(vram_small);
  Pmx1Core core(vram, [](unsigned, unsigned) {});
  // With a null buffer the core must go on without host code. The flush below must also be
  // harmless in that state, and the program must still run.
  core.enable_translation(nullptr, 0);
  EXPECT_FALSE(core.has_host_code);
  core.flush_translations();
  std::vector<uint32_t> program = jump_to(code_base, code_base, alu_imm(add, 1, 1));
  std::memcpy(vram.data() + code_base, program.data(), 4 * program.size());
  // Thread 0 is started by hand, with its pc set, its stop cleared and bit 2 of implicit register
  // 0x169 set. The 60 instructions then make ten passes of the six-word loop.
  core.state.pc[0] = code_base;
  core.state.stopped[0] = 0;
  core.state.implicit[0x169] |= 4;
  core.run_slice(60);
  EXPECT_EQ(core.state.registers[0][1], 10u);
  EXPECT_EQ(core.translated_runs, 0u);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

using namespace pmx1_asm;
using namespace pmx1_test;

// The host code of a one-instruction block between its word compare and the
// block's count, jump targets left out.
std::string inline_code(Machine& m, uint32_t word) {
  m.put(code_base, {word, 0x70000000});  // the second word ends the block
  m.start(code_base);
  // Every flag is set before the run, so the state the block starts from does not depend on the
  // case before it.
  m.core->state.flags[0] = 0xF;
  m.core->run_slice(1);
  const Pmx1Block& b = m.core->blocks.back();
  const Pmx1Translator& t = *m.core->translator;
  // The newest block's code is the last in the buffer, so it runs from its own offset to the used
  // size.
  std::vector<uint8_t> bytes(t.code + b.host_code, t.code + t.size);
  std::string text = test::objdump_x86_64({bytes})[0];
  // Jump targets are buffer positions: drop them.
  std::string out;
  // Turns "jne 0x45; mov" into "jne; mov". Only a mnemonic starting with j and followed by a 0x
  // operand is cut; the index is set just before the semicolon so that the loop copies the
  // separator next.
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == 'j' && i + 1 < text.size()) {
      const size_t space = text.find(' ', i);
      const size_t semicolon = text.find(';', i);
      if (space != std::string::npos && space < semicolon && text.compare(space + 1, 2, "0x") == 0) {
        out += text.substr(i, space - i);
        i = (semicolon == std::string::npos ? text.size() : semicolon) - 1;
        continue;
      }
    }
    out += text[i];
  }
  // The first jne belongs to the word compare and the add to r12d is the block's count. When
  // nothing lies between them, as for a nop, the end falls two characters before the start, and
  // the whole text is returned instead.
  const size_t from = out.find("jne; ") + 5, to = out.find("; add r12d,0x1");
  return from < to && to != std::string::npos ? out.substr(from, to - from) : out;
}

// A core field as objdump shows it.
std::string at(int32_t displacement) {
  char text[32];
  std::snprintf(text, sizeof text, "[rbx+0x%x]", unsigned(displacement));
  return text;
}
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}
// The maps' addresses are embedded in the code as 64-bit immediates and differ from run to run, so
// the expected text has to be built from the live pointers.
std::string hex64(const void* p) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

TEST(Pmx1Translated, EachInlineFormDisassemblesToItsCode) {
  Machine m(Way::translated);
  const Pmx1Translator& t = *m.core->translator;
  // Groups lie one after another as 32 registers of four bytes: register 2 of group 2 is 4 * 34 =
  // 0x88 past the first. Offsets come from the translator, so the expected text follows the layout
  // of the core.
  const auto r = [&](unsigned g, unsigned i) { return "DWORD PTR " + at(t.registers_at + int32_t(4 * (32 * (g - 1) + i))); };
  const std::string flags = "DWORD PTR " + at(t.flags_at);
  // The mask has one bit for each of the 16 flag values, and bt picks the bit numbered by the
  // current flags. For z the mask is 0xF0F0: bits 4 to 7 and 12 to 15, the values in which Z (4)
  // is set. A clear bit makes jae skip the instruction.
  const auto cond = [&](uint32_t mask) { return "mov eax," + flags + "; mov ecx," + hex(mask) + "; bt ecx,eax; jae; "; };
  const std::string nzf = "test eax,eax; sets r8b; sete r9b; movzx r8d,r8b; movzx r9d,r9b; ";
  const std::string nzcv = "lea edx,[rdx+r9*4]; lea edx,[rdx+r8*8]; mov " + flags + ",edx";
  // Carry and overflow are captured first, because the test in the N and Z part overwrites the
  // host's flags. An add takes C from setb; a subtraction takes it from setae, since C here means
  // no borrow. The result is packed as N 8, Z 4, C 2, V 1.
  const auto arith = [&](const char* carry) {
    return std::string(carry) + " dl; seto cl; " + nzf + "movzx edx,dl; movzx ecx,cl; lea edx,[rcx+rdx*2]; " + nzcv;
  };
  const std::string logic = nzf + "mov edx," + flags + "; and edx,0x3; " + nzcv;
  const std::string shift = nzf + "xor edx,edx; " + nzcv;
  // The address's top six bits must equal the window's, and the address must be word aligned;
  // otherwise the code jumps away before touching memory. The full address is kept in r11d for the
  // forms that write it back, while ecx is cut to a 26-bit offset.
  const auto check = [&](unsigned n, const std::string& offset) {
    return "mov ecx," + r(3, n) + offset + "; mov r11d,ecx; mov eax,ecx; shr eax,0x1a; mov r8d,DWORD PTR " +
           at(t.window_at) + "; and r8d,0x3f; cmp eax,r8d; jne; test ecx,0x3; jne; and ecx,0x3ffffff; ";
  };
  // An inline store goes ahead only if its 4 KB page is already marked in one map and its 64-byte
  // line is unmarked in the other. For offset 0x5004 these are entries 5 and 0x140. The second
  // test keeps stores into translated code off the inline path.
  const auto marks = [&] {
    return "mov eax,ecx; shr eax,0xc; movabs r9," + hex64(t.dirty_map) + "; cmp BYTE PTR [r9+rax*1],0x0; je; "
           "mov eax,ecx; shr eax,0x6; movabs r9," + hex64(t.code_marks) + "; cmp BYTE PTR [r9+rax*1],0x0; jne; ";
  };
  const std::string count = "DWORD PTR " + at(t.queue_count_at), head = "DWORD PTR " + at(t.queue_head_at);
  // A queue is a ring of 16 entries of eight bytes. A push writes at (head + count) & 15, so with
  // head 14 and count 3 the slot is 1.
  const std::string slot = "[rbx+rax*8+" + hex(uint32_t(t.queue_at)) + "]";
  struct Case {
    uint32_t word;
    std::string code;
  };
  // The limits 0xFFFFC and 0xFFFF8 are the last offsets at which a word and an eight-byte queue
  // entry fit in 1 MB. The branch sits at 0x1000, so its target is 0x1000 + 16 + 3 * 4 = 0x101C.
  // The move from group 6 takes its queue entry before testing the condition, so a failing
  // condition still consumes it.
  const Case cases[] = {
      {nop(), ""},
      {alu_imm(add, 1, 5, 1), "mov eax," + r(1, 1) + "; add eax,0x5; " + arith("setb") + "; mov " + r(1, 1) + ",eax"},
      {load_imm(2, 9), "mov " + r(1, 2) + ",0x9"},
      {alu_reg(shl, 1, 2, 3, 1), "mov eax," + r(1, 2) + "; mov ecx," + r(1, 3) + "; cmp ecx,0x1f; ja; shl eax,cl; " +
                                     shift + "; mov " + r(1, 1) + ",eax"},
      {alu_reg(or_, 1, 2, 3, 1, 1), "mov eax," + r(2, 2) + "; mov ecx," + r(2, 3) + "; or eax,ecx; " + logic + "; mov " +
                                        r(2, 1) + ",eax"},
      {move_reg(1, 2), "mov eax," + r(1, 2) + "; mov " + r(1, 1) + ",eax"},
      {alu_any(sub, 2, 1, 2, 7), "mov eax," + r(1, 2) + "; sub eax,0x7; mov " + r(2, 1) + ",eax"},
      {alu_any(add, 6, 0, 2, 8), "mov eax," + r(1, 2) + "; add eax,0x8; cmp " + count + ",0x10; jae; mov ecx,eax; " +
                                     "mov eax,ecx; shr eax,0x1a; mov r8d,DWORD PTR " + at(t.window_at) +
                                     "; and r8d,0x3f; cmp eax,r8d; jne; test ecx,0x3; jne; and ecx,0x3ffffff; "
                                     "cmp ecx,0xffff8; ja; mov eax," + head + "; add eax," + count +
                                     "; and eax,0xf; mov r8,QWORD PTR [r13+rcx*1+0x0]; mov QWORD PTR " + slot +
                                     ",r8; add " + count + ",0x1"},
      {cond_alu_imm(add, z, 2, 1, 2, 5), cond(0xF0F0) + "mov eax," + r(1, 2) + "; add eax,0x29; mov " + r(2, 1) + ",eax"},
      {cond_alu_reg(xor_, nz, 1, 1, 2, 3), cond(0x0F0F) + "mov eax," + r(1, 2) + "; mov ecx," + r(1, 3) +
                                               "; xor eax,ecx; mov " + r(1, 1) + ",eax"},
      {cond_shift(shr, gt, 3, 1, 2, 4), cond(0x0A05) + "mov eax," + r(1, 2) + "; shr eax,0x4; mov " + r(3, 1) + ",eax"},
      {cmp_imm(1, 5), "mov eax," + r(1, 1) + "; sub eax,0x5; " + arith("setae")},
      {cmp_reg(1, 2, true), "mov eax," + r(1, 1) + "; mov ecx," + r(1, 2) + "; and eax,ecx; " + logic},
      {cond_cmp(ge, 1, 9), cond(0xAA55) + "mov eax," + r(1, 1) + "; sub eax,0x9; " + arith("setae")},
      {branch(lt, 3), cond(0x55AA) + "cmp DWORD PTR " + at(t.countdown_at) + ",0x0; jne; mov DWORD PTR " +
                          at(t.countdown_at) + ",0x4; mov DWORD PTR " + at(t.pending_pc_at) + ",0x101c"},
      {move(hi, 6, 0, 1, 4), "cmp " + count + ",0x0; je; mov edx," + head + "; mov r8d,DWORD PTR [rbx+rdx*8+" +
                                 hex(uint32_t(t.queue_at)) + "]; add edx,0x1; and edx,0xf; mov " + head +
                                 ",edx; sub " + count + ",0x1; " + cond(0x0C0C) + "mov " + r(1, 4) + ",r8d"},
      {move(z, 1, 2, 3, 4), cond(0xF0F0) + "mov eax," + r(1, 2) + "; mov " + r(3, 4) + ",eax"},
      {move(0, 1, 2, 0, 4), check(4, "") + "cmp ecx,0xffffc; ja; " + marks() + "mov edx," + r(1, 2) +
                                "; mov DWORD PTR [r13+rcx*1+0x0],edx"},
      {exchange(0, 1, 2, 3, 4), "mov eax," + r(1, 2) + "; mov ecx," + r(3, 4) + "; mov " + r(1, 2) + ",ecx; mov " +
                                    r(3, 4) + ",eax"},
      {implicit(z, 1, 2), cond(0xF0F0) + "mov eax," + r(1, 2) +
                              "; mov ecx,eax; shr ecx,0x10; and ecx,0x3ff; mov edx,eax; shr edx,0x1e; cmp edx,0x1; je; "
                              "test eax,0xfc000000; jne; and eax,0xffff0000; or eax,DWORD PTR [rbx+rcx*4+" +
                              hex(uint32_t(t.implicit_at)) + "]; mov DWORD PTR " + at(t.readback_at) +
                              ",eax; jmp; cmp BYTE PTR [rbx+rcx*1+" + hex(uint32_t(t.plain_marks_at)) +
                              "],0x0; je; and eax,0xffff; mov DWORD PTR [rbx+rcx*4+" + hex(uint32_t(t.implicit_at)) +
                              "],eax"},
      {load_store(0xB6, 1, 1, 2, 3), check(2, "; add ecx,0xc") + "cmp ecx,0xffffc; ja; " + marks() + "mov " + r(3, 2) +
                                         ",r11d; mov edx," + r(1, 1) + "; mov DWORD PTR [r13+rcx*1+0x0],edx"},
      {load_store(0xC2, 1, 1, 17, 3),
       "cmp " + count + ",0x10; jae; " + "mov ecx," + r(4, 1) + "; add ecx,0xc; mov r11d,ecx; mov eax,ecx; shr eax,0x1a; "
       "mov r8d,DWORD PTR " + at(t.window_at) + "; and r8d,0x3f; cmp eax,r8d; jne; test ecx,0x3; jne; "
       "and ecx,0x3ffffff; cmp ecx,0xffff8; ja; mov eax," + head + "; add eax," + count +
       "; and eax,0xf; mov r8,QWORD PTR [r13+rcx*1+0x0]; mov QWORD PTR " + slot + ",r8; mov eax," + head +
       "; mov r8d,DWORD PTR " + slot + "; add eax,0x1; and eax,0xf; mov " + head + ",eax; mov " + r(1, 1) + ",r8d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    const std::string code = inline_code(m, c.word);
    // An empty expectation compares the text with itself; the check that no code was emitted is
    // the one below, where the compare's jne must be followed directly by the count.
    EXPECT_EQ(code, c.code.empty() ? code : c.code);
    if (c.code.empty()) {
      EXPECT_NE(code.find("jne; add r12d,0x1"), std::string::npos) << code;
    }
  }
}

}  // namespace
}  // namespace vesk
