// The JVS bus seen at the level of whole frames. When the cabinet's I/O board
// is imitated instead of run from its program, the MIE's serial port hands
// every byte its program sends to a JvsBus; when the program ends a frame
// (port 0x90 bit 0 falling) the bus decodes it, passes the packet along a
// daisy chain of JvsDevices, and gives the MIE back the encoded reply frame
// and the time its first byte arrives.
//
// Frame on the wire: E0 (sync), destination, length (bytes that follow,
// checksum included), data, checksum (sum of destination to last data byte).
// D0 escapes the next byte, which is sent minus one.
#pragma once

#include <cstdint>

namespace vesk {

// The cabinet's inputs as every JVS board sees them.
class JvsInputs {
 public:
  virtual ~JvsInputs() = default;
  // Polls the cabinet; the system byte (bit 7 Test).
  virtual uint8_t poll_system() = 0;
  // Player 0 or 1; 0 for others. Bit 15 START ... bit 0 PUSH10.
  virtual uint16_t player_switches(uint32_t player) = 0;
  // Channel 0-7; 0x8000 beyond.
  virtual uint16_t analog(uint32_t channel) = 0;
};

class JvsIoBoard;

// One device on the bus. Every device is a JvsIoBoard.
class JvsDevice {
 public:
  virtual ~JvsDevice() = default;

  JvsDevice* next = nullptr;  // next along the chain, away from the master
  uint8_t address = 0xFF;     // 0xFF: not addressed yet

 private:
  friend class JvsIoBoard;
  JvsDevice() = default;
};

// The JVS commands of an I/O board. Delays are in MIE cycles (16 MHz, 576
// line units each).
class JvsIoBoard : public JvsDevice {
 public:
  // What switches, coins and analog answer when the report would not fit in
  // the room they are given (nothing is written then).
  static constexpr int32_t no_room = -2;
  // What they answer for parameters they refuse.
  static constexpr int32_t refused = -1;

  virtual uint32_t bad_frame_delay(uint32_t data_length) = 0;
  // Zero-terminated; answered to 0x10.
  virtual const char* identification() = 0;
  virtual uint8_t command_revision() = 0;       // 0x11
  virtual uint8_t jvs_revision() = 0;           // 0x12
  virtual uint8_t communication_version() = 0;  // 0x13
  // The function list of 0x14 without its terminating 0: its length, the
  // bytes written only when they fit in the room.
  virtual uint32_t features(uint8_t* out, uint32_t room) = 0;
  // Count written, refused or no_room.
  virtual int32_t switches(uint8_t* out, uint32_t room, uint8_t players, uint8_t bytes_per_player) = 0;
  virtual int32_t coins(uint8_t* out, uint32_t room, uint8_t slots) = 0;
  virtual bool change_coins(uint8_t slot, int32_t amount) = 0;
  virtual int32_t analog(uint8_t* out, uint32_t room, uint8_t channels) = 0;
  virtual bool set_outputs(const uint8_t* bytes, uint8_t count) = 0;
  // A refused 0x32 consumes its whole length (true) or only its first 2 bytes.
  virtual bool skip_whole_refused_output() = 0;
  // The device takes a frame to address 0xFF as its own.
  virtual bool answers_broadcast() = 0;
  // Clears the coin counters and the output bytes.
  virtual void reset() = 0;
  // Added once to a reply.
  virtual uint32_t reply_delay(uint32_t request_length, uint32_t reply_length) = 0;
  // outcome: 0 taken, 1 refused, 2 unsupported command.
  virtual uint32_t command_delay(const uint8_t* bytes, uint32_t length, uint32_t outcome) = 0;
  // Coin counter index 0 or 1, or -1 for none.
  virtual int32_t coin_slot(uint8_t slot) = 0;

 protected:
  JvsIoBoard() = default;
};

// Hands one packet (the bytes between the length byte and the checksum) to
// the chain from `first`. Writes the reply packet (status, then per command a
// report and its data) into `reply` and returns its length, 0 for no reply;
// `delay` gets the reply's delay in MIE cycles. The reply never exceeds
// min(room, 254) bytes, so that its frame's length byte holds it: a command
// whose answer would not fit ends the handling with status 4 (overflow).
uint32_t jvs_chain_request(JvsDevice* first, uint8_t destination, const uint8_t* data, uint64_t count,
                           uint8_t* reply, uint64_t room, uint32_t& delay);

// False when `address_before` is 0xFF; else true when every device from
// `device` to the end of the chain has an address (true for none).
bool jvs_chain_addressed(const JvsDevice* device, uint8_t address_before);

// An encoded reply frame for the MIE.
struct JvsReply {
  const uint8_t* bytes;  // the bus's reply buffer
  uint32_t length;       // 0: no reply
  // Line units (1/9,216,000,000 s) from the frame end to the first byte;
  // 0 when nothing was sent.
  uint64_t first_byte_time;
};

class JvsBus {
 public:
  static constexpr uint32_t buffer_size = 512;

  // Puts the device at the end of the chain (not owned).
  void append_device(JvsDevice& device);

  // A byte has left the MIE's transmitter; bytes beyond 512 are lost.
  void append_sent(uint8_t byte) {
    if (send_count < buffer_size) send_buffer[send_count++] = byte;
  }

  // The MIE's program ended a frame: decodes the send buffer, asks the chain
  // and encodes the reply into the reply buffer. `divisor` is the MIE's serial
  // divisor as programmed (0 counts as 1, at most 21,474).
  JvsReply end_frame(uint16_t divisor);

  // MIE port 0x91: 0x8E when every device has an address, 0x8C when one has
  // not (bit 1 is the sense line), 0x8D with an empty chain.
  uint8_t sense_byte() const;

  // Board reset: every device unaddressed and reset, buffers, counts and
  // delay cleared.
  void reset();

  JvsDevice* head = nullptr;
  uint8_t send_buffer[buffer_size] = {};
  uint8_t reply_buffer[buffer_size] = {};
  uint32_t send_count = 0;
  uint32_t reply_length = 0;  // bytes of the encoded reply
  uint32_t reply_delay = 0;   // MIE cycles
};

}  // namespace vesk
