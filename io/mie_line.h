// What hangs on the MIE's two serial lines: an I/O board run from its own
// program on the JVS line, and the device on the byte-wide card channel.
// Line time: u64 units of 1/9,216,000,000 s; one MIE cycle (16 MHz) is 576.
#pragma once

#include <cstdint>
#include <span>

namespace vesk {

class Mie;

// The receiving end of a MIE's JVS line.
class MieLine {
 public:
  virtual ~MieLine() = default;
  // A byte that the MIE started to send `time` line units after the start of
  // its current run; it reaches the other side the line's latency later
  // (io/jvs_line.h).
  virtual void receive(uint8_t value, uint64_t time) = 0;
};

// An I/O board that runs from its own program, on the main MIE's line. The
// frame loop interleaves it with the MIE so that neither sees a byte before
// its time.
class IoLineBoard : public MieLine {
 public:
  // The board and its CPU, both queues emptied, the inputs latched again.
  virtual void reset() = 0;
  // One coin into slot 0 or 1 (slot AND 1).
  virtual void add_coin(uint32_t slot) = 0;
  // Runs the board until its line time reaches `until`, handing each byte
  // from the MIE to its chip when the chip's time reaches the byte's.
  virtual void run(uint64_t until) = 0;
  // The board's line time: its own cycle count × 576 (a MIE-type chip) or
  // × 1250 (the TMP90PH44).
  virtual uint64_t now() = 0;
  // The main MIE's line time at the start of its current run.
  virtual void set_mie_time(uint64_t time) = 0;
  // Time of the first event queued towards the MIE; all ones when none.
  virtual uint64_t next_byte_time() = 0;
  // Moves every event due by `time` into the MIE, in order: sense changes
  // into its sense, bytes into its receive ring (dropped when it is full).
  virtual void deliver_bytes(Mie& mie, uint64_t time) = 0;
  // The board's four output bytes.
  virtual std::span<const uint8_t> outputs() = 0;
};

// The device on the MIE's card channel (the card reader).
class MieSerialDevice {
 public:
  virtual ~MieSerialDevice() = default;
  // A byte the MIE sends.
  virtual void receive(uint8_t value) = 0;
  virtual bool has_byte() = 0;
  // 0 when none.
  virtual uint8_t take_byte() = 0;
};

}  // namespace vesk
