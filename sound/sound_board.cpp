// The sound board: building, the frame loop, the ARM7's bus map, the SH-4
// side's window and the board's state item.
#include "sound/sound_board.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/services.h"

namespace vesk {

namespace {

// Drives an AICA and its ARM7 in step and serves accesses to them from both processors. Board time
// is turned into frames; for each one the AICA makes a stereo pair, then the ARM7, unless held,
// runs its share of cycles. While the ARM7 is held, frames may be owed instead, so accesses from
// the host side begin with catch_up to see the board as if they had been made on time. Wave RAM is
// indexed through the AICA's current mask, and the ARM7 is told before another agent reads or
// changes it.
template <class T>
void put(uint8_t* item, uint32_t offset, const T& value) {
  std::memcpy(item + offset, &value, sizeof value);
}
template <class T>
void get(const uint8_t* item, uint32_t offset, T& value) {
  std::memcpy(&value, item + offset, sizeof value);
}

// Offsets in the state item.
constexpr uint32_t kItemRemainder = 0x0000, kItemDebt = 0x0008, kItemRegisters = 0x000C, kItemImage = 0x00A4,
                   kItemCounters = 0x80A4, kItemCountdowns = 0x80AC, kItemPending = 0x80B8, kItemFiqLevel = 0x80BA,
                   kItemArmReset = 0x80BC, kItemFiq = 0x80BD, kItemHostLine = 0x80BE, kItemClockEnable = 0x80BF,
                   kItemClock = 0x80C0, kItemClockFrames = 0x80C4, kItemChannels = 0x80C8, kItemDsp = 0x8FC8,
                   kItemSampleCounter = 0x9310, kItemNoise = 0x9314, kItemHeld = 0x9318;
// The offsets are written out by hand; these checks stop the build when a change in a saved
// structure's size would make neighbouring fields overlap or leave a gap.
static_assert(kItemChannels + 64 * kAicaChannelSaved == kItemDsp);
static_assert(kItemDsp + sizeof(AicaDspState) == kItemSampleCounter);

}  // namespace

// The channels and the DSP: only a skipped loop is woken by a read of a page
// it changed; a write drops a recording or wakes a loop that touched its page.
void SoundBoard::ArmWatcher::before_read(uint32_t address, uint64_t length) {
  // Clamped rather than cut to 32 bits: a length of 0x100000000 would otherwise become 0 and
  // announce nothing.
  arm->before_other_read(address, uint32_t(std::min<uint64_t>(length, 0xFFFFFFFF)));
}

void SoundBoard::ArmWatcher::before_write(uint32_t address, uint64_t length) {
  arm->before_other_write(address, uint32_t(std::min<uint64_t>(length, 0xFFFFFFFF)));
}

// Members are built in the order the class declares them, so arm exists before watcher takes its
// address, and watcher before aica does.
SoundBoard::SoundBoard(unsigned index_, uint32_t clock, uint8_t* wave, std::function<void(bool)> host_line)
    : host_interrupt_line(std::move(host_line)),
      board_clock(clock),
      wave_ram(wave),
      arm(this),
      watcher(&arm),
      aica(this, wave, &watcher),
      index(index_) {
  // Waits for the body because it asks aica for its mask, and aica is built after arm.
  check_window();
  aica.trace = stderr;
  arm.enable_idle_skipping(env_flag("VESK_TURNS", true));
  if (env_flag("VESK_ARM7_TRANSLATE", true)) arm.enable_translation();
  arm.forget_translations();
  if (const char* base = getenv("VESK_ARM7_TRACE")) {
    const std::string path = std::string(base) + (index == 0 ? "-m.txt" : "-s.txt");
    // A failed open leaves the trace null, which the destructor tests before closing.
    arm.trace = fopen(path.c_str(), "w");
  }
}

SoundBoard::~SoundBoard() {
  if (arm.trace) fclose(arm.trace);
}

void SoundBoard::print_host_code(FILE* stream) const {
  if (arm.host_code_size() != 0)
    fprintf(stream, "arm7 %c: host code of %u KB\n", index == 0 ? 'M' : 'S', arm.host_code_size() >> 10);
}

void SoundBoard::settle_arm() { arm.settle(); }

// Owed frames are made with the old registers first; after the reset they would come out
// differently.
void SoundBoard::reset_aica(bool clock_from_host) {
  catch_up();
  settle_arm();
  aica.reset(clock_from_host);
}

void SoundBoard::load_clock(const char* path) {
  // The host's time is set before the file is looked at, so each early return below leaves a
  // usable clock.
  reset_aica(true);
  if (!path || !*path) return;
  bool not_regular;
  FILE* file = open_regular_file(path, &not_regular);
  if (not_regular) {
    fprintf(stderr, "ERROR: AICA: clock file '%s' is not a regular file: the time of the host\n", path);
    return;
  }
  if (!file) {
    printf("AICA: clock file '%s' not found: the time of the host\n", path);
    return;
  }
  // The file holds a few characters; far more than any number it may hold.
  char text[4097];
  const size_t got = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  // At most 4096 bytes were read, so the terminator fits in the last place.
  text[got] = 0;
  char* end;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  const long long read = strtoll(text, &end, 10);
  if (end == text) {
    fprintf(stderr, "ERROR: AICA: clock file '%s' holds no number: the time of the host\n", path);
    return;
  }
  // ERANGE catches what does not fit in long long, the comparisons what does not fit in 32 bits.
  if (errno == ERANGE || read < INT32_MIN || read > INT32_MAX) {
    fprintf(stderr, "ERROR: AICA: clock file '%s' holds a number out of range: the time of the host\n", path);
    return;
  }
  const int offset = int(read);
  // Unsigned addition wraps, so a negative offset works too: -10 becomes 0xFFFFFFF6, and adding it
  // moves the clock back ten seconds.
  aica.clock = uint32_t(offset) + host_clock_seconds();
  aica.clock_frames = 0;
  printf("AICA: clock file '%s': %d s ahead of the host\n", path, offset);
}

bool SoundBoard::write_clock_file(const char* path) {
  char text[24];
  // The wrapped difference read as signed is negative for a clock behind the host, the form
  // load_clock adds back. The longest text, -2147483648 with its newline, fits easily.
  const int n = snprintf(text, sizeof text, "%d\n", int32_t(aica.clock - host_clock_seconds()));
  return write_file(path, text, size_t(n));
}

void SoundBoard::print_access(FILE* stream, const char* cpu, bool write, uint32_t address, uint32_t size,
                              uint64_t value) const {
  const char board = index == 0 ? 'M' : 'S';
  if (write)
    fprintf(stream, "%s : AICA/%c W%u @%08X = %lX\n", cpu, board, size * 8, address & 0xFFFFFF, (unsigned long)value);
  else
    fprintf(stream, "%s : AICA/%c R%u @%08X\n", cpu, board, size * 8, address & 0xFFFFFF);
}

// Passes the AICA's present mask on to the ARM7's RAM window. It has to run again after anything
// that may change the mask and before the ARM7 runs.
void SoundBoard::check_window() { arm.set_window(wave_ram, kWaveRamSize, aica.wave_mask()); }

void SoundBoard::set_arm_fiq(bool level) { arm.set_fiq(level); }

void SoundBoard::hold_arm_reset(bool hold) {
  if (hold) {
    arm_held = true;
  } else if (arm_held) {
    arm_held = false;
    arm_debt = 0;
    arm.reset();
  }
}

void SoundBoard::set_host_interrupt(bool level) {
  // Calling an empty std::function would throw, so a board without a host line skips the call.
  if (host_interrupt_line) host_interrupt_line(level);
}

uint32_t SoundBoard::arm_read(uint32_t address, uint32_t size) {
  if (address < kWaveRamSize) {
    const uint32_t mask = aica.wave_mask();
    uint32_t value = 0;
    // Bytes are joined with the lowest address in the lowest bits. The mask is applied to each
    // byte, so an access across the end of a mirror wraps to its start.
    for (uint32_t i = 0; i < size; i++) value |= uint32_t(wave_ram[(address + i) & mask]) << (8 * i);
    return value;
  }
  if (address < 0x808000) return aica.read_register(address, size, true);
  return 0xFFFFFFFF;
}

void SoundBoard::arm_write(uint32_t address, uint32_t size, uint32_t value) {
  if (address < kWaveRamSize) {
    const uint32_t mask = aica.wave_mask();
    for (uint32_t i = 0; i < size; i++) wave_ram[(address + i) & mask] = uint8_t(value >> (8 * i));
    return;
  }
  if (address < 0x808000) {
    aica.write_register(address - 0x800000, size, value);
    // The write may have changed the wave mask, and the ARM7 may go on using its window at once.
    check_window();
  }
}

uint64_t SoundBoard::peek(uint32_t address, uint32_t length) {
  if (address < kWaveRamSize) {
    const uint32_t mask = aica.wave_mask();
    uint64_t value = 0;
    // Limited to eight bytes, as a shift by 64 or more is undefined.
    for (uint32_t i = 0; i < std::min(length, 8u); i++) value |= uint64_t(wave_ram[(address + i) & mask]) << (8 * i);
    return value;
  }
  if (address < 0x808000) return aica.read_register(address, length, false);
  return 0xFFFFFFFF;
}

uint64_t SoundBoard::read_wave(uint32_t offset, uint32_t length) {
  catch_up();
  if (length == 0) return 0;
  const uint32_t mask = aica.wave_mask();
  // The ARM7 is told after the owed frames are made and before the bytes are read, so that a
  // skipped loop can bring its RAM up to date first.
  arm.before_other_read(offset & mask, std::min(length, 8u));
  uint64_t value = 0;
  for (uint32_t i = 0; i < std::min(length, 8u); i++) value |= uint64_t(wave_ram[(offset + i) & mask]) << (8 * i);
  return value;
}

void SoundBoard::write_wave(uint32_t offset, uint32_t length, uint64_t value) {
  catch_up();
  if (length == 0) return;
  const uint32_t mask = aica.wave_mask();
  // The notice must come before the bytes change, while the ARM7's recorded view of them still
  // holds.
  arm.before_other_write(offset & mask, std::min(length, 8u));
  for (uint32_t i = 0; i < std::min(length, 8u); i++) wave_ram[(offset + i) & mask] = uint8_t(value >> (8 * i));
}

// The caller has to ask again for what lies past the page: at 0x1FF0 with want 0x40, length
// becomes 0x10. The ARM7 is told about the range once, here, so the pointer is for use right away
// and not for keeping.
uint8_t* SoundBoard::wave_pointer(uint32_t offset, uint32_t want, bool for_write, uint32_t& length) {
  catch_up();
  const uint32_t at = offset & aica.wave_mask();
  length = std::min(want, 0x1000 - (at & 0xFFF));
  if (for_write)
    arm.before_other_write(at, length);
  else
    arm.before_other_read(at, length);
  return wave_ram + at;
}

bool SoundBoard::host_read(uint32_t address, uint32_t size, uint64_t& value) {
  catch_up();
  const uint32_t a = address & 0xFFFFFF;
  // Bit 23 is tested first, so the whole upper half of the 16 MB window is wave RAM and the ranges
  // below lie in the lower half.
  if (a & 0x800000) {
    value = read_wave(a - 0x800000, size);
    return true;
  }
  if (a >= 0x700000 && a < 0x708000) {
    value = aica.read_register(a, std::min(size, 4u), true);
    return true;
  }
  if (a >= 0x710000 && a < 0x710010) {
    value = aica.read_clock(a);
    return true;
  }
  value = 0;
  return false;
}

SoundBoard::HostWrite SoundBoard::host_write(uint32_t address, uint32_t size, uint64_t value) {
  catch_up();
  const uint32_t a = address & 0xFFFFFF;
  if (a & 0x800000) {
    write_wave(a - 0x800000, size, value);
    return HostWrite::done;
  }
  if (a >= 0x700000 && a < 0x708000) {
    // A register write can change what a recorded idle loop depends on, so the loop is left before
    // the write.
    settle_arm();
    aica.write_register(a - 0x700000, std::min(size, 4u), uint32_t(value));
    return HostWrite::done;
  }
  if (a >= 0x710000 && a < 0x710010) return aica.write_clock(a, uint32_t(value)) ? HostWrite::clock_set : HostWrite::done;
  return HostWrite::unhandled;
}

// Changes the remainder, so it must be called once for each span. The carried fraction keeps the
// rate exact: with 44100 frames a second and a clock of 1000, one tick gives 44 frames and leaves
// 100, and ten single ticks give 441, the same as one span of ten.
uint64_t SoundBoard::frames_of(uint32_t span) {
  const uint64_t total = uint64_t(span) * Aica::kFramesPerSecond + frame_remainder;
  frame_remainder = total % board_clock;
  return total / board_clock;
}

void SoundBoard::run(uint32_t span) {
  catch_up();
  make_frames(frames_of(span));
}

void SoundBoard::owe(uint32_t span) {
  // Taken once before the choice, so both ways count the same frames and keep the same remainder.
  const uint64_t frames = frames_of(span);
  if (!arm_held || !lazy) {
    catch_up();
    make_frames(frames);
    return;
  }
  // Owing nothing, the chip is up to date: count from here.
  if (owed == 0) owed_limit = aica.frames_to_host_change();
  owed += frames;
  // With a limit of 5, owing 3 and then 2 makes all five frames in the second call.
  if (owed >= owed_limit) catch_up();
}

void SoundBoard::make_owed() {
  if (partner) partner->catch_up();
  const uint64_t frames = owed;
  // Cleared before the frames are made, so a catch_up reached from inside make_frames does not
  // make them again. If just the partner owed frames, the call below gets 0 and does nothing.
  owed = 0;
  make_frames(frames);
}

void SoundBoard::make_frames(uint64_t frames) {
  if (arm_held && frames >= 4) {
    // Nothing runs between the frames: the AICA makes them in blocks (worth
    // their setting up from four frames on; a video line of the Hikaru's
    // gives two or three, its owed frames many).
    const size_t at = samples.size();
    // The buffer is grown before its address is taken, since growing may move it.
    samples.resize(at + 2 * frames);
    std::vector<int16_t>& exts = frame_exts;
    // Frames the partner has not made stay silent.
    exts.assign(2 * frames, 0);
    if (partner)
      for (size_t i = 0; i + 1 < 2 * frames && partner->samples.size() > at + i + 1; i += 2) {
        // The partner's samples are taken from the same position as this board's own, so both
        // buffers must be filled and emptied in step.
        exts[i] = partner->samples[at + i];
        exts[i + 1] = partner->samples[at + i + 1];
      }
    // Set once for the block: with the ARM7 held, it cannot change the mask or its watches between
    // these frames. The loop below sets them again for each frame.
    aica.wave.mask = aica.wave_mask();
    aica.wave.read_watch = arm.read_watch();
    aica.wave.write_watch = arm.write_watch();
    aica.run_frames(uint32_t(frames), exts.data(), samples.data() + at);
    return;
  }
  for (uint64_t f = 0; f < frames; f++) {
    const size_t at = samples.size();
    if (partner && partner->samples.size() > at + 1) {
      aica.dsp.exts[0] = partner->samples[at];
      aica.dsp.exts[1] = partner->samples[at + 1];
    } else {
      aica.dsp.exts[0] = aica.dsp.exts[1] = 0;
    }
    aica.wave.mask = aica.wave_mask();
    aica.wave.read_watch = arm.read_watch();
    aica.wave.write_watch = arm.write_watch();
    int16_t left, right;
    aica.run_frame(left, right);
    samples.push_back(left);
    samples.push_back(right);
    if (!arm_held) {
      // A register write since the last run may have changed the mask.
      check_window();
      // Cycles run beyond the share are taken off the next one. With a debt of 10 the budget is
      // 502; if 505 cycles run, the new debt is 10 + 505 - 512 = 3. A debt of 600 skips this run
      // and falls to 88.
      const int32_t budget = int32_t(kArmCyclesPerFrame) - arm_debt;
      const uint32_t ran = budget > 0 ? arm.run(uint32_t(budget)) : 0;
      arm_debt = arm_debt + int32_t(ran) - int32_t(kArmCyclesPerFrame);
    }
  }
}

// Adds silence without advancing the AICA or the ARM7. Its own remainder keeps the fraction of
// real frames in frame_remainder untouched.
void SoundBoard::run_silent(uint32_t span) {
  catch_up();
  const uint64_t total = uint64_t(span) * Aica::kFramesPerSecond + silent_remainder;
  const uint64_t frames = total / board_clock;
  silent_remainder = total % board_clock;
  samples.resize(samples.size() + 2 * frames, 0);
}

bool SoundBoard::save_state(StateStream& stream) {
  // After this nothing is owed, so the owed count needs no place in the item.
  catch_up();
  settle_arm();
  // Zeroed, so bytes that no field covers are the same in each save.
  std::vector<uint8_t> item(kStateSize, 0);
  uint8_t* p = item.data();
  put(p, kItemRemainder, frame_remainder);
  put(p, kItemDebt, arm_debt);
  Arm7::Registers registers;
  arm.save_registers(registers);
  put(p, kItemRegisters, registers);
  std::memcpy(p + kItemImage, aica.regs, sizeof aica.regs);
  for (int t = 0; t < 3; t++) {
    put(p, kItemCounters + 2 * t, aica.timer_counter[t]);
    put(p, kItemCountdowns + 4 * t, aica.timer_countdown[t]);
  }
  put(p, kItemPending, aica.host_pending);
  put(p, kItemFiqLevel, aica.fiq_level);
  p[kItemArmReset] = aica.arm_reset;
  p[kItemFiq] = aica.fiq_asserted;
  p[kItemHostLine] = aica.host_line;
  p[kItemClockEnable] = aica.clock_write_enable;
  put(p, kItemClock, aica.clock);
  put(p, kItemClockFrames, aica.clock_frames);
  // Saves the first kAicaChannelSaved bytes of a channel; what follows them is left out of the
  // item.
  for (int n = 0; n < 64; n++) std::memcpy(p + kItemChannels + n * kAicaChannelSaved, &aica.channels[n], kAicaChannelSaved);
  put(p, kItemDsp, aica.dsp);
  put(p, kItemSampleCounter, aica.sample_counter);
  put(p, kItemNoise, aica.noise);
  p[kItemHeld] = arm_held;
  return stream.write(p, kStateSize);
}

bool SoundBoard::load_state(StateStream& stream) {
  // Frames owed from before the load belong to the old state and are made with it.
  catch_up();
  std::vector<uint8_t> item(kStateSize);
  // A failed read returns before any saved field is replaced.
  if (!stream.read(item.data(), kStateSize)) return false;
  const uint8_t* p = item.data();
  std::memcpy(aica.regs, p + kItemImage, sizeof aica.regs);
  // Sets a bit for each of the 64 channels, as their registers have just been replaced.
  aica.setups_stale = ~0ull;
  for (int t = 0; t < 3; t++) {
    get(p, kItemCounters + 2 * t, aica.timer_counter[t]);
    get(p, kItemCountdowns + 4 * t, aica.timer_countdown[t]);
  }
  get(p, kItemPending, aica.host_pending);
  get(p, kItemFiqLevel, aica.fiq_level);
  // Derived from bit 9 of the register at 0x2800, so the register image must be in place first.
  aica.mem8mb = (aica.reg(0x2800) >> 9) & 1;
  aica.arm_reset = p[kItemArmReset] != 0;
  aica.fiq_asserted = p[kItemFiq] != 0;
  aica.host_line = p[kItemHostLine] != 0;
  aica.clock_write_enable = p[kItemClockEnable] != 0;
  get(p, kItemClock, aica.clock);
  get(p, kItemClockFrames, aica.clock_frames);
  for (int n = 0; n < 64; n++) {
    std::memcpy(&aica.channels[n], p + kItemChannels + n * kAicaChannelSaved, kAicaChannelSaved);
    aica.channels[n].filter_key = -1;
  }
  get(p, kItemDsp, aica.dsp);
  // Works from the DSP state just loaded, so it cannot come earlier.
  aica.decode_dsp_program();
  get(p, kItemSampleCounter, aica.sample_counter);
  get(p, kItemNoise, aica.noise);
  // May reset the ARM7 and clear arm_debt when the hold is released. The saved debt, registers and
  // held flag are therefore loaded after it, or the reset would wipe them out.
  hold_arm_reset(aica.arm_reset);
  set_arm_fiq(aica.fiq_asserted);
  set_host_interrupt(aica.host_line);
  get(p, kItemRemainder, frame_remainder);
  get(p, kItemDebt, arm_debt);
  Arm7::Registers registers;
  get(p, kItemRegisters, registers);
  arm.load_registers(registers);
  arm_held = p[kItemHeld] != 0;
  // Comes last, once the registers and the held flag are those of the loaded state.
  arm.after_state_load();
  return true;
}

}  // namespace vesk
