// The 93C46 serial EEPROM: 1 Kbit, 64 words of 16 bits or 128 bytes by its ORG
// pin. The Hikaru has two: the main board's on the master SH-4's port A and the
// MIE board's on the MIE's port 5. The games keep their settings in them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

class Eeprom93c46 {
 public:
  enum State : uint8_t {
    Idle = 0,
    Selected = 1,     // waiting for the start bit
    Command = 2,      // receiving opcode and address
    ReadOut = 3,      // shifting data out
    WriteIn = 4,      // receiving the data to write
    Programming = 5,  // waiting for deselection
  };

  Eeprom93c46();

  // One change of the input lines; a write or erase starts programming when
  // the chip is deselected afterwards.
  void set_lines(bool cs, bool clk, bool di, bool org16);

  // The DO line: while selected and waiting, 1 when ready (0 while programming);
  // while reading out, the current data bit; otherwise 1.
  bool data_line() const;

  // The board's reset: the chip deselected, write-disabled and ready; the
  // contents stay.
  void reset_lines();

  // The owner's frame loop counts the programming time down.
  void count_down(uint32_t time) { busy = time >= busy ? 0 : busy - time; }

  // What a state keeps besides the image (`write_time` is the owner's):
  // u32 busy, u32 shift_out, u16 shift_in, u16 address, state, the bools
  // selected, clock, data_in, org16, write_enabled, then bits, opcode and
  // data_out; little-endian.
  static constexpr uint32_t line_state_size = 21;
  void save_lines(uint8_t* out) const;
  void load_lines(const uint8_t* in);

  uint8_t image[128];
  uint32_t write_time = 0;  // programming time in the owner's unit
  uint32_t busy = 0;        // programming time left
  uint8_t state = Idle;
  bool selected = false;
  bool clock = false;
  bool data_in = false;
  bool org16 = false;
  bool write_enabled = false;
  uint8_t bits = 0;  // of the current phase; reading, of the byte or word being sent
  uint16_t shift_in = 0;
  uint8_t opcode = 0;
  uint16_t address = 0;  // reading, of the byte or word being sent
  uint32_t shift_out = 0;
  bool data_out = true;

 private:
  void start_bit(bool di);
  void clocked(bool di);
  uint16_t word(unsigned n) const { return static_cast<uint16_t>(image[2 * n] << 8 | image[2 * n + 1]); }
  void set_word(unsigned n, uint16_t v) {
    image[2 * n] = static_cast<uint8_t>(v >> 8);
    image[2 * n + 1] = static_cast<uint8_t>(v);
  }
};

// The check value the games keep beside each copy of their settings.
uint16_t settings_check(const uint8_t* bytes, size_t length);

}  // namespace vesk
