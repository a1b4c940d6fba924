// The typed verbs against binutils' objdump: each call, the text objdump reads
// back from what it emitted, and (where the form is a choice: disp8 or disp32,
// imm8 or imm32, rel8 or rel32, SIB or not) the bytes of the manual's form.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostcode/host_code.h"
#include "hostcode/objdump.h"

namespace vesk {
namespace {

using namespace x64;

// Room for the longest sequence a single test emits; each row starts over at the front.
constexpr uint32_t kScratch = 64 * 1024;
constexpr uint8_t kFill = 0xCC;

// One head over a buffer anywhere, its bytes filled before each use.
struct Scratch {
  // One mapping serves a whole test, at whatever address the system picks.
  HostCode head{map_code(nullptr, kScratch), kScratch};
  // Hands out the same head each time, rewound to position 0. References from earlier calls stay
  // valid but see the new contents, so bytes() has to be taken before the next fresh().
  HostCode& fresh() {
    // Refilling the whole buffer keeps an earlier row's bytes from standing in for ones an encoder
    // forgot to write.
    memset(head.code, kFill, kScratch);
    head.size = 0;
    return head;
  }
  // An independent copy, so chunks can be collected while the buffer is reused.
  std::vector<uint8_t> bytes(uint32_t from = 0) const {
    return std::vector<uint8_t>(head.code + from, head.code + head.size);
  }
};

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    char b[4];
    snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
    out += b;
  }
  return out;
}

struct Row {
  const char* name;
  // Emits one instruction or a short sequence; a sequence reads back joined by "; ".
  std::function<void(HostCode&)> emit;
  const char* text;
  const char* bytes;  // null: only the text is expected
};

// Emits each row at position 0, compares its bytes at once where given, then disassembles the
// collected chunks in one objdump run. Rows and chunks share an index, so a text mismatch can be
// reported with the row's name and its bytes.
void check(const std::vector<Row>& rows) {
  Scratch s;
  // This ends only the helper; a test calling check() would carry on after it.
  ASSERT_NE(s.head.code, nullptr);
  std::vector<std::vector<uint8_t>> chunks;
  for (const Row& row : rows) {
    // Starting at 0 matters for the rip-relative and call rows, whose printed targets are
    // positions in the buffer.
    row.emit(s.fresh());
    chunks.push_back(s.bytes());
    if (row.bytes) {
      EXPECT_EQ(hex(chunks.back()), row.bytes) << row.name;
    }
  }
  std::vector<std::string> texts = test::objdump_x86_64(chunks);
  for (size_t i = 0; i < rows.size(); i++)
    EXPECT_EQ(texts[i], rows[i].text) << rows[i].name << ": " << hex(chunks[i]);
}

