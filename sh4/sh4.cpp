// The CPU object: construction, power-on reset, the state record and the
// fatal path.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "common/services.h"
#include "common/state_stream.h"
#include "sh4/loops.h"
#include "sh4/onchip.h"
#include "sh4/sh4_internal.h"

namespace vesk {

// Handlers and translated code address the register block by word.
#define WORD_AT(field, word) \
  static_assert(offsetof(Sh4::Registers, field) == 4 * (word), #field " must be register word " #word)
// Each index counts 32-bit words from the start of the block. r fills words 0 to 15, so pc must
// lie at byte 4 * 16 = 64. A field moved or inserted stops the build here, where otherwise code
// that uses the indices would reach the wrong register.
WORD_AT(r, 0);
WORD_AT(pc, 16);
WORD_AT(pr, 17);
WORD_AT(gbr, 18);
WORD_AT(vbr, 19);
WORD_AT(dbr, 20);
WORD_AT(mach, 21);
WORD_AT(macl, 22);
WORD_AT(spc, 23);
WORD_AT(ssr, 24);
WORD_AT(sgr, 25);
WORD_AT(sr, 26);
WORD_AT(t, 27);
WORD_AT(r_bank, 28);
WORD_AT(fr, 36);
WORD_AT(xf, 52);
WORD_AT(fpul, 68);
WORD_AT(fpscr, 69);
WORD_AT(run_state, 70);
WORD_AT(cycles_left, 71);
WORD_AT(debt, 72);
// block is two uint32_t, not a pointer: a 64-bit pointer would want 8-byte alignment, and word 73
// is byte 292, so padding would push the later fields off their indices.
WORD_AT(block, 73);
WORD_AT(left_early, 75);
WORD_AT(generation, 76);
#undef WORD_AT
static_assert(sizeof(Sh4::Registers) == 4 * Sh4::register_words);

#define STATE_AT(field, offset) static_assert(offsetof(Sh4::State, field) == (offset), #field)
// save_sh4_state writes this struct as raw bytes, so the offsets are the format of saved states.
// The order differs from Registers: sr comes straight after pc here, which is why the two are
// copied field by field.
STATE_AT(pc, 64);
STATE_AT(sr, 68);
STATE_AT(pr, 72);
STATE_AT(sgr, 104);
STATE_AT(r_bank, 108);
STATE_AT(fr, 140);
STATE_AT(xf, 204);
STATE_AT(fpul, 268);
STATE_AT(fpscr, 272);
STATE_AT(run_state, 276);
STATE_AT(interrupt_pending, 280);
STATE_AT(pending_source, 284);
STATE_AT(interrupts, 288);
// 45 interrupt records of 16 bytes follow offset 288: 288 + 720 = 1008. A change to
// interrupt_count or Interrupt therefore changes the saved format.
STATE_AT(dmac_running, 1008);
STATE_AT(tmu_running, 1012);
STATE_AT(tcnt, 1016);
STATE_AT(pmc_enabled, 1028);
STATE_AT(pmc, 1032);
STATE_AT(debt, 1048);
#undef STATE_AT
// pmc makes the struct 8-byte aligned. debt ends at 1052, and zero2 names the last four bytes,
// which would otherwise be padding.
static_assert(sizeof(Sh4::State) == 1056);

namespace {

// FRQCR after reset by the clock operating mode pins (SH7750 hardware manual).
constexpr uint16_t frqcr_reset[6] = {0x0E1A, 0x0E23, 0x0E13, 0x0E13, 0x0E0A, 0x0E0A};

// The interrupt sources after reset: NMI, the encoded IRL levels 15 to 1, the
// independent IRL0-3 pins, then the on-chip sources, whose priorities stay
// unset (taken whatever the mask) until an IPR register is first written.
struct InterruptTable {
  Sh4::Interrupt source[Sh4::interrupt_count];
  constexpr InterruptTable() : source() {
    constexpr uint32_t unset = 0xFFFFFFFF;
    // Fields are requested, priority, vector_offset, intevt. Priority 16 puts NMI above the
    // highest encoded level, 15.
    source[0] = {0, 16, 0x600, 0x1C0};
    // Level and code run in opposite directions: k = 1 gives level 15 and code 0x200, k = 15 gives
    // level 1 and code 0x3C0.
    for (uint32_t k = 1; k <= 15; k++) source[k] = {0, 16 - k, 0x600, 0x200 + 0x20 * (k - 1)};
    // The four independent pins share the codes of encoded levels 13, 10, 7 and 4; level 13, for
    // instance, is k = 3 above, and 0x200 + 0x20 * 2 = 0x240.
    source[16] = {0, 13, 0x600, 0x240};
    source[17] = {0, 10, 0x600, 0x2A0};
    source[18] = {0, 7, 0x600, 0x300};
    source[19] = {0, 4, 0x600, 0x360};
    // The position in this list is the source number less 20, so DMTE0 is source 22 and ROVI, the
    // last, is 44. Reordering entries would give sources each other's codes.
    constexpr uint32_t onchip_intevt[25] = {
        0x600, 0x620,                              // H-UDI, GPIO
        0x640, 0x660, 0x680, 0x6A0, 0x6C0,         // DMTE0-3, DMAE
        0x400, 0x420, 0x440, 0x460,                // TUNI0-2, TICPI2
        0x480, 0x4A0, 0x4C0,                       // RTC ATI, PRI, CUI
        0x4E0, 0x500, 0x520, 0x540,                // SCI ERI, RXI, TXI, TEI
        0x700, 0x720, 0x740, 0x760,                // SCIF ERI, RXI, BRI, TXI
        0x560, 0x580, 0x5A0,                       // WDT ITI, REF RCMI, ROVI
    };
    for (uint32_t k = 0; k < 25; k++) source[20 + k] = {0, unset, 0x600, onchip_intevt[k]};
  }
};
constexpr InterruptTable interrupt_reset;

template <class T>
std::unique_ptr<T[], void (*)(void*)> zeroed(size_t count) {
  // calloc leaves the big tables to the kernel's zero pages until they are used.
  void* p = std::calloc(count, sizeof(T));
  // The caller never sees a null table. All-zero memory must be a valid start for T, as no
  // constructors run: null pointers, clear flags, stamps of 0.
  if (!p) fatal("sh4: out of memory for %zu table entries", count);
  return {static_cast<T*>(p), std::free};
}

}  // namespace

Sh4::Sh4(Sh4Bus* bus, uint8_t* onchip, size_t onchip_size, bool master, bool slave_bcr1, uint32_t clock_mode)
    : bus(bus),
      onchip(onchip),
      onchip_size(onchip_size),
      master(master),
      slave_bcr1(slave_bcr1),
      clock_mode(clock_mode),
      read_pages(zeroed<uint8_t*>(page_count + Sh4Core::bias_entries)),  // the entries, then the biased ones
      // the same, then the marks', then those of the pages without marks
      write_pages(zeroed<uint8_t*>(2 * page_count + 2 * Sh4Core::bias_entries)),
      held_writes(zeroed<uint8_t*>(physical_page_count)),
      quiet(zeroed<uint8_t>(physical_page_count)),
      code_watch(zeroed<uint8_t>(physical_page_count)),
      page_generation(zeroed<uint32_t>(physical_page_count * 3)),  // the stamps, then the marks' pointers
      block_cache(new Block[Sh4Core::block_cache_size]),
      block_page_index(zeroed<uint32_t>(page_count)) {}

// Defined here and not in the header because the vectors of Op, LoopRecord and the like need
// complete types to be destroyed, and the header only declares those.
Sh4::~Sh4() = default;

Sh4Core::Sh4Core(Sh4Bus* bus, uint8_t* onchip, size_t onchip_size, bool master, bool slave_bcr1, uint32_t clock_mode)
    : Sh4(bus, onchip, onchip_size, master, slave_bcr1, clock_mode) {
  // Block records keep raw pointers to ops and saved code. A vector that grows within its reserved
  // room does not move its elements, so such pointers stay good.
  op_pool.reserve(op_pool_room);
  code_copies.reserve(code_copy_room);
  scratch_ops.reserve(256);
  // (their biased entries are made as pages get write entries)
  std::fill_n(code_marks(), physical_page_count, const_cast<uint8_t*>(no_code));
  marks_forgotten.assign(physical_page_count, 0);
  // page_guesses has no initialiser of its own, so it holds garbage until this fill.
  for (auto& guesses : page_guesses) std::fill_n(guesses, page_guess_count, uintptr_t(1));
  reg.run_state = held;
  // Zeroed page stamps and new Block records carry generation 0, so starting at 1 keeps them from
  // passing as current.
  reg.generation = 1;
  // Must come before reset(), which clears onchip_size bytes and then writes registers at fixed
  // places in the image.
  if (onchip_size != onchip_image_size) fail("on-chip register image of the wrong size", uint32_t(onchip_size));
  reset();
}

Sh4Core::~Sh4Core() = default;

namespace {
// The marks of a page that holds no code.
alignas(64) constexpr uint8_t marks_of_none[4096] = {};
}  // namespace

// Initialised with a constant address, so it is valid before any constructor of a static object
// runs.
const uint8_t* const Sh4::no_code = marks_of_none;

// failed_heads is left alone; forget_failed_heads clears that one.
void Sh4Core::forget_loops() {
  loop_records.clear();
  known_loops.clear();
}

// Page tables, decoded blocks and reg.generation survive a reset. The register clear ends just
// before run_state, so the value set first is kept: a master starts running, a slave waits until
// set_held or release lets it go.
void Sh4Core::reset() {
  reg.run_state = master ? running : held;
  forget_loops();

  // Words 0 to 69: R0 up to FPSCR.
  std::memset(&reg, 0, offsetof(Registers, run_state));
  // Physical address 0 seen through the uncached P2 region.
  reg.pc = 0xA0000000;
  reg.sr = 0x700000F0;  // MD, RB, BL, IMASK 15
  reg.fpscr = 0x00040001;  // DN, round to zero

  // frqcr_reset has six entries, and this check keeps the index used below within 0 to 5.
  if (clock_mode > 5) fail("clock operating mode that is not implemented", clock_mode);
  // Bit 15 of ICR shows the level of the NMI pin, which a reset of the CPU does not change. It is
  // read before the image is cleared and put back after; an ICR of 0x8100 comes back as 0x8000.
  const uint32_t nmil = read_onchip16(sh4::reg_icr) & 0x8000;
  std::memset(onchip, 0, onchip_size);
  write_onchip16(sh4::reg_icr, nmil);
  write_onchip32(sh4::reg_expevt, 0);
  write_onchip32(sh4::reg_bcr1, (master || slave_bcr1) ? 0x80000000 : 0);
  // From here to SDIR come registers whose reset value is not zero; the clear above has dealt with
  // the rest.
  write_onchip16(sh4::reg_bcr2, 0x3FFC);
  write_onchip32(sh4::reg_wcr1, 0x77777777);
  write_onchip32(sh4::reg_wcr2, 0xFFFEEFFF);
  write_onchip32(sh4::reg_wcr3, 0x07777777);
  write_onchip16(sh4::reg_frqcr, frqcr_reset[clock_mode]);
  for (int ch = 0; ch < 3; ++ch) {
    write_onchip32(sh4::reg_tcor(ch), 0xFFFFFFFF);
    write_onchip32(sh4::reg_tcnt(ch), 0xFFFFFFFF);
  }
  write_onchip_bytes(1, sh4::reg_scbrr, 0xFF);
  write_onchip_bytes(1, sh4::reg_sctdr, 0xFF);
  write_onchip_bytes(1, sh4::reg_scssr, 0x84);
  write_onchip_bytes(1, sh4::reg_scbrr2, 0xFF);
  write_onchip16(sh4::reg_scfsr2, 0x0060);
  write_onchip16(sh4::reg_sdir, 0xFFFF);

  // This clears the requested fields too, so a level given earlier through set_interrupt does not
  // outlast the reset.
  std::memcpy(interrupts, interrupt_reset.source, sizeof interrupts);
  interrupt_pending = 0;
  // -1 stands for no source, since 0 is the index of NMI.
  pending_source = -1;

  std::memset(dmac_running, 0, sizeof dmac_running);
  std::memset(tmu_running, 0, sizeof tmu_running);
  // Matches the TCNT values just written to the image.
  for (uint32_t& count : tcnt) count = 0xFFFFFFFF;
  // The three times must agree, as in set_time_base; a board whose clock is not at 0 calls that
  // after the reset.
  slice_base = now = timers_time = 0;
  reg.debt = 0;
  pmc_enabled[0] = pmc_enabled[1] = 0;
  pmc[0] = pmc[1] = 0;
}

void Sh4Core::fail(const char* message, uint32_t value) const {
  fatal("sh4 %c pc %08X pr %08X sr %08X: %s (%08X)", master ? 'M' : 'S', reg.pc, reg.pr, sr_with_t(), message,
        value);
}

// Works out the address of the failing instruction before fail prints it. Instructions are two
// bytes, so op 3 of a block at 0x8C010000 gives 0x8C010006. For an op in a delay slot pc is left
// as it stands.
void Sh4Core::fault(uint32_t op_index, uint32_t op_flags, const char* message) {
  if (!(op_flags & sh4::in_slot)) reg.pc = current_block()->start + 2 * op_index;
  fail(message, reg.pc);
}

// Clearing the record first makes the zero fields 0, so equal CPU states give equal bytes.
void Sh4Core::get_state(State& out) const {
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.r, reg.r, sizeof out.r);
  out.pc = reg.pc;
  // T lives apart from sr while running and is merged here: sr 0x700000F0 with t 1 is stored as
  // 0x700000F1.
  out.sr = sr_with_t();
  out.pr = reg.pr;
  out.gbr = reg.gbr;
  out.vbr = reg.vbr;
  out.dbr = reg.dbr;
  out.mach = reg.mach;
  out.macl = reg.macl;
  out.spc = reg.spc;
  out.ssr = reg.ssr;
  out.sgr = reg.sgr;
  std::memcpy(out.r_bank, reg.r_bank, sizeof out.r_bank);
  std::memcpy(out.fr, reg.fr, sizeof out.fr);
  std::memcpy(out.xf, reg.xf, sizeof out.xf);
  out.fpul = reg.fpul;
  out.fpscr = reg.fpscr;
  out.run_state = reg.run_state;
  out.interrupt_pending = interrupt_pending ? 1 : 0;
  out.pending_source = pending_source;
  std::memcpy(out.interrupts, interrupts, sizeof out.interrupts);
  for (int i = 0; i < 4; i++) out.dmac_running[i] = dmac_running[i] ? 1 : 0;
  for (int i = 0; i < 3; i++) out.tmu_running[i] = tmu_running[i] ? 1 : 0;
  std::memcpy(out.tcnt, tcnt, sizeof out.tcnt);
  for (int i = 0; i < 2; i++) out.pmc_enabled[i] = pmc_enabled[i] ? 1 : 0;
  out.pmc[0] = pmc[0];
  out.pmc[1] = pmc[1];
  out.debt = reg.debt;
}

bool save_sh4_state(StateStream& stream, const Sh4& cpu) {
  Sh4::State state;
  cpu.get_state(state);
  return stream.write(&state, sizeof state);
}

bool load_sh4_state(StateStream& stream, Sh4& face) {
  Sh4Core& cpu = core(face);
  Sh4::State s;
  // The record is read into a local first, so a failed read leaves the CPU as it was.
  if (!stream.read(&s, sizeof s)) return false;
  // Blocks and loop records describe the code that ran before the load, and memory may now hold
  // something else. The generation is not in the record, so nothing below undoes the bump.
  cpu.bump_generation();
  cpu.forget_loops();
  std::memcpy(cpu.reg.r, s.r, sizeof s.r);
  cpu.reg.pc = s.pc;
  // Splits T off again; sr_with_t and the register block rely on bit 0 of sr being 0.
  cpu.reg.sr = s.sr & ~1u;
  cpu.reg.t = s.sr & 1;
  cpu.reg.pr = s.pr;
  cpu.reg.gbr = s.gbr;
  cpu.reg.vbr = s.vbr;
  cpu.reg.dbr = s.dbr;
  cpu.reg.mach = s.mach;
  cpu.reg.macl = s.macl;
  cpu.reg.spc = s.spc;
  cpu.reg.ssr = s.ssr;
  cpu.reg.sgr = s.sgr;
  std::memcpy(cpu.reg.r_bank, s.r_bank, sizeof s.r_bank);
  std::memcpy(cpu.reg.fr, s.fr, sizeof s.fr);
  std::memcpy(cpu.reg.xf, s.xf, sizeof s.xf);
  cpu.reg.fpul = s.fpul;
  cpu.reg.fpscr = s.fpscr;
  cpu.reg.run_state = s.run_state;
  cpu.interrupt_pending = s.interrupt_pending != 0;
  cpu.pending_source = s.pending_source;
  std::memcpy(cpu.interrupts, s.interrupts, sizeof s.interrupts);
  for (int i = 0; i < 4; i++) cpu.dmac_running[i] = s.dmac_running[i] != 0;
  for (int i = 0; i < 3; i++) cpu.tmu_running[i] = s.tmu_running[i] != 0;
  std::memcpy(cpu.tcnt, s.tcnt, sizeof s.tcnt);
  for (int i = 0; i < 2; i++) cpu.pmc_enabled[i] = s.pmc_enabled[i] != 0;
  cpu.pmc[0] = s.pmc[0];
  cpu.pmc[1] = s.pmc[1];
  cpu.reg.debt = s.debt;
  // The record has no clock, on-chip image or page tables, so these are still as before the load;
  // set_time_base sets the clock.
  return true;
}

Sh4CorePtr make_sh4_core(Sh4Bus* bus, uint8_t* onchip, size_t onchip_size, bool master, bool slave_bcr1,
                         uint32_t clock_mode) {
  constexpr size_t align = 64;
  // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 1000
  // bytes would become 1063 / 64 * 64 = 1024.
  void* memory = std::aligned_alloc(align, (sizeof(Sh4Core) + align - 1) / align * align);
  if (!memory) fatal("sh4: out of memory for the CPU object");
  // Built by placement new in malloc-family memory, so it must end with an explicit destructor
  // call and std::free, never a plain delete.
  return Sh4CorePtr(new (memory) Sh4Core(bus, onchip, onchip_size, master, slave_bcr1, clock_mode));
}

Sh4Ptr make_sh4(Sh4Bus* bus, uint8_t* onchip, size_t onchip_size, bool master, bool slave_bcr1,
                uint32_t clock_mode) {
  // release() hands ownership over, so from here destroy_sh4 ends the object.
  return Sh4Ptr(make_sh4_core(bus, onchip, onchip_size, master, slave_bcr1, clock_mode).release());
}

void destroy_sh4(Sh4* cpu) {
  if (!cpu) return;
  // ~Sh4 is protected and not virtual, so the destructor has to be called on the full type.
  // std::free then gets the Sh4 pointer, which requires the Sh4 base to lie at the very start of
  // the allocation.
  core(*cpu).~Sh4Core();
  std::free(cpu);
}

// The board's calls, on the core.
void Sh4::reset() { core(*this).reset(); }
// These forwarders rely on every Sh4 being the base of a Sh4Core, and on Sh4Core having its own
// member of the same name. Without one, the call would find the Sh4 member again and recurse
// without end.
void Sh4::enable_host_code() { core(*this).enable_host_code(); }
void Sh4::run(int cycles) { core(*this).run(cycles); }
void Sh4::bump_generation() { core(*this).bump_generation(); }
void Sh4::drop_blocks() { core(*this).drop_blocks(); }
void Sh4::note_host_page(const uint8_t* host_page, uint32_t physical_page) {
  core(*this).note_host_page(host_page, physical_page);
}
void Sh4::map_page(uint32_t physical_page, uint8_t* read, uint8_t* write) {
  core(*this).map_page(physical_page, read, write);
}
void Sh4::park_write_page(uint32_t physical_page) { core(*this).park_write_page(physical_page); }
void Sh4::set_interrupt(int source, uint32_t level) { core(*this).set_interrupt(source, level); }
void Sh4::update_interrupts() { core(*this).update_interrupts(); }
void Sh4::set_nmi(uint32_t level) { core(*this).set_nmi(level); }
uint32_t Sh4::read_onchip32(uint32_t address) { return core(*this).read_onchip32(address); }
void Sh4::write_onchip32(uint32_t address, uint32_t value) { core(*this).write_onchip32(address, value); }
void Sh4::update_dmac_interrupts() { core(*this).update_dmac_interrupts(); }
uint64_t Sh4::dma_read(uint32_t address, uint32_t size) { return core(*this).dma_read(address, size); }
void Sh4::forget_loops() { core(*this).forget_loops(); }
void Sh4::forget_failed_heads() { core(*this).failed_heads.clear(); }
void Sh4::get_state(State& out) const { core(*this).get_state(out); }
void Sh4::fail(const char* message, uint32_t value) const { core(*this).fail(message, value); }
uint32_t Sh4::host_code_bytes() const { return core(*this).host_code_bytes(); }
uint64_t Sh4::host_far_calls() const { return core(*this).host_far_calls(); }

}  // namespace vesk
