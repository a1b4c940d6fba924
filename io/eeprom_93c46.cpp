/*
 * Runs the serial chip as a state machine over the 128-byte image. set_lines() finds rising clock
 * edges and hands them to start_bit() while a start bit is awaited, then to clocked(), which
 * collects opcode, address and data or shifts data out. Deselection ends whatever is under way and
 * starts the busy time, which the owner runs down through count_down(). settings_check() stands
 * apart and works on plain bytes.
 */
#include "io/eeprom_93c46.h"

#include <cstring>

#include "common/le_bytes.h"

namespace vesk {

Eeprom93c46::Eeprom93c46() { memset(image, 0xFF, sizeof image); }

// The edge is found against the level of the previous call, so every path has to store clk or one
// edge would count twice. ORG is held while a command runs, since its bit counts depend on it.
void Eeprom93c46::set_lines(bool cs, bool clk, bool di, bool org) {
  data_in = di;
  const bool rising = !clock && clk;
  if (!selected) {
    if (!cs) {
      if (state <= Selected) org16 = org;
      clock = clk;
      return;
    }
    // Selection.
    bits = 0;
    shift_in = 0;
    state = Selected;
    selected = true;
    org16 = org;
    if (rising)
      start_bit(di);
    else
      clock = clk;
    return;
  }
  if (!cs) {
    // Deselection: a write or erase now programs the cells.
    if (state == Programming) busy = write_time;
    data_out = true;
    state = Idle;
    selected = false;
    org16 = org;
    clock = clk;
    return;
  }
  // Idle while still selected means a finished or refused command: further clocks do nothing, as
  // only Selected takes a start bit.
  if (state <= Selected) {
    org16 = org;
    if (rising && state == Selected)
      start_bit(di);
    else
      clock = clk;
    return;
  }
  if (rising) clocked(di);
  clock = clk;
}

// A 0 leaves the state at Selected, so zeros ahead of the start bit are skipped. Callers come here
// on a rising edge only, hence the clock set to true.
void Eeprom93c46::start_bit(bool di) {
  // The chip ignores a start bit while it is still programming.
  if (di && busy == 0) {
    state = Command;
    bits = 0;
    shift_in = 0;
  }
  clock = true;
}

void Eeprom93c46::clocked(bool di) {
  switch (state) {
    case Command: {
      shift_in = static_cast<uint16_t>(shift_in * 2 + di);
      ++bits;
      // 2 opcode bits, then 6 (x16) or 7 (x8) address bits.
      const unsigned s = org16 ? 6 : 7;
      // With 16-bit words s is 6 and eight bits complete the command: 10 000101 arrives as 0x85,
      // giving opcode 2 and address 5.
      if (bits < s + 2) break;
      bits = 0;
      opcode = (shift_in >> s) & 3;
      address = shift_in & ((1u << s) - 1);
      shift_in = 0;
      switch (opcode) {
        case 2:  // READ: a dummy 0 first
          data_out = false;
          shift_out = 0;
          state = ReadOut;
          break;
        case 1:  // WRITE
          state = WriteIn;
          break;
        case 3:  // ERASE
          if (write_enabled) {
            if (org16)
              set_word(address & 0x3F, 0xFFFF);
            else
              image[address & 0x7F] = 0xFF;
            state = Programming;
          } else {
            state = Idle;
          }
          break;
        default:
          // Opcode 0 uses the top two address bits as the command: address 0x30 with s = 6 gives
          // 3, EWEN.
          switch (address >> (s - 2)) {
            case 0:  // EWDS
              write_enabled = false;
              state = Idle;
              break;
            case 1:  // WRAL
              state = WriteIn;
              break;
            case 2:  // ERAL
              if (write_enabled) {
                memset(image, 0xFF, sizeof image);
                state = Programming;
              } else {
                state = Idle;
              }
              break;
            default:  // EWEN
              write_enabled = true;
              state = Idle;
              break;
          }
          break;
      }
      break;
    }
    case ReadOut: {
      // Reading runs on through the following words (or bytes) for as long as
      // the clock does, from the last one round to the first: `bits` counts
      // the bits of the one being sent and `address` steps on after it.
      if (bits == 0) {
        // The unit sits at the top of the 32 bits so that bit 31 is the one to send: 0xA500 sends
        // 1, then becomes 0x4A000001 and sends 0.
        if (org16)
          shift_out = static_cast<uint32_t>(word(address & 0x3F)) << 16;
        else
          shift_out = static_cast<uint32_t>(image[address & 0x7F]) << 24;
      } else {
        shift_out = shift_out * 2 + 1;
      }
      data_out = shift_out >> 31;
      if (++bits >= (org16 ? 16 : 8)) {
        bits = 0;
        address = (address + 1) & (org16 ? 0x3F : 0x7F);
      }
      break;
    }
    case WriteIn: {
      const uint16_t v = static_cast<uint16_t>(shift_in * 2 + di);
      shift_in = v;
      ++bits;
      if (bits != (org16 ? 16 : 8)) break;
      // A disabled write still takes all its data bits before it is dropped.
      if (!write_enabled) {
        state = Idle;
        break;
      }
      const bool all = opcode == 0;  // WRAL
      if (org16) {
        for (unsigned n = 0; n < 64; ++n)
          if (all || n == (address & 0x3Fu)) set_word(n, v);
      } else {
        for (unsigned n = 0; n < 128; ++n)
          if (all || n == (address & 0x7Fu)) image[n] = static_cast<uint8_t>(v);
      }
      // The image has changed already; this state only makes deselection start the busy time.
      state = Programming;
      break;
    }
    default:
      break;
  }
}

void Eeprom93c46::reset_lines() {
  state = Idle;
  selected = clock = data_in = write_enabled = false;
  bits = 0;
  shift_in = 0;
  opcode = 0;
  address = 0;
  shift_out = 0;
  data_out = true;
  busy = 0;
}

// Programming itself reads as 1; the busy 0 shows once the chip has been deselected and selected
// again.
bool Eeprom93c46::data_line() const {
  if (state == Selected) return busy == 0;
  if (state == ReadOut) return data_out;
  return true;
}

// A CRC with polynomial 0x1021 in the upper half of r. Feedback leaves the low 16 bits alone, so
// eight shifts empty the low byte for the next input byte. The closing shift8() brings the last
// byte into the returned half; length 0 gives 0xB1A0.
uint16_t settings_check(const uint8_t* bytes, size_t length) {
  uint32_t r = 0x01A18104;
  auto shift8 = [&r] {
    for (int i = 0; i < 8; ++i) {
      const bool out = r >> 31;
      r <<= 1;
      if (out) r ^= 0x10210000;
    }
  };
  for (size_t i = 0; i < length; ++i) {
    r |= bytes[i];
    shift8();
  }
  shift8();
  return static_cast<uint16_t>(r >> 16);
}

void Eeprom93c46::save_lines(uint8_t* out) const {
  put_u32(out, busy);
  put_u32(out + 4, shift_out);
  put_u16(out + 8, shift_in);
  put_u16(out + 10, address);
  out[12] = state;
  out[13] = selected;
  out[14] = clock;
  out[15] = data_in;
  out[16] = org16;
  out[17] = write_enabled;
  out[18] = bits;
  out[19] = opcode;
  out[20] = data_out;
}

void Eeprom93c46::load_lines(const uint8_t* in) {
  busy = get_u32(in);
  shift_out = get_u32(in + 4);
  shift_in = get_u16(in + 8);
  address = get_u16(in + 10);
  state = in[12];
  selected = in[13] != 0;
  clock = in[14] != 0;
  data_in = in[15] != 0;
  org16 = in[16] != 0;
  write_enabled = in[17] != 0;
  bits = in[18];
  opcode = in[19];
  data_out = in[20] != 0;
}

}  // namespace vesk