// The address form follows from base and displacement. Zero is left out, -128 to 127 takes one
// byte and anything else four: [rbx-0x80] is "8b 43 80", [rbx+0x80] is "8b 83 80 00 00 00". wide()
// forces four bytes even for 0. rbp and r13 cannot drop the displacement, because that ModRM
// pattern means rip-relative or a bare address, so they carry a zero byte. rsp and r12 as base
// need a SIB byte, because their low bits 100 in ModRM announce one. An index without a base
// always carries four displacement bytes.
TEST(HostCodeVerbs, MovesAndAddressing) {
  // mem_at names a buffer position, and the displacement counts from the end of the whole
  // instruction. Six bytes of mov give 0x40 - 6 = 0x3a; the cmp has an immediate byte after the
  // field, so it stores 0x40 - 7 = 0x39. In "rip behind" the add ends at 9, giving -9. A 64-bit
  // constant takes the shortest form: up to 2^32-1 a 32-bit mov, which clears the upper half and
  // reads back as eax; then a sign-extended imm32; else movabs. emit_movabs keeps its eight bytes
  // even for 5.
  check({
      {"mov r32", [](HostCode& h) { h.emit_mov(eax, ecx); }, "mov eax,ecx", "89 c8"},
      {"mov r32 high", [](HostCode& h) { h.emit_mov(r8d, r15d); }, "mov r8d,r15d", "45 89 f8"},
      {"mov r64", [](HostCode& h) { h.emit_mov(rdi, rbx); }, "mov rdi,rbx", "48 89 df"},
      {"mov r64 high", [](HostCode& h) { h.emit_mov(r13, rax); }, "mov r13,rax", "49 89 c5"},
      {"mov r16", [](HostCode& h) { h.emit_mov(ax, r9w); }, "mov ax,r9w", "66 44 89 c8"},
      {"mov sil", [](HostCode& h) { h.emit_mov(sil, dl); }, "mov sil,dl", "40 88 d6"},
      {"mov r8b", [](HostCode& h) { h.emit_mov(r10b, al); }, "mov r10b,al", "41 88 c2"},
      {"load disp8", [](HostCode& h) { h.emit_mov(eax, dword_ptr(rbx, 0x10)); },
       "mov eax,DWORD PTR [rbx+0x10]", "8b 43 10"},
      {"load disp8 -128", [](HostCode& h) { h.emit_mov(eax, dword_ptr(rbx, -128)); },
       "mov eax,DWORD PTR [rbx-0x80]", "8b 43 80"},
      {"load disp32 128", [](HostCode& h) { h.emit_mov(eax, dword_ptr(rbx, 128)); },
       "mov eax,DWORD PTR [rbx+0x80]", "8b 83 80 00 00 00"},
      {"load no disp", [](HostCode& h) { h.emit_mov(eax, dword_ptr(rbx)); }, "mov eax,DWORD PTR [rbx]", "8b 03"},
      {"load wide", [](HostCode& h) { h.emit_mov(eax, wide(dword_ptr(rbx, 8))); },
       "mov eax,DWORD PTR [rbx+0x8]", "8b 83 08 00 00 00"},
      {"load wide 0", [](HostCode& h) { h.emit_mov(eax, wide(mem(rbx))); },
       "mov eax,DWORD PTR [rbx+0x0]", "8b 83 00 00 00 00"},
      {"base rbp", [](HostCode& h) { h.emit_mov(eax, dword_ptr(rbp)); },
       "mov eax,DWORD PTR [rbp+0x0]", "8b 45 00"},
      {"base r13", [](HostCode& h) { h.emit_mov(eax, dword_ptr(r13)); },
       "mov eax,DWORD PTR [r13+0x0]", "41 8b 45 00"},
      {"base rsp", [](HostCode& h) { h.emit_mov(eax, dword_ptr(rsp)); }, "mov eax,DWORD PTR [rsp]", "8b 04 24"},
      {"base r12 disp8", [](HostCode& h) { h.emit_mov(eax, dword_ptr(r12, 8)); },
       "mov eax,DWORD PTR [r12+0x8]", "41 8b 44 24 08"},
      {"base rsp disp32", [](HostCode& h) { h.emit_mov(rcx, qword_ptr(rsp, 0x200)); },
       "mov rcx,QWORD PTR [rsp+0x200]", "48 8b 8c 24 00 02 00 00"},
      {"index x1", [](HostCode& h) { h.emit_mov(eax, dword_ptr(rdx, rax)); },
       "mov eax,DWORD PTR [rdx+rax*1]", "8b 04 02"},
      {"index x2", [](HostCode& h) { h.emit_mov(ecx, dword_ptr(rax, rbx, 2, -8)); },
       "mov ecx,DWORD PTR [rax+rbx*2-0x8]", "8b 4c 58 f8"},
      {"index x4 high", [](HostCode& h) { h.emit_mov(eax, dword_ptr(r8, r13, 4)); },
       "mov eax,DWORD PTR [r8+r13*4]", "43 8b 04 a8"},
      {"index x8 disp32", [](HostCode& h) { h.emit_mov(rdx, qword_ptr(r14, rcx, 8, 0x100)); },
       "mov rdx,QWORD PTR [r14+rcx*8+0x100]", "49 8b 94 ce 00 01 00 00"},
      {"index r12, base rbp", [](HostCode& h) { h.emit_mov(eax, dword_ptr(rbp, r12)); },
       "mov eax,DWORD PTR [rbp+r12*1+0x0]", "42 8b 44 25 00"},
      {"index only", [](HostCode& h) { h.emit_mov(eax, dword_ptr(mem_index(rcx, 8, 0x1000))); },
       "mov eax,DWORD PTR [rcx*8+0x1000]", "8b 04 cd 00 10 00 00"},
      {"rip", [](HostCode& h) { h.emit_mov(ecx, dword_ptr(mem_at(0x40))); },
       "mov ecx,DWORD PTR [rip+0x3a] # 0x40", "8b 0d 3a 00 00 00"},
      {"rip behind", [](HostCode& h) { h.emit_mov(eax, ecx); h.emit_add(r9d, dword_ptr(mem_at(0))); },
       "mov eax,ecx; add r9d,DWORD PTR [rip+0xfffffffffffffff7] # 0x0", "89 c8 44 03 0d f7 ff ff ff"},
      {"rip with imm", [](HostCode& h) { h.emit_cmp(dword_ptr(mem_at(0x40)), 5); },
       "cmp DWORD PTR [rip+0x39],0x5 # 0x40", "83 3d 39 00 00 00 05"},
      {"store r9d", [](HostCode& h) { h.emit_mov(dword_ptr(rbp, -0x80), r9d); },
       "mov DWORD PTR [rbp-0x80],r9d", "44 89 4d 80"},
      {"store byte", [](HostCode& h) { h.emit_mov(byte_ptr(rdx, rax), cl); },
       "mov BYTE PTR [rdx+rax*1],cl", "88 0c 02"},
      {"store sil", [](HostCode& h) { h.emit_mov(byte_ptr(rdx), sil); }, "mov BYTE PTR [rdx],sil", "40 88 32"},
      {"store word", [](HostCode& h) { h.emit_mov(word_ptr(rdx, rax), cx); },
       "mov WORD PTR [rdx+rax*1],cx", "66 89 0c 02"},
      {"store qword", [](HostCode& h) { h.emit_mov(qword_ptr(rbx, 8), rdx); },
       "mov QWORD PTR [rbx+0x8],rdx", "48 89 53 08"},
      {"mov imm32", [](HostCode& h) { h.emit_mov(eax, 0x12345678); }, "mov eax,0x12345678", "b8 78 56 34 12"},
      {"mov imm r9d", [](HostCode& h) { h.emit_mov(r9d, 1); }, "mov r9d,0x1", "41 b9 01 00 00 00"},
      {"mov imm dil", [](HostCode& h) { h.emit_mov(dil, 7); }, "mov dil,0x7", "40 b7 07"},
      {"mov imm r10w", [](HostCode& h) { h.emit_mov(r10w, 0x1234); }, "mov r10w,0x1234", "66 41 ba 34 12"},
      {"mov r64 small", [](HostCode& h) { h.emit_mov(rax, 5); }, "mov eax,0x5", "b8 05 00 00 00"},
      {"mov r64 2^32-1", [](HostCode& h) { h.emit_mov(r11, 0xFFFFFFFFu); }, "mov r11d,0xffffffff",
       "41 bb ff ff ff ff"},
      {"mov r64 negative", [](HostCode& h) { h.emit_mov(rax, ~uint64_t{0}); }, "mov rax,0xffffffffffffffff",
       "48 c7 c0 ff ff ff ff"},
      {"mov r64 large", [](HostCode& h) { h.emit_mov(rdx, 0x123456789); }, "movabs rdx,0x123456789",
       "48 ba 89 67 45 23 01 00 00 00"},
      {"movabs", [](HostCode& h) { h.emit_movabs(rsi, 5); }, "movabs rsi,0x5", "48 be 05 00 00 00 00 00 00 00"},
      {"movabs r8", [](HostCode& h) { h.emit_movabs(r8, 0x1122334455667788); }, "movabs r8,0x1122334455667788",
       "49 b8 88 77 66 55 44 33 22 11"},
      {"mov mem imm32", [](HostCode& h) { h.emit_mov(dword_ptr(rbx, 0x20), 7); },
       "mov DWORD PTR [rbx+0x20],0x7", "c7 43 20 07 00 00 00"},
      {"mov mem imm8", [](HostCode& h) { h.emit_mov(byte_ptr(rbx, 0x10), 1); }, "mov BYTE PTR [rbx+0x10],0x1",
       "c6 43 10 01"},
      {"mov mem imm16", [](HostCode& h) { h.emit_mov(word_ptr(rax), 0x1234); }, "mov WORD PTR [rax],0x1234",
       "66 c7 00 34 12"},
      {"mov mem qword", [](HostCode& h) { h.emit_mov(qword_ptr(rsp, 8), ~uint64_t{0}); },
       "mov QWORD PTR [rsp+0x8],0xffffffffffffffff", "48 c7 44 24 08 ff ff ff ff"},
      {"movzx al", [](HostCode& h) { h.emit_movzx(eax, al); }, "movzx eax,al", "0f b6 c0"},
      {"movzx dil", [](HostCode& h) { h.emit_movzx(r9d, dil); }, "movzx r9d,dil", "44 0f b6 cf"},
      {"movzx ax", [](HostCode& h) { h.emit_movzx(eax, ax); }, "movzx eax,ax", "0f b7 c0"},
      {"movzx word mem", [](HostCode& h) { h.emit_movzx(ecx, word_ptr(rdx, 0x10)); },
       "movzx ecx,WORD PTR [rdx+0x10]", "0f b7 4a 10"},
      {"movzx r64", [](HostCode& h) { h.emit_movzx(rax, byte_ptr(rbx, 1)); }, "movzx rax,BYTE PTR [rbx+0x1]",
       "48 0f b6 43 01"},
      {"movsx byte mem", [](HostCode& h) { h.emit_movsx(eax, byte_ptr(rdx, rax)); },
       "movsx eax,BYTE PTR [rdx+rax*1]", "0f be 04 02"},
      {"movsx word high", [](HostCode& h) { h.emit_movsx(r10d, word_ptr(rdx, r11)); },
       "movsx r10d,WORD PTR [rdx+r11*1]", "46 0f bf 14 1a"},
      {"movsx cl", [](HostCode& h) { h.emit_movsx(eax, cl); }, "movsx eax,cl", "0f be c1"},
      {"movsxd", [](HostCode& h) { h.emit_movsxd(rax, ecx); }, "movsxd rax,ecx", "48 63 c1"},
      {"lea r32", [](HostCode& h) { h.emit_lea(ecx, mem(r8, 0x10)); }, "lea ecx,[r8+0x10]", "41 8d 48 10"},
      {"lea r64 index", [](HostCode& h) { h.emit_lea(rdx, mem(rdx, rax, 1, -8)); }, "lea rdx,[rdx+rax*1-0x8]",
       "48 8d 54 02 f8"},
      {"lea r12 base", [](HostCode& h) { h.emit_lea(eax, mem(r12, 4)); }, "lea eax,[r12+0x4]", "41 8d 44 24 04"},
  });
}

