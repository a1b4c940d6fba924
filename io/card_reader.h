// The magnetic card reader CRP-1231BR-10 on the MIE's card channel, imitated
// at the level of its replies: framed commands (STX, LEN, body, ETX, BCC)
// answered with ACK or NAK, each run when the MIE asks with ENQ, one card of
// three 72-byte tracks, and the player's card kept in a card file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "io/mie_line.h"

namespace vesk {

class CardReader final : public MieSerialDevice {
 public:
  static constexpr uint32_t track_size = 72;
  static constexpr uint32_t track_data = 69;
  static constexpr uint32_t image_size = 3 * track_size;  // 216
  static constexpr uint32_t data_file_size = 3 * track_data;  // 207: tracks without their framing bytes
  static constexpr uint32_t frame_size = 256;
  static constexpr uint32_t queue_size = 258;
  static constexpr uint32_t short_size = 16;
  static constexpr uint32_t positions = 10;
  // The fields a state keeps, in a block of this size (zero-filled).
  static constexpr uint32_t block_size = 1296;

  // A reader with no card, its idle reply made. `log` takes the errors,
  // `trace` (may be null) the exchange.
  CardReader(std::string card_file, FILE* log, FILE* trace);

  // MieSerialDevice.
  void receive(uint8_t value) override;
  bool has_byte() override;
  uint8_t take_byte() override;

  // Reads the card file (or its ".bak" copy when the file is not whole) into
  // the card image; true when the reader then holds the player's card.
  bool load_card_file();
  // The board's reset: the exchange starts again; the card stays.
  void reset_exchange();

  void make_reply(uint8_t command, uint8_t status1, uint8_t status2, const uint8_t* data, uint32_t length);
  void handle_command(const uint8_t* frame, uint32_t length);
  void read_track(const uint8_t* parameters, uint32_t count);
  // 0: no such file or one of another size; 1: read, not whole; 2: whole.
  int load_card(const std::string& path, uint8_t* image);
  uint8_t status_byte() const;

  void trace_frame(const char* name, const uint8_t* bytes, uint32_t count);
  void trace_command(uint8_t command, const char* text);

  // The state's block of the reader's fields; a load keeps the position,
  // exchange state and counts within their ranges.
  void save_block(uint8_t* block) const;
  void load_block(const uint8_t* block);

  std::string card_file;
  bool card_file_loaded = false;
  uint8_t image[image_size] = {};
  uint8_t position = 0;  // 0 no card, 1 ejected, 2 read with faults, 7 issued or taken in, 8 read or written
  bool new_card = false;  // issued by 0xB0: never written to the card file
  bool card_out = false;
  bool mode_flag = false;
  bool status_bit5 = true;
  uint8_t setting = 4;
  uint8_t exchange_state = 0;  // 0 idle, 2 a command waits for ENQ, 3 a read waits for a card
  uint8_t receive_buffer[frame_size] = {};
  uint32_t receive_count = 0;
  uint8_t waiting_command[frame_size] = {};
  uint32_t waiting_length = 0;
  uint8_t short_command[short_size] = {};
  uint32_t short_length = 0;
  uint8_t reply[frame_size] = {};
  uint32_t reply_length = 0;
  bool reply_sent = false;
  uint8_t send_queue[queue_size] = {};
  uint32_t send_read = 0;
  uint32_t send_count = 0;
  FILE* log;
  FILE* trace;
  bool reported_commands[256] = {};
  bool reported_frame = false;

 private:
  void queue(uint8_t value);
  void queue_reply();
  void enquiry(uint8_t value);
  void frame_done();
  void eject();
  void write_tracks(const uint8_t* data, uint32_t count);
  void tell_frame_error(const char* format, unsigned value);
};

// Each track all zero (blank) or framed by 0xFF with its check byte (whole).
bool card_image_whole(const uint8_t* image);

// Writes a whole image to the card file, first copying a whole card that the
// file held before to "<path>.bak"; a file that already holds the image is
// left alone.
void write_card_file(const std::string& path, const uint8_t* image, FILE* log);

}  // namespace vesk
