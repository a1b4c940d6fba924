// Register banking by mode, the exception entries, the register snapshot and
// the trace lines.
#include <cstring>

#include "sound/arm7/arm7_internal.h"
#include "common/services.h"

namespace vesk {

// Keeps r[] as the live registers of the mode in cpsr, while the banks hold what the other modes
// left behind; the live mode's own bank copy is stale until switch_mode stores it. Exception
// entries note the return address and old CPSR, switch mode, and only then fill the new r14 and
// SPSR. Snapshots lay the live registers over the stale bank, and loading reverses that. Reset and
// changes to the window or FIQ line also bring the idle-loop records into step, since those
// describe a loop run under the old conditions.
Arm7::Arm7(Arm7Bus* bus_) : bus(bus_) {
  static_assert(sizeof(Idle) == idle_size && alignof(Idle) <= 8, "the idle-loop records in place");
  // Built before reset(), which already uses the records. They live in raw storage, so the
  // destructor has to end them by hand.
  new (idle_storage) Idle();
  decoded = env_flag("VESK_ARM7_DECODED", true);
  reset();
}

Arm7::~Arm7() { idle().~Idle(); }

// Leaves the window, the trace file and both interrupt inputs as they are; only the core's own
// registers, banks and counters start over.
void Arm7::reset() {
  Idle& idle = this->idle();
  std::memset(r, 0, sizeof r);
  std::memset(user_bank, 0, sizeof user_bank);
  std::memset(fiq_bank, 0, sizeof fiq_bank);
  std::memset(irq_bank, 0, sizeof irq_bank);
  std::memset(svc_bank, 0, sizeof svc_bank);
  std::memset(abt_bank, 0, sizeof abt_bank);
  std::memset(und_bank, 0, sizeof und_bank);
  std::memset(spsr, 0, sizeof spsr);
  pc = 0;
  // SVC mode with IRQ and FIQ masked: 0x13 | 0x80 | 0x40 = 0xD3.
  cpsr = mode_svc | flag_i | flag_f;
  instruction_address = 0;
  instruction_cycles = 0;
  executed = 0;
  // The idle-loop state returns to normal without a wake.
  if (idle.mode != 0) idle.mode = 1;
  idle.restart();
}

void Arm7::enable_idle_skipping(bool on) {
  Idle& idle = this->idle();
  idle.mode = on ? 1 : 0;
  idle.restart();
}

void Arm7::after_state_load() {
  Idle& idle = this->idle();
  instruction_cycles = 0;
  // Mode 0 means skipping is switched off and must survive the load; any other mode falls back to
  // 1, the normal state.
  if (idle.mode != 0) idle.mode = 1;
  idle.restart();
}

// An unchanged window returns early and so keeps its host code. Otherwise settle() has to come
// first, while ram, size and mask still describe the memory the recorded or skipped loop ran on.
void Arm7::set_window(uint8_t* ram_, uint32_t size, uint32_t mask) {
  if (ram == ram_ && ram_size == size && ram_mask == mask) return;
  settle();
  idle().remembered_loop = false;
  ram = ram_;
  ram_size = size;
  ram_mask = mask;
  forget_translations();
}

void Arm7::set_fiq(bool level) {
  if (fiq_input == level) return;
  settle();
  fiq_input = level;
}

// The table starts at FIQ (0x11), so ABT (0x17) is entry 6 and gives 3. USR, SYS and illegal
// values give 5, which callers must test before indexing spsr[].
uint32_t Arm7::spsr_index(uint32_t mode) {
  static constexpr uint8_t table[11] = {0, 1, 2, 5, 5, 5, 3, 5, 5, 5, 4};
  if (mode < mode_fiq || mode > mode_und) return 5;
  return table[mode - mode_fiq];
}

namespace {

// The r13-r14 copies of a mode that has its own; null for USR, SYS, FIQ and illegal values.
uint32_t* own_bank(Arm7& core, uint32_t mode) {
  switch (mode) {
    case Arm7::mode_irq: return core.irq_bank;
    case Arm7::mode_svc: return core.svc_bank;
    case Arm7::mode_abt: return core.abt_bank;
    case Arm7::mode_und: return core.und_bank;
    default: return nullptr;
  }
}

}  // namespace

// Stores r8-r14 for the old mode, loads them for the new one, then replaces only the mode bits of
// cpsr. The old mode is read from cpsr, so callers must not write the new mode there beforehand,
// or the registers land in the wrong bank.
void Arm7::switch_mode(uint32_t mode) {
  const uint32_t old = cpsr & 0x1F;
  // USR and SYS differ in number but share user_bank, so a switch between them stores and reloads
  // the same values.
  if (mode == old) return;
  if (old == mode_fiq) {
    std::memcpy(fiq_bank, &r[8], 7 * 4);
  } else if (old == mode_usr || old == mode_sys) {
    std::memcpy(user_bank, &r[8], 7 * 4);
  } else {
    // Only FIQ has its own r8-r12. The other exception modes share the user copies, so five words
    // go there and r13-r14 go to the mode's own pair.
    std::memcpy(user_bank, &r[8], 5 * 4);
    uint32_t* bank = own_bank(*this, old);
    if (!bank) {
      trace_message("illegal mode", old);
      trace_message("illegal mode", old);
      bank = &user_bank[5];
    }
    bank[0] = r[13];
    bank[1] = r[14];
  }
  if (mode == mode_fiq) {
    std::memcpy(&r[8], fiq_bank, 7 * 4);
  } else if (mode == mode_usr || mode == mode_sys) {
    std::memcpy(&r[8], user_bank, 7 * 4);
  } else {
    std::memcpy(&r[8], user_bank, 5 * 4);
    const uint32_t* bank = own_bank(*this, mode);
    if (!bank) {
      trace_message("illegal mode", mode);
      trace_message("illegal mode", mode);
      bank = &user_bank[5];
    }
    r[13] = bank[0];
    r[14] = bank[1];
  }
  cpsr = (cpsr & ~0x1Fu) | mode;
}

// Returns the cycles spent, or 0 when no unmasked line is up. FIQ is tested first and so wins when
// both are pending; it masks both lines, while IRQ entry leaves FIQ open.
uint32_t Arm7::take_interrupt() {
  instruction_cycles = 0;
  uint32_t mode, vector, index, mask;
  if (fiq_input && !(cpsr & flag_f)) {
    mode = mode_fiq, vector = 0x1C, index = 0, mask = flag_i | flag_f;
  } else if (irq_input && !(cpsr & flag_i)) {
    mode = mode_irq, vector = 0x18, index = 1, mask = flag_i;
  } else {
    return 0;
  }
  // pc is the next instruction to fetch, and r14 gets that plus 4, so the handler's usual SUBS pc,
  // r14, #4 resumes there. With pc at 0x100, r14 becomes 0x104.
  const uint32_t return_address = pc + 4;
  const uint32_t old = cpsr;
  // An exception inside a recorded trip marks that recording as spoiled.
  if (idle().mode == 2) idle().spoiled = true;
  switch_mode(mode);
  // Written after switch_mode, which has just loaded r14 from the new bank; an earlier write would
  // go into the interrupted mode's register.
  r[14] = return_address;
  spsr[index] = old;
  pc = vector;
  cpsr = (cpsr & ~flag_t) | mask;
  instruction_cycles += 3;
  return 3;
}

void Arm7::undefined_instruction() {
  const uint32_t old = cpsr;
  // Already the instruction's address + 4, so r14 points at the instruction after the undefined
  // one.
  const uint32_t kept = pc;
  if (idle().mode == 2) idle().spoiled = true;
  switch_mode(mode_und);
  instruction_cycles += 3;
  spsr[4] = old;
  r[14] = kept;
  cpsr = (cpsr & ~0x3Fu) | flag_i | mode_und;
  pc = 4;
}

void arm7::restore_spsr(Arm7& core) {
  const uint32_t index = Arm7::spsr_index(core.cpsr & 0x1F);
  // A mode without an SPSR keeps its CPSR unchanged.
  if (index == 5) return;
  uint32_t word = core.spsr[index];
  if (word & Arm7::flag_t) {
    core.trace_message("thumb state refused", word);
    word &= ~Arm7::flag_t;
  }
  // The banks move first, while cpsr still names the old mode; then the whole word, flags and
  // masks included, replaces it. The SPSR was read before the switch, since the index belongs to
  // the old mode.
  core.switch_mode(word & 0x1F);
  core.cpsr = word;
}

void Arm7::save_registers(Registers& out) const {
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.r, r, sizeof out.r);
  out.pc = pc;
  out.cpsr = cpsr;
  std::memcpy(out.user, user_bank, sizeof out.user);
  std::memcpy(out.fiq, fiq_bank, sizeof out.fiq);
  std::memcpy(out.irq, irq_bank, 8);
  std::memcpy(out.svc, svc_bank, 8);
  std::memcpy(out.abt, abt_bank, 8);
  std::memcpy(out.und, und_bank, 8);
  std::memcpy(out.spsr, spsr, sizeof out.spsr);
  out.irq_input = irq_input;
  out.fiq_input = fiq_input;
  // The live r8-r14 go into the slots of the current mode.
  const uint32_t mode = cpsr & 0x1F;
  // In IRQ mode, for example, r8-r12 go to out.user and r13-r14 to out.irq, while user r13-r14
  // keep the values copied from user_bank.
  uint32_t* high = mode == mode_fiq ? out.fiq : out.user;
  std::memcpy(high, &r[8], 5 * 4);
  uint32_t* own = mode == mode_fiq   ? &out.fiq[5]
                  : mode == mode_irq ? out.irq
                  : mode == mode_svc ? out.svc
                  : mode == mode_abt ? out.abt
                  : mode == mode_und ? out.und
                                     : &out.user[5];
  own[0] = r[13];
  own[1] = r[14];
}