// An immediate that fits a signed byte uses opcode 83, even for eax: add eax,127 is three bytes.
// Beyond that, eax, rax and ax have a form without ModRM, so 128 gives "05 80 00 00 00", while ecx
// with -129 needs "81 e9". For 64-bit operands the four bytes are sign-extended, so -4096 is
// stored as "00 f0 ff ff". With a 16-bit operand the immediate shrinks to two bytes: "66 05 00
// 10".
TEST(HostCodeVerbs, GroupOneAndTest) {
  // Imm32 switches these shortcuts off: add eax,Imm32{1} is "81 c0 01 00 00 00", a field of fixed
  // width whatever the value. Together with wide() the sub takes ten bytes, two of opcode and
  // ModRM, four of displacement, four of immediate. test has no sign-extended byte form, so test
  // ecx,1 still carries four bytes. Between two registers the destination sits in ModRM's rm slot,
  // as in "01 c8"; a load from memory uses the opposite direction, as in "1b 45 04".
  check({
      {"add", [](HostCode& h) { h.emit_add(eax, ecx); }, "add eax,ecx", "01 c8"},
      {"or high", [](HostCode& h) { h.emit_or(r8d, edx); }, "or r8d,edx", "41 09 d0"},
      {"adc", [](HostCode& h) { h.emit_adc(ecx, r12d); }, "adc ecx,r12d", "44 11 e1"},
      {"sbb load", [](HostCode& h) { h.emit_sbb(eax, dword_ptr(rbp, 4)); }, "sbb eax,DWORD PTR [rbp+0x4]",
       "1b 45 04"},
      {"and store", [](HostCode& h) { h.emit_and(dword_ptr(rbx, 8), r9d); }, "and DWORD PTR [rbx+0x8],r9d",
       "44 21 4b 08"},
      {"sub r64", [](HostCode& h) { h.emit_sub(rdx, rax); }, "sub rdx,rax", "48 29 c2"},
      {"xor self", [](HostCode& h) { h.emit_xor(r15d, r15d); }, "xor r15d,r15d", "45 31 ff"},
      {"cmp mem reg", [](HostCode& h) { h.emit_cmp(dword_ptr(rdx, 4), esi); }, "cmp DWORD PTR [rdx+0x4],esi",
       "39 72 04"},
      {"add r64 high", [](HostCode& h) { h.emit_add(rcx, r14); }, "add rcx,r14", "4c 01 f1"},
      {"add qword mem", [](HostCode& h) { h.emit_add(qword_ptr(rbx, 0x10), r15); },
       "add QWORD PTR [rbx+0x10],r15", "4c 01 7b 10"},
      {"cmp bytes", [](HostCode& h) { h.emit_cmp(cl, dil); }, "cmp cl,dil", "40 38 f9"},
      {"cmp byte load", [](HostCode& h) { h.emit_cmp(r9b, byte_ptr(rax)); }, "cmp r9b,BYTE PTR [rax]", "44 3a 08"},
      {"imm 127", [](HostCode& h) { h.emit_add(eax, 127); }, "add eax,0x7f", "83 c0 7f"},
      {"imm 128 eax", [](HostCode& h) { h.emit_add(eax, 128); }, "add eax,0x80", "05 80 00 00 00"},
      {"imm -128", [](HostCode& h) { h.emit_sub(ecx, -128); }, "sub ecx,0xffffff80", "83 e9 80"},
      {"imm -129", [](HostCode& h) { h.emit_sub(ecx, -129); }, "sub ecx,0xffffff7f", "81 e9 7f ff ff ff"},
      {"imm high", [](HostCode& h) { h.emit_and(r14d, 0xFFF); }, "and r14d,0xfff", "41 81 e6 ff 0f 00 00"},
      {"imm8 r64", [](HostCode& h) { h.emit_cmp(rax, 1); }, "cmp rax,0x1", "48 83 f8 01"},
      {"imm32 r64", [](HostCode& h) { h.emit_and(rsi, -4096); }, "and rsi,0xfffffffffffff000",
       "48 81 e6 00 f0 ff ff"},
      {"imm32 rax", [](HostCode& h) { h.emit_add(rax, 0x1000); }, "add rax,0x1000", "48 05 00 10 00 00"},
      {"xor sign", [](HostCode& h) { h.emit_xor(eax, 0x80000000u); }, "xor eax,0x80000000", "35 00 00 00 80"},
      {"imm ax", [](HostCode& h) { h.emit_add(ax, 0x1000); }, "add ax,0x1000", "66 05 00 10"},
      {"imm8 word mem", [](HostCode& h) { h.emit_cmp(word_ptr(rcx, rax), 0); }, "cmp WORD PTR [rcx+rax*1],0x0",
       "66 83 3c 01 00"},
      {"imm byte mem", [](HostCode& h) { h.emit_cmp(byte_ptr(rbx, 0x30), 0); }, "cmp BYTE PTR [rbx+0x30],0x0",
       "80 7b 30 00"},
      {"imm32 dword mem", [](HostCode& h) { h.emit_cmp(dword_ptr(r13, 0x100), 0x12345); },
       "cmp DWORD PTR [r13+0x100],0x12345", "41 81 bd 00 01 00 00 45 23 01 00"},
      {"imm8 dword mem", [](HostCode& h) { h.emit_sub(dword_ptr(rbp, 8), 5); }, "sub DWORD PTR [rbp+0x8],0x5",
       "83 6d 08 05"},
      {"imm al", [](HostCode& h) { h.emit_or(al, 0x80); }, "or al,0x80", "0c 80"},
      {"imm dil", [](HostCode& h) { h.emit_and(dil, 1); }, "and dil,0x1", "40 80 e7 01"},
      {"Imm32 mem", [](HostCode& h) { h.emit_sub(wide(dword_ptr(rbx, 8)), Imm32{0}); },
       "sub DWORD PTR [rbx+0x8],0x0", "81 ab 08 00 00 00 00 00 00 00"},
      {"Imm32 eax", [](HostCode& h) { h.emit_add(eax, Imm32{1}); }, "add eax,0x1", "81 c0 01 00 00 00"},
      {"test", [](HostCode& h) { h.emit_test(eax, eax); }, "test eax,eax", "85 c0"},
      {"test r64", [](HostCode& h) { h.emit_test(rax, rax); }, "test rax,rax", "48 85 c0"},
      {"test mem", [](HostCode& h) { h.emit_test(dword_ptr(rbx, 4), r9d); }, "test DWORD PTR [rbx+0x4],r9d",
       "44 85 4b 04"},
      {"test al imm", [](HostCode& h) { h.emit_test(al, 7); }, "test al,0x7", "a8 07"},
      {"test r11b imm", [](HostCode& h) { h.emit_test(r11b, 7); }, "test r11b,0x7", "41 f6 c3 07"},
      {"test sil imm", [](HostCode& h) { h.emit_test(sil, 1); }, "test sil,0x1", "40 f6 c6 01"},
      {"test eax imm", [](HostCode& h) { h.emit_test(eax, 0x100); }, "test eax,0x100", "a9 00 01 00 00"},
      {"test ecx imm", [](HostCode& h) { h.emit_test(ecx, 1); }, "test ecx,0x1", "f7 c1 01 00 00 00"},
      {"test mem imm", [](HostCode& h) { h.emit_test(dword_ptr(rbp, -0x10), 0x80000000u); },
       "test DWORD PTR [rbp-0x10],0x80000000", "f7 45 f0 00 00 00 80"},
      {"test byte mem", [](HostCode& h) { h.emit_test(byte_ptr(rbx, 1), 1); }, "test BYTE PTR [rbx+0x1],0x1",
       "f6 43 01 01"},
  });
}

