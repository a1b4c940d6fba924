/*
 * Emulates a serial card reader through its framed protocol. Bytes given to receive gather into a
 * frame; frame_done checks it, queues ACK or NAK and stores the command; a later ENQ makes enquiry
 * run it and queue the reply, which take_byte hands out. exchange_state ties these steps together,
 * telling whether a command is stored or a read still waits for a card. Commands act on one card
 * image and a position code, and eject and write save the image to the card file unless the card
 * was newly issued.
 */
#include "io/card_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/le_bytes.h"
#include "common/services.h"

namespace vesk {

namespace {

constexpr uint8_t stx = 0x02;
constexpr uint8_t etx = 0x03;
constexpr uint8_t enq = 0x05;
constexpr uint8_t ack = 0x06;
constexpr uint8_t nak = 0x15;

// The card's place on its way through the reader, as the five sensors see it.
constexpr uint8_t position_pattern[CardReader::positions] = {0x00, 0x01, 0x03, 0x07, 0x06,
                                                             0x0E, 0x0C, 0x1C, 0x18, 0x10};

// The tracks a read or write picks, by its parameter '0' to '6'.
constexpr uint8_t track_sets[7] = {0b001, 0b010, 0b100, 0b011, 0b101, 0b110, 0b111};

bool odd_parity(uint8_t v) { return __builtin_popcount(v) & 1; }

// The XOR of the 69 data bytes, complemented; the 0xFF bytes at 0 and 70 stay out of it. A single
// 0x31 followed by zeros gives 0xCE.
uint8_t check_byte(const uint8_t* track) {
  uint8_t x = 0;
  for (uint32_t i = 1; i <= CardReader::track_data; ++i) x ^= track[i];
  return static_cast<uint8_t>(~x);
}

bool track_blank(const uint8_t* track) {
  return std::all_of(track, track + CardReader::track_size, [](uint8_t b) { return b == 0; });
}

bool track_whole(const uint8_t* track) {
  return track[0] == 0xFF && track[70] == 0xFF && track[71] == check_byte(track);
}

// Bytes 1 to LEN.
uint8_t frame_bcc(const uint8_t* frame, uint32_t len) {
  uint8_t x = 0;
  for (uint32_t i = 1; i <= len; ++i) x ^= frame[i];
  return x;
}

// At most `limit` bytes of the file; nothing when it cannot be opened or is
// not a regular file.
bool read_head(const std::string& path, uint8_t* out, uint32_t limit, uint32_t& count, bool* not_regular = nullptr) {
  FILE* f = open_regular_file(path.c_str(), not_regular);
  if (!f) return false;
  count = static_cast<uint32_t>(fread(out, 1, limit, f));
  fclose(f);
  return true;
}

}  // namespace

bool card_image_whole(const uint8_t* image) {
  for (uint32_t t = 0; t < 3; ++t) {
    const uint8_t* track = image + t * CardReader::track_size;
    if (!track_blank(track) && !track_whole(track)) return false;
  }
  return true;
}

void write_card_file(const std::string& path, const uint8_t* image, FILE* log) {
  if (!card_image_whole(image)) {
    if (log) fprintf(log, "card: '%s' %s\n", path.c_str(), "not written: a track is neither blank nor whole");
    return;
  }
  // One byte more than an image, so that a longer file shows as a count of 217 and is not taken
  // for a card of 216.
  uint8_t old[CardReader::image_size + 1];
  uint32_t count = 0;
  if (read_head(path, old, sizeof old, count)) {
    // Returning here also keeps the .bak file: saving the same card twice would otherwise replace
    // the older copy with the current card.
    if (count == CardReader::image_size && memcmp(old, image, CardReader::image_size) == 0) return;
    // Any whole card the file held is kept as it was, in either size: a
    // 207-byte file of track data is whole by its form.
    const bool whole = (count == CardReader::image_size && card_image_whole(old)) ||
                       count == CardReader::data_file_size;
    if (whole && !write_file(path + ".bak", old, count) && log)
      fprintf(log, "card: '%s' %s\n", path.c_str(), "kept no copy of the card before");
  }
  if (!write_file(path, image, CardReader::image_size) && log)
    fprintf(log, "card: '%s' %s\n", path.c_str(), "not written");
}

CardReader::CardReader(std::string card_file, FILE* log, FILE* trace)
    : card_file(std::move(card_file)), log(log), trace(trace) {
  // A reply must exist before the first ENQ, since enquiry sends whatever reply holds when no
  // command is stored.
  make_reply(0x10, '0', '0', nullptr, 0);
}

// The card file --------------------------------------------------------------

int CardReader::load_card(const std::string& path, uint8_t* out) {
  uint8_t bytes[image_size + 1];
  uint32_t count = 0;
  bool not_regular;
  if (!read_head(path, bytes, sizeof bytes, count, &not_regular)) {
    if (not_regular && log) fprintf(log, "card: file '%s' is not a regular file\n", path.c_str());
    return 0;
  }
  if (count == image_size) {
    memcpy(out, bytes, image_size);
  } else if (count == data_file_size) {
    // Bare track data gets its framing here: the second track's 69 bytes, at file offset 69, land
    // at image offset 73. The check byte comes after the copy it covers. The result is whole, so
    // this path returns 2.
    for (uint32_t t = 0; t < 3; ++t) {
      uint8_t* track = out + t * track_size;
      track[0] = 0xFF;
      memcpy(track + 1, bytes + t * track_data, track_data);
      track[70] = 0xFF;
      track[71] = check_byte(track);
    }
  } else {
    if (log) fprintf(log, "card: file '%s' holds %u bytes, %u or %u expected\n", path.c_str(), count, image_size,
                     data_file_size);
    return 0;
  }
  return card_image_whole(out) ? 2 : 1;
}

bool CardReader::load_card_file() {
  if (card_file.empty()) return false;
  // Loads straight into image, so a file of the right size that is not whole stays there as a
  // faulty card, and counts as loaded, unless the copy below replaces it.
  const int got = load_card(card_file, image);
  int copy = 0;
  if (got != 2) {
    uint8_t second[image_size] = {};
    copy = load_card(card_file + ".bak", second);
    if (copy == 2) {
      memcpy(image, second, image_size);
      if (log)
        fprintf(log, "card: '%s' is not whole: its copy '%s.bak' taken\n", card_file.c_str(), card_file.c_str());
    }
  }
  card_file_loaded = got != 0 || copy == 2;
  return card_file_loaded;
}

// Frames ---------------------------------------------------------------------

uint8_t CardReader::status_byte() const {
  // Bits 0 to 4 are the sensors, bit 5 is status_bit5, and mode_flag selects bit 7 or bit 6.
  // Position 7 with both flags set gives 0x1C | 0x20 | 0x80 = 0xBC.
  uint8_t v = position_pattern[position < positions ? position : 0];
  if (status_bit5) v |= 0x20;
  v |= mode_flag ? 0x80 : 0x40;
  return v;
}

// LEN counts from its own byte to ETX, so it is the data length plus 6, and the BCC stands at
// index LEN + 1. Three tracks give 207 data bytes, LEN 213 and 215 bytes in all. The status byte
// is taken at the call, so position and mode_flag must be changed before it if the reply is to
// show them.
void CardReader::make_reply(uint8_t command, uint8_t status1, uint8_t status2, const uint8_t* data,
                            uint32_t length) {
  length = std::min<uint32_t>(length, 248);
  reply[0] = stx;
  reply[1] = static_cast<uint8_t>(length + 6);
  reply[2] = command;
  reply[3] = status_byte();
  reply[4] = status1;
  reply[5] = status2;
  if (data && length) memcpy(reply + 6, data, length);
  reply[length + 6] = etx;
  reply[length + 7] = frame_bcc(reply, length + 6);
  reply_length = length + 8;
  reply_sent = false;
  if (position == 0) card_out = false;
}

void CardReader::trace_frame(const char* name, const uint8_t* bytes, uint32_t count) {
  if (!trace) return;
  fprintf(trace, "card: %s (%u bytes)", name, count);
  for (uint32_t i = 0; i < count && i < 32; ++i) fprintf(trace, " %02x", bytes[i]);
  if (count > 32) fputs(" ...", trace);
  fputc('\n', trace);
}

void CardReader::trace_command(uint8_t command, const char* text) {
  if (!trace || reported_commands[command]) return;
  reported_commands[command] = true;
  fprintf(trace, "card: command %02x: %s\n", command, text);
}

void CardReader::tell_frame_error(const char* format, unsigned value) {
  // One flag serves both kinds of frame error, so the first silences the later ones. A format
  // without a conversion leaves value unused, which printf allows.
  if (reported_frame) return;
  reported_frame = true;
  if (log) fprintf(log, format, value);
}

void CardReader::queue(uint8_t value) {
  // Bytes beyond the queue's room are lost.
  if (send_count < queue_size) send_queue[send_count++] = value;
}

bool CardReader::has_byte() { return send_read < send_count; }

uint8_t CardReader::take_byte() {
  if (send_read >= send_count) return 0;
  const uint8_t v = send_queue[send_read++];
  // Draining the queue gives its full room back; taken bytes free no room before that.
  if (send_read == send_count) send_read = send_count = 0;
  return v;
}

void CardReader::receive(uint8_t value) {
  if (receive_count == 0) {
    if (value == stx) {
      receive_buffer[0] = value;
      receive_count = 1;
      short_length = 0;
    } else if (value == enq || value == nak) {
      enquiry(value);
    }
    return;
  }
  receive_buffer[receive_count++] = value;
  const uint32_t len = receive_buffer[1];
  // The smallest frame has LEN 6: LEN itself, the command, three more bytes and ETX. Less is
  // dropped without a NAK.
  if (receive_count == 2 && len < 6) {
    receive_count = 0;
    return;
  }
  // Stops before receive_count can index past the buffer: LEN 255 would call for 257 bytes.
  if (receive_count == frame_size) {
    tell_frame_error("card: frame longer than 256 bytes dropped\n", 0);
    receive_count = 0;
    return;
  }
  if (receive_count == len + 2) frame_done();
}

void CardReader::frame_done() {
  const uint32_t len = receive_buffer[1];
  trace_frame("rx", receive_buffer, receive_count);
  if (receive_buffer[len] == etx && receive_buffer[len + 1] == frame_bcc(receive_buffer, len)) {
    queue(ack);
    if (trace) fputs("card: tx ACK\n", trace);
    if (exchange_state == 3) {
      // While a read waits for its card only these are taken.
      switch (receive_buffer[2]) {
        case 0x10: case 0x1C: case 0x20: case 0x40: case 0xE0: case 0xFF:
          // The waiting read must survive in waiting_command, so these commands go to a buffer of
          // their own, cut to 16 bytes. Others are acknowledged and dropped.
          short_length = std::min(receive_count, short_size);
          memcpy(short_command, receive_buffer, short_length);
          break;
        default:
          break;
      }
    } else {
      memcpy(waiting_command, receive_buffer, receive_count);
      waiting_length = receive_count;
      exchange_state = 2;
    }
  } else {
    tell_frame_error("card: bad frame, BCC %02x\n", receive_buffer[len + 1]);
    queue(nak);
    if (trace) fputs("card: tx NAK\n", trace);
  }
  receive_count = 0;
}

// In state 0 this sends the last reply again. In state 2 ENQ runs the stored command and NAK does
// nothing. In state 3 it serves a short command on ENQ; otherwise it repeats the waiting reply
// while there is no card, and completes the read once there is one.
void CardReader::enquiry(uint8_t value) {
  if (trace) fputs(value == enq ? "card: rx ENQ\n" : "card: rx NAK\n", trace);
  if (exchange_state == 2) {
    if (value == nak) return;
    handle_command(waiting_command, waiting_length);
  } else if (exchange_state == 3) {
    if (value == enq && short_length != 0) {
      uint8_t command[short_size];
      const uint32_t length = short_length;
      memcpy(command, short_command, length);
      short_length = 0;
      // 0x40 cancels the read, 0x20 is told that it still waits, and 0xFF resets the exchange with
      // no reply sent. The rest go to handle_command, which ends the wait by setting state 0.
      switch (command[2]) {
        case 0x40:
          exchange_state = 0;
          make_reply(0x40, '0', '0', nullptr, 0);
          break;
        case 0x20:
          make_reply(0x33, '0', '4', nullptr, 0);
          break;
        case 0xFF:
          reset_exchange();
          return;
        default:
          handle_command(command, length);
          break;
      }
    } else if (position == 0) {
      make_reply(0x33, '0', '4', nullptr, 0);
    } else {
      // The read's parameters still stand in waiting_command, because handle_command keeps
      // waiting_length in state 3.
      const uint32_t data = waiting_length > 8 ? waiting_length - 8 : 0;
      read_track(waiting_command + 6, std::min<uint32_t>(data, 3));
      // The card it waited for is there: the read is over.
      exchange_state = 0;
      waiting_length = 0;
    }
  }
  queue_reply();
}

void CardReader::queue_reply() {
  // A repeated reply is refreshed: the status byte is current and a refusal '2' becomes '0', while
  // the data stay. The BCC covers these bytes, so it is worked out again after them.
  if (reply_sent) {
    const uint32_t len = reply[1];
    reply[3] = status_byte();
    reply[4] = '0';
    if (reply[5] != '3') reply[5] = '0';
    reply[len + 1] = frame_bcc(reply, len);
    if (position == 0) card_out = false;
  }
  for (uint32_t i = 0; i < reply_length; ++i) queue(reply[i]);
  reply_sent = true;
  trace_frame("tx", reply, reply_length);
}

void CardReader::reset_exchange() {
  card_out = false;
  // mode_flag must be cleared before make_reply, which puts it into the status byte. image,
  // position and new_card are left as they are.
  mode_flag = false;
  setting = 4;
  exchange_state = 0;
  receive_count = 0;
  waiting_length = 0;
  short_length = 0;
  send_read = send_count = 0;
  make_reply(0x10, '0', '0', nullptr, 0);
}

// Commands -------------------------------------------------------------------

void CardReader::eject() {
  // The callers make their reply after this, so it shows position 1. card_out makes read_track
  // refuse from here on until it is cleared.
  position = 1;
  card_out = true;
  if (!new_card && !card_file.empty()) write_card_file(card_file, image, log);
}

void CardReader::handle_command(const uint8_t* frame, uint32_t length) {
  const uint8_t* data = frame + 6;
  const uint32_t n = length > 8 ? length - 8 : 0;
  const uint8_t command = frame[2];
  const uint8_t first = n ? data[0] : 0;
  // Cleared before the dispatch so that read_track can set it to 3; the test at the end of the
  // method then keeps the waiting command.
  exchange_state = 0;
  if ((command == 0x1C || command == 0xE0) && n == 0) {
    make_reply(0x10, '0', '2', nullptr, 0);
  } else {
    switch (command) {
      case 0x10:
      case 0x1C: {
        bool ok = first == '0' || first == '1';
        // '1' ejects, and needs mode_flag if there is a card. Without a card it succeeds and does
        // nothing, as '0' does.
        if (first == '1' && position != 0) {
          if (mode_flag)
            eject();
          else
            ok = false;
        }
        make_reply(0x10, '0', ok ? '0' : '2', nullptr, 0);
        break;
      }
      case 0xE0:
        make_reply(0x10, '0', '0', nullptr, 0);
        break;
      case 0x20:
        make_reply(0x20, '0', '0', nullptr, 0);
        break;
      case 0x33:
        read_track(data, n);
        break;
      case 0x40:
        make_reply(0x40, '0', '2', nullptr, 0);
        break;
      case 0x53:
        write_tracks(data, n);
        break;
      case 0x7A:
        // The parameter is a binary number, not a digit: 0x01 to 0x14 pass, while '1' (0x31) is
        // refused.
        make_reply(0x7A, '0', first >= 1 && first <= 20 ? '0' : '2', nullptr, 0);
        break;
      case 0x7C:
        make_reply(0x7C, '0', position >= 2 ? '0' : '2', nullptr, 0);
        break;
      case 0x80: {
        const bool ok = position != 0 && mode_flag;
        if (ok) eject();
        make_reply(0x80, '0', ok ? '0' : '2', nullptr, 0);
        break;
      }
      case 0xA0:
        if (!mode_flag || card_out) {
          make_reply(0xA0, '0', '2', nullptr, 0);
        } else {
          trace_command(0xA0, "cleaning card given at once");
          make_reply(0xA0, '0', '0', nullptr, 0);
        }
        break;
      case 0xB0:
        if (!status_bit5) {
          make_reply(0xB0, '0', '5', nullptr, 0);
        } else if (position == 0 || position == 9) {
          // The first track is framed with zero data and the other two stay blank, so the new card
          // passes card_image_whole.
          memset(image, 0, sizeof image);
          image[0] = 0xFF;
          image[70] = 0xFF;
          image[71] = 0xFF;  // the complement of 69 zero bytes
          position = 7;
          new_card = true;
          make_reply(0xB0, '0', '0', nullptr, 0);
        } else {
          make_reply(0xB0, '0', '2', nullptr, 0);
        }
        break;
      case 0xC1:
        if (first >= '1' && first <= '9') {
          setting = static_cast<uint8_t>(first - '0');
          make_reply(0xC1, '0', '0', nullptr, 0);
        } else {
          make_reply(0xC1, '0', '2', nullptr, 0);
        }
        break;
      case 0xD0: {
        const bool wanted = first == '1';
        // Asking for the value mode_flag already has is refused: after a reset '1' succeeds, and a
        // second '1' gets '2'. A missing parameter, or one other than '1', asks for false.
        const bool ok = wanted != mode_flag;
        if (ok) mode_flag = wanted;
        make_reply(0xD0, '0', ok ? '0' : '2', nullptr, 0);
        break;
      }
      default:
        trace_command(command, "not answered as the program does: refused");
        make_reply(command, '0', '2', nullptr, 0);
        break;
    }
  }
  if (exchange_state != 3) waiting_length = 0;
}

// All checks come before image is touched, so a refused write leaves the card as it was. The
// parameters are '0', then '0' for 7-bit or '1' for 8-bit data, then the track choice.
void CardReader::write_tracks(const uint8_t* data, uint32_t n) {
  bool ok = n >= 3 && data[0] == '0' && (data[1] == '0' || data[1] == '1') && data[2] >= '0' && data[2] <= '6';
  if (n >= 1 && data[0] == '1') trace_command(0x53, "variable length write refused");
  const uint8_t* bytes = data + 3;
  const uint32_t given = n > 3 ? n - 3 : 0;
  uint8_t picked = 0;
  if (ok) {
    picked = track_sets[data[2] - '0'];
    const uint32_t used = std::min<uint32_t>(given, track_data * static_cast<uint32_t>(__builtin_popcount(picked)));
    if (data[1] == '0')
      for (uint32_t i = 0; i < used; ++i)
        if (bytes[i] & 0x80) ok = false;
  }
  if (ok && (position == 0 || position == 1 || position == 9)) ok = false;
  if (!ok) {
    make_reply(0x53, '0', '2', nullptr, 0);
    return;
  }
  uint32_t next = 0;
  for (uint32_t t = 0; t < 3; ++t) {
    if (!(picked & (1u << t))) continue;
    uint8_t* track = image + t * track_size;
    for (uint32_t i = 0; i < track_data; ++i, ++next) {
      // Short data is filled up with zeros. next runs on across tracks, so each picked track
      // continues where the one before ended.
      uint8_t b = next < given ? bytes[next] : 0;
      // Makes the count of one bits even, as read_track expects: 0x31 has three and is stored as
      // 0xB1, 0x30 has two and stays.
      if (data[1] == '0' && odd_parity(b)) b |= 0x80;
      track[1 + i] = b;
    }
    track[0] = 0xFF;
    track[70] = 0xFF;
    track[71] = check_byte(track);
  }
  position = 8;
  if (!new_card && !card_file.empty()) write_card_file(card_file, image, log);
  make_reply(0x53, '0', '0', nullptr, 0);
}

// Without a card a valid read enters state 3 and answers '4', and enquiry calls this again once
// position is no longer 0. With a card it verifies the picked tracks and replies at once.
void CardReader::read_track(const uint8_t* p, uint32_t count) {
  if (count < 3 || p[0] < '0' || p[0] > '2' || (p[1] != '0' && p[1] != '1') || p[2] < '0' || p[2] > '6' ||
      card_out) {
    exchange_state = 0;
    make_reply(0x33, '0', '2', nullptr, 0);
    return;
  }
  if (p[0] != '0') trace_command(0x33, "read mode other than '0' answered as '0'");
  if (position == 0) {
    if (!mode_flag) {
      make_reply(0x33, '0', '2', nullptr, 0);
      return;
    }
    exchange_state = 3;
    // Made before position changes, so this reply still shows no card; the next ENQ finds position
    // 7 and reads.
    make_reply(0x33, '0', '4', nullptr, 0);
    // The player's card from the card file is taken in while the read waits;
    // it is the player's own, so eject and write keep it in the file.
    if (card_file_loaded) {
      position = 7;
      new_card = false;
    }
    return;
  }
  const bool plain = p[1] == '0';  // bit 7 is the parity bit
  const uint8_t picked = track_sets[p[2] - '0'];
  uint8_t out[3 * track_data];
  uint32_t length = 0;
  uint32_t tracks = 0;
  uint8_t failed = 0;
  for (uint32_t t = 0; t < 3; ++t) {
    if (!(picked & (1u << t))) continue;
    ++tracks;
    const uint8_t* track = image + t * track_size;
    uint8_t* o = out + length;
    length += track_data;
    // A track without its leading 0xFF yields zeros, while one that fails a later check still
    // yields its bytes. length has grown already, so each picked track keeps its place in the
    // data.
    if (track[0] != 0xFF) {
      memset(o, 0, track_data);
      failed |= static_cast<uint8_t>(1u << t);
      continue;
    }
    const bool whole = track_whole(track);
    bool good = whole && !plain;
    if (whole && plain) {
      good = true;
      for (uint32_t i = 0; i < track_data; ++i)
        if (odd_parity(track[1 + i])) good = false;
    }
    if (!good) failed |= static_cast<uint8_t>(1u << t);
    for (uint32_t i = 0; i < track_data; ++i)
      o[i] = plain ? static_cast<uint8_t>(track[1 + i] & 0x7F) : track[1 + i];
  }
  if (failed == 0) {
    position = 8;
    make_reply(0x33, '0', '0', out, length);
    return;
  }
  position = 2;
  if (tracks == 1 || failed == picked) {
    make_reply(0x33, '1', '0', nullptr, 0);
    return;
  }
  // The letter names the set of failed tracks, and the data of all picked ones follow. With
  // parameter '6' and just the second track bad, failed is 0b010 and the code 'R'. Entries 0 and 7
  // are not reached: 0 returned above, and 7 means that all picked tracks failed.
  static constexpr uint8_t names[8] = {0, 'Q', 'R', 'T', 'S', 'U', 'V', 0};
  make_reply(0x33, names[failed], '0', out, length);
}

// State ----------------------------------------------------------------------

void CardReader::save_block(uint8_t* b) const {
  // load_block reads the same offsets, so both must change together. Clearing first gives the
  // gaps, such as bytes 225 to 227, a fixed value; the last field ends at 1294 of 1296.
  memset(b, 0, block_size);
  memcpy(b, image, image_size);
  b[216] = position;
  b[217] = new_card;
  b[218] = card_out;
  b[219] = mode_flag;
  b[220] = status_bit5;
  b[221] = setting;
  b[222] = exchange_state;
  b[223] = reply_sent;
  b[224] = card_file_loaded;
  put_u32(b + 228, receive_count);
  put_u32(b + 232, waiting_length);
  put_u32(b + 236, short_length);
  put_u32(b + 240, reply_length);
  put_u32(b + 244, send_read);
  put_u32(b + 248, send_count);
  memcpy(b + 252, receive_buffer, frame_size);
  memcpy(b + 508, waiting_command, frame_size);
  memcpy(b + 764, short_command, short_size);
  memcpy(b + 780, reply, frame_size);
  memcpy(b + 1036, send_queue, queue_size);
}

void CardReader::load_block(const uint8_t* b) {
  memcpy(image, b, image_size);
  position = b[216] < positions ? b[216] : 0;
  new_card = b[217] != 0;
  card_out = b[218] != 0;
  mode_flag = b[219] != 0;
  status_bit5 = b[220] != 0;
  setting = b[221];
  exchange_state = b[222] < 4 ? b[222] : 0;
  reply_sent = b[223] != 0;
  card_file_loaded = b[224] != 0;
  // Counts beyond their buffers (a damaged state) empty them.
  receive_count = get_u32(b + 228);
  // receive stores a byte before it checks the count, so frame_size itself would already write
  // past the buffer.
  if (receive_count >= frame_size) receive_count = 0;
  waiting_length = get_u32(b + 232);
  if (waiting_length > frame_size) waiting_length = 0;
  short_length = get_u32(b + 236);
  if (short_length > short_size) short_length = 0;
  reply_length = get_u32(b + 240);
  // A reply shorter than its own frame is made again.
  if (reply_length > frame_size || reply_length < 8 || b[780 + 1] + 2u != reply_length) reply_length = 0;
  send_read = get_u32(b + 244);
  send_count = get_u32(b + 248);
  if (send_count > queue_size || send_read > send_count) send_read = send_count = 0;
  memcpy(receive_buffer, b + 252, frame_size);
  memcpy(waiting_command, b + 508, frame_size);
  memcpy(short_command, b + 764, short_size);
  memcpy(reply, b + 780, frame_size);
  memcpy(send_queue, b + 1036, queue_size);
  // Comes last because the reply takes in the restored position and flags, and the copy into reply
  // would overwrite it.
  if (reply_length == 0) make_reply(0x10, '0', '0', nullptr, 0);
}

}  // namespace vesk