// Fills r8-r14 directly instead of through switch_mode, which would first store the outgoing
// registers over the banks just loaded.
void Arm7::load_registers(const Registers& in) {
  std::memcpy(r, in.r, sizeof in.r);
  pc = in.pc;
  cpsr = in.cpsr;
  std::memcpy(user_bank, in.user, sizeof user_bank);
  std::memcpy(fiq_bank, in.fiq, sizeof fiq_bank);
  std::memcpy(irq_bank, in.irq, 8);
  std::memcpy(svc_bank, in.svc, 8);
  std::memcpy(abt_bank, in.abt, 8);
  std::memcpy(und_bank, in.und, 8);
  std::memcpy(spsr, in.spsr, sizeof spsr);
  irq_input = in.irq_input;
  fiq_input = in.fiq_input;
  const uint32_t mode = cpsr & 0x1F;
  std::memcpy(&r[8], mode == mode_fiq ? fiq_bank : user_bank, 5 * 4);
  const uint32_t* own = mode == mode_fiq   ? &fiq_bank[5]
                        : mode == mode_irq ? irq_bank
                        : mode == mode_svc ? svc_bank
                        : mode == mode_abt ? abt_bank
                        : mode == mode_und ? und_bank
                                           : &user_bank[5];
  r[13] = own[0];
  r[14] = own[1];
}

void Arm7::trace_access(char kind, uint32_t address, uint32_t size, uint32_t value) {
  if (!trace) return;
  // Skipped for 4 bytes, where the shift by 32 would be undefined. A byte value of 0x1A5 is cut to
  // a5, matching the two digits printed.
  if (size < 4) value &= (1u << (8 * size)) - 1;
  char line[64];
  std::snprintf(line, sizeof line, "arm7 %08x %c %08x %u %0*x\n", instruction_address, kind, address, size,
                int(size * 2), value);
  std::fputs(line, trace);
}

void Arm7::trace_message(const char* text, uint32_t value) {
  if (!trace) return;
  char line[128];
  std::snprintf(line, sizeof line, "arm7 %08x # %s %08x\n", instruction_address, text, value);
  std::fputs(line, trace);
}

}  // namespace vesk