// A shift by 1 has its own opcode without an immediate (d1, or d0 for bytes), other constants use
// c1 with a count byte, and a count in cl uses d3. rorx is VEX-encoded, where the register
// extension bits are stored inverted: a source of r9d turns the second byte from e3 into c3. For
// imul the operand count picks the opcode: f7 with one, 0f af with two, and with a constant 6b or
// 69 depending on whether it fits a byte, so 24 is "18" and 1000 is "e8 03 00 00".
TEST(HostCodeVerbs, ShiftsMultipliesAndOneOperand) {
  // The typed emit_setcc writes one byte and nothing more: "sete al" is three bytes, whereas the
  // overload taking plain numbers adds a movzx to clear the rest of the register. push, pop and
  // jumps or calls through a register are 64-bit by nature, so they take a REX prefix only to
  // reach r8 to r15: "53" for rbx but "41 54" for r12. cqo is cdq with the 64-bit REX prefix in
  // front.
  check({
      {"shl 1", [](HostCode& h) { h.emit_shl(eax, 1); }, "shl eax,1", "d1 e0"},
      {"shr imm", [](HostCode& h) { h.emit_shr(ecx, 12); }, "shr ecx,0xc", "c1 e9 0c"},
      {"sar cl", [](HostCode& h) { h.emit_sar(r10d, cl); }, "sar r10d,cl", "41 d3 fa"},
      {"rol word", [](HostCode& h) { h.emit_rol(ax, 8); }, "rol ax,0x8", "66 c1 c0 08"},
      {"ror cl high", [](HostCode& h) { h.emit_ror(r8d, cl); }, "ror r8d,cl", "41 d3 c8"},
      {"rcl 1", [](HostCode& h) { h.emit_rcl(eax, 1); }, "rcl eax,1", "d1 d0"},
      {"rcr 1", [](HostCode& h) { h.emit_rcr(ecx, 1); }, "rcr ecx,1", "d1 d9"},
      {"shl r64", [](HostCode& h) { h.emit_shl(rdx, 3); }, "shl rdx,0x3", "48 c1 e2 03"},
      {"sar mem", [](HostCode& h) { h.emit_sar(dword_ptr(rbx, 4), 2); }, "sar DWORD PTR [rbx+0x4],0x2",
       "c1 7b 04 02"},
      {"shr byte", [](HostCode& h) { h.emit_shr(bpl, 1); }, "shr bpl,1", "40 d0 ed"},
      {"rorx", [](HostCode& h) { h.emit_rorx(ecx, eax, 12); }, "rorx ecx,eax,0xc", "c4 e3 7b f0 c8 0c"},
      {"rorx high", [](HostCode& h) { h.emit_rorx(ecx, r9d, 12); }, "rorx ecx,r9d,0xc", "c4 c3 7b f0 c9 0c"},
      {"not", [](HostCode& h) { h.emit_not(ecx); }, "not ecx", "f7 d1"},
      {"neg", [](HostCode& h) { h.emit_neg(eax); }, "neg eax", "f7 d8"},
      {"neg r64", [](HostCode& h) { h.emit_neg(r12); }, "neg r12", "49 f7 dc"},
      {"inc r64", [](HostCode& h) { h.emit_inc(r15); }, "inc r15", "49 ff c7"},
      {"dec mem", [](HostCode& h) { h.emit_dec(dword_ptr(rbx, 0x40)); }, "dec DWORD PTR [rbx+0x40]", "ff 4b 40"},
      {"inc qword mem", [](HostCode& h) { h.emit_inc(qword_ptr(rbx, 8)); }, "inc QWORD PTR [rbx+0x8]",
       "48 ff 43 08"},
      {"mul mem", [](HostCode& h) { h.emit_mul(dword_ptr(rbp, 4)); }, "mul DWORD PTR [rbp+0x4]", "f7 65 04"},
      {"imul one", [](HostCode& h) { h.emit_imul(ecx); }, "imul ecx", "f7 e9"},
      {"div high", [](HostCode& h) { h.emit_div(r8d); }, "div r8d", "41 f7 f0"},
      {"idiv r64", [](HostCode& h) { h.emit_idiv(rcx); }, "idiv rcx", "48 f7 f9"},
      {"imul two", [](HostCode& h) { h.emit_imul(eax, ecx); }, "imul eax,ecx", "0f af c1"},
      {"imul two mem", [](HostCode& h) { h.emit_imul(r9d, dword_ptr(rbp, 8)); },
       "imul r9d,DWORD PTR [rbp+0x8]", "44 0f af 4d 08"},
      {"imul imm8", [](HostCode& h) { h.emit_imul(eax, eax, 24); }, "imul eax,eax,0x18", "6b c0 18"},
      {"imul imm32", [](HostCode& h) { h.emit_imul(ecx, edx, 1000); }, "imul ecx,edx,0x3e8", "69 ca e8 03 00 00"},
      {"cdq", [](HostCode& h) { h.emit_cdq(); }, "cdq", "99"},
      {"cqo", [](HostCode& h) { h.emit_cqo(); }, "cqo", "48 99"},
      {"bt imm mem", [](HostCode& h) { h.emit_bt(dword_ptr(rbx, 0x10), 29); }, "bt DWORD PTR [rbx+0x10],0x1d",
       "0f ba 63 10 1d"},
      {"bt reg", [](HostCode& h) { h.emit_bt(ecx, eax); }, "bt ecx,eax", "0f a3 c1"},
      {"bt imm high", [](HostCode& h) { h.emit_bt(r9d, 0); }, "bt r9d,0x0", "41 0f ba e1 00"},
      {"cmc", [](HostCode& h) { h.emit_cmc(); }, "cmc", "f5"},
      {"sete", [](HostCode& h) { h.emit_setcc(Cond::e, al); }, "sete al", "0f 94 c0"},
      {"setg bpl", [](HostCode& h) { h.emit_setcc(Cond::g, bpl); }, "setg bpl", "40 0f 9f c5"},
      {"seta high", [](HostCode& h) { h.emit_setcc(Cond::a, r13b); }, "seta r13b", "41 0f 97 c5"},
      {"setne mem", [](HostCode& h) { h.emit_setcc(Cond::ne, byte_ptr(rbx, 8)); }, "setne BYTE PTR [rbx+0x8]",
       "0f 95 43 08"},
      {"cmove", [](HostCode& h) { h.emit_cmov(Cond::e, eax, ecx); }, "cmove eax,ecx", "0f 44 c1"},
      {"cmovl mem", [](HostCode& h) { h.emit_cmov(Cond::l, r9d, dword_ptr(rbp, 4)); },
       "cmovl r9d,DWORD PTR [rbp+0x4]", "44 0f 4c 4d 04"},
      {"cmovne r64", [](HostCode& h) { h.emit_cmov(Cond::ne, rax, rdx); }, "cmovne rax,rdx", "48 0f 45 c2"},
      {"push pop", [](HostCode& h) { h.emit_push(rbx); h.emit_push(r12); h.emit_pop(r15); h.emit_pop(rax); },
       "push rbx; push r12; pop r15; pop rax", "53 41 54 41 5f 58"},
      {"ret", [](HostCode& h) { h.emit_ret(); }, "ret", "c3"},
      {"jmp reg", [](HostCode& h) { h.emit_jmp(rax); h.emit_jmp(rsi); h.emit_jmp(r11); },
       "jmp rax; jmp rsi; jmp r11", "ff e0 ff e6 41 ff e3"},
      {"call reg", [](HostCode& h) { h.emit_call(rax); h.emit_call(r11); }, "call rax; call r11", "ff d0 41 ff d3"},
      {"call near", [](HostCode& h) { h.emit_call(h.code + 5 + 0x10); }, "call 0x15", "e8 10 00 00 00"},
  });
}

