// One Hikaru sound board: an AICA, its ARM7 and the board's 8 MB wave RAM
// (owned by the Hikaru). The board makes 44100 stereo frames a second of board
// time and runs the ARM7 512 cycles for each.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/state_stream.h"
#include "sound/aica.h"
#include "sound/arm7/arm7.h"

namespace vesk {

class SoundBoard : public AicaHost, public Arm7Bus {
 public:
  static constexpr uint32_t kWaveRamSize = 0x800000;
  static constexpr uint32_t kStateSize = 37664;
  static constexpr uint32_t kArmCyclesPerFrame = 512;

  // Another agent is about to touch wave RAM the ARM7 may be watching.
  class ArmWatcher : public WaveMemory::Watcher {
   public:
    explicit ArmWatcher(Arm7* arm) : arm(arm) {}
    void before_read(uint32_t address, uint64_t length) override;
    void before_write(uint32_t address, uint64_t length) override;
    Arm7* arm;
  };

  enum class HostWrite { done, clock_set, unhandled };

  // index 0 is the main board, 1 the option board; clock is board-time ticks a second.
  SoundBoard(unsigned index, uint32_t clock, uint8_t* wave_ram, std::function<void(bool)> host_line);
  ~SoundBoard() override;
  SoundBoard(const SoundBoard&) = delete;
  SoundBoard& operator=(const SoundBoard&) = delete;

  // Board time in clock ticks: frames are appended to samples.
  void run(uint32_t span);
  void run_silent(uint32_t span);
  // The same as run for the Hikaru's slices, except that with the ARM7 held
  // the frames are owed and made in one go (in blocks) before anything can
  // see or change the board: catch_up, which every access from outside
  // calls; at the latest in the slice of a frame that could move the host
  // interrupt line, so that it moves in the same slice as before.
  void owe(uint32_t span);
  bool owes() const { return owed != 0 || (partner && partner->owed != 0); }
  bool lazy = true;  // false: owe runs at once, as run (the tests set it to compare the two)
  // Makes the owed frames, the partner's first (its output is the main board's input).
  void catch_up() {
    if (owes()) make_owed();
  }

  // AicaHost.
  void set_arm_fiq(bool level) override;
  void hold_arm_reset(bool hold) override;
  void set_host_interrupt(bool level) override;

  // Arm7Bus: what the ARM7's RAM window does not serve.
  uint32_t read8(uint32_t address) override { return arm_read(address, 1); }
  uint32_t read16(uint32_t address) override { return arm_read(address, 2); }
  uint32_t read32(uint32_t address) override { return arm_read(address, 4); }
  void write8(uint32_t address, uint32_t value) override { arm_write(address, 1, value); }
  void write16(uint32_t address, uint32_t value) override { arm_write(address, 2, value); }
  void write32(uint32_t address, uint32_t value) override { arm_write(address, 4, value); }
  uint64_t peek(uint32_t address, uint32_t length) override;

  // The SH-4 side, by the low 24 bits of an address in the board's window:
  // wave RAM (bit 23), the registers (0x700000) and the clock (0x710000).
  // False or unhandled: nobody answers there.
  bool host_read(uint32_t address, uint32_t size, uint64_t& value);
  HostWrite host_write(uint32_t address, uint32_t size, uint64_t value);
  uint64_t read_wave(uint32_t offset, uint32_t length);
  void write_wave(uint32_t offset, uint32_t length, uint64_t value);
  // A host pointer at the offset and the bytes to the end of its 4 KB page (at most want).
  uint8_t* wave_pointer(uint32_t offset, uint32_t want, bool for_write, uint32_t& length);

  // The statistics line of the ARM7's host code, when it has any.
  void print_host_code(FILE* stream) const;

  // Leaves a recorded idle loop before the ARM7's surroundings change.
  void settle_arm();

  // The AICA's reset from the board (the ARM7 held): the clock from the host or kept.
  void reset_aica(bool clock_from_host);
  // At the Hikaru's reset: the clock from the host, then, given a path (main
  // board), moved by the offset kept in that clock file.
  void load_clock(const char* path);
  // Keeps the clock's offset from the host after the SH-4 side set the clock.
  bool write_clock_file(const char* path);
  // The Hikaru's access trace line for this board's window.
  void print_access(FILE* stream, const char* cpu, bool write, uint32_t address, uint32_t size, uint64_t value) const;

  bool save_state(StateStream& stream);
  bool load_state(StateStream& stream);

  std::function<void(bool)> host_interrupt_line;
  uint32_t board_clock;
  uint64_t frame_remainder = 0;
  uint64_t silent_remainder = 0;
  std::vector<int16_t> frame_exts;  // the partner's pairs for the frames of a run with the ARM7 held
  bool arm_held = true;
  int32_t arm_debt = 0;
  uint8_t* wave_ram;
  Arm7 arm;
  ArmWatcher watcher;
  Aica aica;
  std::vector<int16_t> samples;
  SoundBoard* partner = nullptr;  // main board: the option board, whose output feeds the DSP
  unsigned index;

 private:
  uint64_t frames_of(uint32_t span);
  void make_frames(uint64_t frames);
  void make_owed();

  uint64_t owed = 0;        // frames of board time not made yet
  uint64_t owed_limit = 0;  // made at the latest when owed reaches it

  uint32_t arm_read(uint32_t address, uint32_t size);
  void arm_write(uint32_t address, uint32_t size, uint32_t value);
  void check_window();
};

}  // namespace vesk