// The f3, f2 or 66 that selects the operation has to come before the REX prefix, as in "f3 44 0f
// 10 c9"; with REX first the processor would ignore it. A plain mem() without a width is enough
// here because the opcode fixes the operand size: objdump prints DWORD for movss and QWORD for
// movsd from the same kind of operand. Load and store differ in the opcode, 10 against 11, and a
// move between registers uses the load form.
TEST(HostCodeVerbs, ScalarFloatingPoint) {
  // Rows with nullptr have one sensible encoding, so the text is enough. An integer source of 64
  // bits shows as REX 48 in cvtsi2sd xmm1,rax; with r9d the prefix carries only the register
  // extension. In the fused multiply-add rows single and double precision differ by one VEX bit,
  // 71 against f1. The same byte holds the second operand inverted: xmm1 is stored as 1110.
  check({
      {"movss load", [](HostCode& h) { h.emit_movss(xmm0, dword_ptr(rbp, 0x10)); },
       "movss xmm0,DWORD PTR [rbp+0x10]", "f3 0f 10 45 10"},
      {"movss store", [](HostCode& h) { h.emit_movss(dword_ptr(rbp, 0x10), xmm0); },
       "movss DWORD PTR [rbp+0x10],xmm0", "f3 0f 11 45 10"},
      {"movss reg", [](HostCode& h) { h.emit_movss(xmm9, xmm1); }, "movss xmm9,xmm1", "f3 44 0f 10 c9"},
      {"movss index", [](HostCode& h) { h.emit_movss(xmm1, mem(r13, rax, 4)); },
       "movss xmm1,DWORD PTR [r13+rax*4+0x0]", "f3 41 0f 10 4c 85 00"},
      {"movsd load", [](HostCode& h) { h.emit_movsd(xmm2, mem(rbx, 0x100)); },
       "movsd xmm2,QWORD PTR [rbx+0x100]", "f2 0f 10 93 00 01 00 00"},
      {"movsd store", [](HostCode& h) { h.emit_movsd(mem(rsp), xmm15); }, "movsd QWORD PTR [rsp],xmm15",
       "f2 44 0f 11 3c 24"},
      {"movd to xmm", [](HostCode& h) { h.emit_movd(xmm0, eax); }, "movd xmm0,eax", "66 0f 6e c0"},
      {"movd from xmm", [](HostCode& h) { h.emit_movd(r10d, xmm3); }, "movd r10d,xmm3", "66 41 0f 7e da"},
      {"movq to xmm", [](HostCode& h) { h.emit_movq(xmm1, rax); }, "movq xmm1,rax", "66 48 0f 6e c8"},
      {"movq from xmm", [](HostCode& h) { h.emit_movq(rdx, xmm0); }, "movq rdx,xmm0", "66 48 0f 7e c2"},
      {"movaps", [](HostCode& h) { h.emit_movaps(xmm0, xmm1); }, "movaps xmm0,xmm1", "0f 28 c1"},
      {"addss", [](HostCode& h) { h.emit_addss(xmm0, mem(rbp, 4)); }, "addss xmm0,DWORD PTR [rbp+0x4]", nullptr},
      {"subss", [](HostCode& h) { h.emit_subss(xmm0, xmm1); }, "subss xmm0,xmm1", "f3 0f 5c c1"},
      {"mulss", [](HostCode& h) { h.emit_mulss(xmm8, mem(rbp, -4)); }, "mulss xmm8,DWORD PTR [rbp-0x4]", nullptr},
      {"divss", [](HostCode& h) { h.emit_divss(xmm1, xmm10); }, "divss xmm1,xmm10", "f3 41 0f 5e ca"},
      {"sqrtss", [](HostCode& h) { h.emit_sqrtss(xmm0, xmm0); }, "sqrtss xmm0,xmm0", nullptr},
      {"minss", [](HostCode& h) { h.emit_minss(xmm2, xmm3); }, "minss xmm2,xmm3", nullptr},
      {"maxss", [](HostCode& h) { h.emit_maxss(xmm2, xmm3); }, "maxss xmm2,xmm3", nullptr},
      {"addsd", [](HostCode& h) { h.emit_addsd(xmm0, mem(rbp, 8)); }, "addsd xmm0,QWORD PTR [rbp+0x8]",
       "f2 0f 58 45 08"},
      {"subsd", [](HostCode& h) { h.emit_subsd(xmm0, xmm1); }, "subsd xmm0,xmm1", nullptr},
      {"mulsd", [](HostCode& h) { h.emit_mulsd(xmm0, xmm1); }, "mulsd xmm0,xmm1", nullptr},
      {"divsd", [](HostCode& h) { h.emit_divsd(xmm15, mem(r12)); }, "divsd xmm15,QWORD PTR [r12]",
       "f2 45 0f 5e 3c 24"},
      {"sqrtsd", [](HostCode& h) { h.emit_sqrtsd(xmm1, xmm2); }, "sqrtsd xmm1,xmm2", nullptr},
      {"minsd", [](HostCode& h) { h.emit_minsd(xmm1, xmm2); }, "minsd xmm1,xmm2", nullptr},
      {"maxsd", [](HostCode& h) { h.emit_maxsd(xmm1, xmm2); }, "maxsd xmm1,xmm2", nullptr},
      {"ucomiss", [](HostCode& h) { h.emit_ucomiss(xmm0, mem(rbp, 8)); }, "ucomiss xmm0,DWORD PTR [rbp+0x8]",
       "0f 2e 45 08"},
      {"ucomisd", [](HostCode& h) { h.emit_ucomisd(xmm1, xmm2); }, "ucomisd xmm1,xmm2", "66 0f 2e ca"},
      {"comiss", [](HostCode& h) { h.emit_comiss(xmm1, xmm2); }, "comiss xmm1,xmm2", "0f 2f ca"},
      {"comisd", [](HostCode& h) { h.emit_comisd(xmm1, xmm2); }, "comisd xmm1,xmm2", "66 0f 2f ca"},
      {"xorps", [](HostCode& h) { h.emit_xorps(xmm0, xmm0); }, "xorps xmm0,xmm0", "0f 57 c0"},
      {"andps", [](HostCode& h) { h.emit_andps(xmm0, xmm1); }, "andps xmm0,xmm1", nullptr},
      {"andnps", [](HostCode& h) { h.emit_andnps(xmm0, xmm1); }, "andnps xmm0,xmm1", nullptr},
      {"orps", [](HostCode& h) { h.emit_orps(xmm0, xmm1); }, "orps xmm0,xmm1", nullptr},
      {"xorpd", [](HostCode& h) { h.emit_xorpd(xmm0, xmm1); }, "xorpd xmm0,xmm1", nullptr},
      {"andpd", [](HostCode& h) { h.emit_andpd(xmm0, xmm1); }, "andpd xmm0,xmm1", nullptr},
      {"cvtsi2ss mem", [](HostCode& h) { h.emit_cvtsi2ss(xmm0, dword_ptr(rbp, 0x10)); },
       "cvtsi2ss xmm0,DWORD PTR [rbp+0x10]", "f3 0f 2a 45 10"},
      {"cvtsi2ss reg", [](HostCode& h) { h.emit_cvtsi2ss(xmm0, eax); }, "cvtsi2ss xmm0,eax", nullptr},
      {"cvtsi2sd r64", [](HostCode& h) { h.emit_cvtsi2sd(xmm1, rax); }, "cvtsi2sd xmm1,rax", "f2 48 0f 2a c8"},
      {"cvtsi2sd r32", [](HostCode& h) { h.emit_cvtsi2sd(xmm1, r9d); }, "cvtsi2sd xmm1,r9d", nullptr},
      {"cvttss2si", [](HostCode& h) { h.emit_cvttss2si(eax, dword_ptr(rbp, 8)); },
       "cvttss2si eax,DWORD PTR [rbp+0x8]", "f3 0f 2c 45 08"},
      {"cvttsd2si", [](HostCode& h) { h.emit_cvttsd2si(rax, xmm1); }, "cvttsd2si rax,xmm1", "f2 48 0f 2c c1"},
      {"cvtss2si", [](HostCode& h) { h.emit_cvtss2si(ecx, xmm0); }, "cvtss2si ecx,xmm0", nullptr},
      {"cvtsd2si", [](HostCode& h) { h.emit_cvtsd2si(eax, xmm2); }, "cvtsd2si eax,xmm2", nullptr},
      {"cvtss2sd", [](HostCode& h) { h.emit_cvtss2sd(xmm0, xmm1); }, "cvtss2sd xmm0,xmm1", "f3 0f 5a c1"},
      {"cvtsd2ss", [](HostCode& h) { h.emit_cvtsd2ss(xmm2, mem(rbx, 8)); }, "cvtsd2ss xmm2,QWORD PTR [rbx+0x8]",
       "f2 0f 5a 53 08"},
      {"vfmadd132ss", [](HostCode& h) { h.emit_vfmadd132ss(xmm0, xmm1, xmm2); }, "vfmadd132ss xmm0,xmm1,xmm2",
       "c4 e2 71 99 c2"},
      {"vfmadd213ss", [](HostCode& h) { h.emit_vfmadd213ss(xmm0, xmm1, mem(rbp, 4)); },
       "vfmadd213ss xmm0,xmm1,DWORD PTR [rbp+0x4]", nullptr},
      {"vfmadd231ss high", [](HostCode& h) { h.emit_vfmadd231ss(xmm8, xmm9, xmm10); },
       "vfmadd231ss xmm8,xmm9,xmm10", nullptr},
      {"vfmadd132sd", [](HostCode& h) { h.emit_vfmadd132sd(xmm0, xmm1, xmm2); }, "vfmadd132sd xmm0,xmm1,xmm2",
       "c4 e2 f1 99 c2"},
      {"vfmadd213sd", [](HostCode& h) { h.emit_vfmadd213sd(xmm3, xmm4, xmm5); }, "vfmadd213sd xmm3,xmm4,xmm5",
       nullptr},
      {"vfmadd231sd mem", [](HostCode& h) { h.emit_vfmadd231sd(xmm1, xmm2, mem(r9, rax, 8)); },
       "vfmadd231sd xmm1,xmm2,QWORD PTR [r9+rax*8]", nullptr},
  });
}

// These tables are indexed by the number that the casts Reg64(r), Reg32(r), Reg16(r) and Reg8(r)
// take, so text and operand come from the same r.
const char* const kQword[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
const char* const kDword[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* const kWord[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                               "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// For 4 to 7 these are the names that hold under a REX prefix; a verb that left the prefix out
// would read back as ah, ch, dh or bh.
const char* const kByte[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                               "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
const char* const kCondition[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                    "s", "ns", "p", "np", "l", "ge", "le", "g"};
const char* const kGroup1[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
// Slot 6 is blank and skipped by the loop; it keeps sar at its number, 7.
const char* const kShift[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "", "sar"};

// Every register of every class in each ModRM slot, every base (rbp and r13
// with their disp8 0, rsp and r12 with their SIB) and index with each scale,
// every condition, group-1 operation and shift: only the text is expected,
// from the register names.
TEST(HostCodeVerbs, EveryRegisterInEverySlot) {
  Scratch s;
  ASSERT_NE(s.head.code, nullptr);
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<std::string> expected;
  char text[200];
  // Takes the expectation from `text` as it stands, so each snprintf has to run before its add().
  // Emitting and recording in one place keeps chunks and expected at the same index.
  const auto add = [&](const std::function<void(HostCode&)>& emit) {
    emit(s.fresh());
    chunks.push_back(s.bytes());
    expected.push_back(text);
  };
  for (uint8_t r = 0; r < 16; r++) {
    const uint8_t o = (r + 5) % 16;  // pairs low/low, low/high, high/high, high/low
    snprintf(text, sizeof text, "mov %s,%s", kQword[r], kQword[o]);
    add([&](HostCode& h) { h.emit_mov(Reg64(r), Reg64(o)); });
    snprintf(text, sizeof text, "%s %s,%s", kGroup1[r % 8], kDword[r], kDword[o]);
    // Sixteen registers pass through the eight operations twice, once with low and once with high
    // destinations.
    add([&](HostCode& h) { h.emit_alu(Alu(r % 8), Reg32(r), Reg32(o)); });
    snprintf(text, sizeof text, "mov %s,%s", kWord[r], kWord[o]);
    add([&](HostCode& h) { h.emit_mov(Reg16(r), Reg16(o)); });
    snprintf(text, sizeof text, "mov %s,%s", kByte[r], kByte[o]);
    add([&](HostCode& h) { h.emit_mov(Reg8(r), Reg8(o)); });
    snprintf(text, sizeof text, "set%s %s", kCondition[r], kByte[r]);
    add([&](HostCode& h) { h.emit_setcc(Cond(r), Reg8(r)); });
    snprintf(text, sizeof text, "cmov%s %s,%s", kCondition[r], kDword[o], kDword[r]);
    // Destination and source are swapped against the rows above, as cmov has its destination in
    // ModRM's reg slot and r should land in the other one.
    add([&](HostCode& h) { h.emit_cmov(Cond(r), Reg32(o), Reg32(r)); });
    if (r % 8 != 6) {
      snprintf(text, sizeof text, "%s %s,0x3", kShift[r % 8], kDword[r]);
      add([&](HostCode& h) { h.emit_shift(Shift(r % 8), Reg32(r), 3); });
    }
    snprintf(text, sizeof text, "movss xmm%d,xmm%d", r, o);
    add([&](HostCode& h) { h.emit_movss(Xmm(r), Xmm(o)); });
    // Base r: no displacement, disp8 and disp32 (rbp and r13 read +0x0).
    const bool disp0 = (r & 7) == 5;
    snprintf(text, sizeof text, "mov %s,DWORD PTR [%s%s]", kDword[o], kQword[r], disp0 ? "+0x0" : "");
    add([&](HostCode& h) { h.emit_mov(Reg32(o), dword_ptr(Reg64(r))); });
    snprintf(text, sizeof text, "mov QWORD PTR [%s-0x8],%s", kQword[r], kQword[o]);
    // -8 fits one byte and 0x1000 below needs four, so each base is seen with all three
    // displacement sizes.
    add([&](HostCode& h) { h.emit_mov(qword_ptr(Reg64(r), -8), Reg64(o)); });
    snprintf(text, sizeof text, "movss xmm%d,DWORD PTR [%s+0x1000]", o, kQword[r]);
    add([&](HostCode& h) { h.emit_movss(Xmm(o), mem(Reg64(r), 0x1000)); });
    // Index r (never rsp) with each scale in turn, under a base of each kind.
    if (r != 4) {
      // 1, 2, 4, 8 in turn: r = 5 gets 2, r = 7 gets 8.
      const uint8_t scale = uint8_t(1 << (r % 4));
      // The offset of 3 brings the awkward bases in: r = 1 and 9 give rsp and r12, r = 2 and 10
      // give rbp and r13.
      const uint8_t b = (r + 3) % 16;
      snprintf(text, sizeof text, "lea %s,[%s+%s*%d%s]", kQword[o], kQword[b], kQword[r], scale,
               (b & 7) == 5 ? "+0x0" : "");
      add([&](HostCode& h) { h.emit_lea(Reg64(o), mem(Reg64(b), Reg64(r), scale)); });
      // 127 is the largest one-byte displacement. Being nonzero, it needs no special text for rbp
      // and r13.
      snprintf(text, sizeof text, "mov BYTE PTR [%s+%s*%d+0x7f],%s", kQword[b], kQword[r], scale, kByte[o]);
      add([&](HostCode& h) { h.emit_mov(byte_ptr(Reg64(b), Reg64(r), scale, 127), Reg8(o)); });
    }
  }
  std::vector<std::string> texts = test::objdump_x86_64(chunks);
  for (size_t i = 0; i < chunks.size(); i++)
    EXPECT_EQ(texts[i], expected[i]) << hex(chunks[i]);
}

// Backward references (rel8 in reach, rel32 beyond), forward references (all
// of them rel32 unless short, patched at the bind), several to one label, and
// labels bound at position 0 after the buffer restarted there.
TEST(HostCodeLabels, BackwardForwardAndAfterARestart) {
  Scratch s;
  ASSERT_NE(s.head.code, nullptr);
  std::vector<std::vector<uint8_t>> chunks;

  // The three parts of this test use the same head under different names; each copies its bytes
  // before the next fresh().
  HostCode& h = s.fresh();
  Label top;
  h.bind(top);
  h.emit_nops(2);
  // The two nop bytes put the opcode at 2 and its field at 3. The jump ends at 4, so the field
  // holds -4, "fc".
  EXPECT_EQ(h.emit_jmp(top), 3u);  // rel8 field
  h.emit_j(Cond::ne, top);
  // Six bytes are already out, so this fills up to position 126. The next short branch ends at 128
  // and stores -128, the lowest value a byte can hold.
  h.emit_nops(126 - 6);
  h.emit_j(Cond::l, top);            // the last rel8 back: -128
  // Starts at 0x80, where a short form would need -130. The opcode takes two bytes, hence the
  // field at 0x82, and its end at 0x86 gives -134, "7a ff ff ff".
  const uint32_t far_jump = h.emit_j(Cond::l, top);  // beyond it: rel32
  EXPECT_EQ(far_jump, 0x82u);
  h.emit_jmp(top);
  chunks.push_back(s.bytes());
  const std::string backward = hex(s.bytes());
  // Six bytes of hex are 6 * 3 - 1 characters, as no space follows the last one.
  EXPECT_EQ(backward.substr(0, 6 * 3 - 1), "66 90 eb fc 75 fa");
  EXPECT_EQ(hex(s.bytes(0x7E)), "7c 80 0f 8c 7a ff ff ff e9 75 ff ff ff");

  HostCode& f = s.fresh();
  // `ahead` collects both one-byte and four-byte references before it is bound, so binding has to
  // patch each with its own width.
  Label ahead, near;
  f.emit_j(Cond::e, ahead);
  f.emit_jmp(ahead);
  // The short forms commit to one byte before the distance is known; the caller has to make sure
  // the label is bound within 127 bytes. Here it is 18 - 13 = 5.
  f.emit_j_short(Cond::ne, near);
  f.emit_jmp_short(ahead);
  f.emit_cmp(eax, 1);
  f.bind(near);
  f.emit_j(Cond::b, ahead);
  f.emit_nops(3);
  // True while references are waiting for the position; binding patches them and clears the state.
  EXPECT_TRUE(ahead.waited_for());
  f.bind(ahead);
  EXPECT_FALSE(ahead.waited_for());
  f.emit_j(Cond::g, ahead);  // bound now: backward, rel8
  chunks.push_back(s.bytes());
  // `ahead` lands at 27. The first branch ends at 6 and stores 21 (15 hex), the jmp ends at 11 and
  // stores 16, the short jmp ends at 15 and stores 12. The last branch jumps to itself: 27 - 29 =
  // -2, "fe".
  EXPECT_EQ(hex(s.bytes()), "0f 84 15 00 00 00 e9 10 00 00 00 75 05 eb 0c 83 f8 01 0f 82 03 00 00 00 0f 1f 00 7f fe");

  // The buffer restarted: position 0 is bound like any other.
  HostCode& r = s.fresh();
  // Pretends earlier code is in the buffer; emit_prologue has to go back to 0, or the chunk would
  // start with fill bytes.
  r.size = 0x300;
  r.emit_prologue();
  Label entry, exit_label;
  // Binds to a given position instead of the current one, which is already behind the prologue.
  r.bind(entry, 0);
  // 0 is a valid position, so it must not double as the sign for "not bound".
  EXPECT_TRUE(entry.bound());
  r.emit_j(Cond::ne, exit_label);
  r.emit_jmp(entry);
  r.bind(exit_label);
  r.emit_epilogue();
  r.emit_j(Cond::s, Label(0));  // a bound position as a temporary
  chunks.push_back(s.bytes());

  std::vector<std::string> texts = test::objdump_x86_64(chunks);
  // The long run of nops is left out of the comparison; only its first words are matched, since
  // how the padding is split is not the point here. 38 is the length of the expected text.
  EXPECT_EQ(texts[0].substr(0, 38), "xchg ax,ax; jmp 0x0; jne 0x0; nop WORD");
  // The short and long jl read the same in text, which is why their lengths were checked as bytes
  // above.
  const std::string tail = "; jl 0x0; jl 0x0; jmp 0x0";
  EXPECT_EQ(texts[0].substr(texts[0].size() - tail.size()), tail);
  EXPECT_EQ(texts[1], "je 0x1b; jmp 0x1b; jne 0x12; jmp 0x1b; cmp eax,0x1; jb 0x1b; nop DWORD PTR [rax]; jg 0x1b");
  // The prologue is 17 bytes, the forward jne 6 and the short jmp back 2, which puts the exit at
  // 25, 0x19.
  EXPECT_EQ(texts[2],
            "push rbx; push r12; push rbp; push r13; push r14; push r15; sub rsp,0x8; mov rbx,rdi; "
            "jne 0x19; jmp 0x0; add rsp,0x8; pop r15; pop r14; pop r13; pop rbp; pop r12; pop rbx; ret; js 0x0");
}

// The position an emission returns finds the field a link patches later.
TEST(HostCodeLabels, ReturnedPositionsFindTheFields) {
  Scratch s;
  ASSERT_NE(s.head.code, nullptr);
  HostCode& h = s.fresh();
  // The position is that of the immediate, not the displacement. Imm32 is what makes the four-byte
  // memcpy below valid: a plain 0 would be encoded in one byte, and the copy would run over the
  // next instruction.
  const uint32_t charge = h.emit_sub(wide(dword_ptr(rbp, 4)), Imm32{0});
  const uint32_t host_offset = h.emit_cmp(dword_ptr(rdx, 8), Imm32{0});
  // Stays eight bytes wide although the value is 0; emit_mov would pick a shorter form with no
  // room for a full address.
  const uint32_t pointer = h.emit_movabs(rdx, 0);
  const uint32_t jump = h.emit_jmp_hole();
  const uint32_t branch = h.emit_jcc(Cond::l);
  // Storing a constant in a dword has no one-byte form, so a plain 0 already leaves four bytes to
  // patch.
  const uint32_t count = h.emit_mov(dword_ptr(rbx, 0x10), 0);
  // A bit number is one byte, so it is patched as a single byte below.
  const uint32_t bit = h.emit_bt(dword_ptr(rbx, 0x20), 0);
  // 0 fits a signed byte, so this field is one byte too, and a value patched in must stay within
  // -128 to 127.
  const uint32_t scale = h.emit_imul(eax, eax, 0);
  // Four bytes without Imm32, as test has no short immediate for a dword.
  const uint32_t mask = h.emit_test(ecx, 0);
  const uint32_t value = 0x1234, address = 0x9000;
  const uint64_t far = 0x1122334455667788;
  // memcpy because the fields fall on odd addresses; the host's little-endian order is also the
  // order the instruction needs.
  memcpy(h.code + charge, &value, 4);
  memcpy(h.code + host_offset, &value, 4);
  memcpy(h.code + pointer, &far, 8);
  // Branch fields are relative, so they go through patch_rel32 with a target position and are not
  // copied in directly.
  patch_rel32(h.code, address, jump);
  patch_rel32(h.code, 0, branch);
  memcpy(h.code + count, &value, 4);
  h.code[bit] = 31;
  h.code[scale] = 12;
  memcpy(h.code + mask, &value, 4);
  // The bytes are copied only now, after the last patch, so objdump sees the linked values.
  std::vector<std::string> texts = test::objdump_x86_64({s.bytes()});
  EXPECT_EQ(texts[0],
            "sub DWORD PTR [rbp+0x4],0x1234; cmp DWORD PTR [rdx+0x8],0x1234; movabs rdx,0x1122334455667788; "
            "jmp 0x9000; jl 0x0; mov DWORD PTR [rbx+0x10],0x1234; bt DWORD PTR [rbx+0x20],0x1f; "
            "imul eax,eax,0xc; test ecx,0x1234");
}

#ifndef NDEBUG
// Debug builds assert the operand rules; emission itself checks nothing.
TEST(HostCodeVerbsDeathTest, OperandRulesAreAssertedInDebugBuilds) {
  // The threadsafe style starts the test binary afresh for each death check instead of relying on
  // a bare fork of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Scratch s;
  ASSERT_NE(s.head.code, nullptr);
  // The second argument is matched against what the dying process prints, so renaming the
  // condition inside one of these assertions also means changing the text here.
  EXPECT_DEATH(s.fresh().emit_mov(eax, dword_ptr(rax, rsp)), "valid_mem");  // rsp is no index
  // A SIB byte stores the scale in two bits, as 1, 2, 4 or 8.
  EXPECT_DEATH(s.fresh().emit_mov(eax, dword_ptr(rax, rcx, 3)), "valid_mem");
  EXPECT_DEATH(s.fresh().emit_cmp(mem(rbx, 8), 0), "width");  // an immediate needs a width
  // Both operands of a plain mov must have the same width; emit_movzx, emit_movsx and emit_movsxd
  // are there for mixed ones.
  EXPECT_DEATH(s.fresh().emit_mov(eax, rcx), "width");
  // An x86 mov can address memory on one side at most.
  EXPECT_DEATH(s.fresh().emit_mov(dword_ptr(rbx), dword_ptr(rcx)), "is_memory");
  // The processor takes a variable shift count from cl and from no other register.
  EXPECT_DEATH(s.fresh().emit_shl(eax, dl), "cl");
  // The jump ends at 2 and the label is bound at 130, a distance of 128, one more than a signed
  // byte holds. The width was fixed at emission, so the error can only be noticed at the bind.
  EXPECT_DEATH(
      {
        HostCode& h = s.fresh();
        Label late;
        h.emit_jmp_short(late);
        h.emit_nops(128);
        h.bind(late);
      },
      "fits8");
  // A label gets one position; references resolved to the first would not follow a second bind.
  EXPECT_DEATH(
      {
        HostCode& h = s.fresh();
        Label twice;
        h.bind(twice);
        h.bind(twice);
      },
      "bound");
}
#endif

}  // namespace
}  // namespace vesk
