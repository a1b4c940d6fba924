/*
 * Turns a frame the MIE has sent into the reply frame and the time it arrives. JvsBus::end_frame
 * unescapes and checks the frame, jvs_chain_request finds the device that takes its packet, and
 * handle answers the packet command by command through the board's virtual methods. The reply is
 * built plain in reply_buffer and then replaced there by its escaped form, so the returned bytes
 * last until the next end_frame or reset. Delays come back along the same path in MIE cycles and
 * become line units at the end.
 */
#include "io/jvs.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

// A reply frame's length byte counts the packet plus the checksum.
constexpr uint32_t largest_packet = 254;

// Status bytes of a reply packet, report bytes of a command.
constexpr uint8_t status_normal = 0x01;
constexpr uint8_t status_unknown_command = 0x02;
constexpr uint8_t status_checksum = 0x03;
constexpr uint8_t status_overflow = 0x04;
constexpr uint8_t report_normal = 0x01;
constexpr uint8_t report_refused = 0x02;

// command_delay_13741 compares its outcome with plain 1 and 2, so these values cannot change
// alone.
constexpr uint32_t outcome_taken = 0;
constexpr uint32_t outcome_refused = 1;
constexpr uint32_t outcome_unsupported = 2;

// Every device on a chain is an I/O board (JvsDevice can only be made by one).
JvsIoBoard& board_of(JvsDevice* device) { return *static_cast<JvsIoBoard*>(device); }

bool rest_addressed(const JvsDevice* device) {
  for (; device; device = device->next)
    if (device->address == 0xFF) return false;
  return true;
}

struct Handled {
  uint32_t length;
  bool reset;  // the device took a reset: the reply is dropped
};

// One device's answer to a packet it takes as its own.
Handled handle(JvsIoBoard& board, const uint8_t* data, uint64_t count, uint8_t* reply, uint32_t limit,
               uint32_t& delay) {
  reply[0] = status_normal;
  uint32_t p = 1;
  uint32_t total = 0;
  uint64_t i = 0;
  // Room for a command's data behind its report byte.
  auto room = [&] { return p + 1 < limit ? limit - p - 1 : 0; };
  auto overflow = [&] { reply[0] = status_overflow; };
  while (i < count) {
    const uint8_t* bytes = data + i;
    const uint64_t left = count - i;
    uint32_t h = 1;
    uint32_t outcome = outcome_taken;
    bool fits = true;
    // Writes the report of a refused command when it fits.
    auto refuse = [&](uint64_t consumed) {
      // A refusal needs only its report byte, so it still fits at p == limit - 1, where room() is
      // 0.
      if (p >= limit) {
        fits = false;
        return;
      }
      reply[p++] = report_refused;
      h = static_cast<uint32_t>(consumed);
      outcome = outcome_refused;
    };
    // A report byte with `n` bytes of data written behind it.
    auto answered = [&](uint32_t n, uint32_t consumed) {
      reply[p] = report_normal;
      p += 1 + n;
      h = consumed;
    };
    // A report byte with one data byte.
    auto one_byte = [&](uint8_t value) {
      if (room() < 1) {
        fits = false;
        return;
      }
      reply[p + 1] = value;
      answered(1, 1);
    };
    // What switches, coins and analog gave.
    auto report = [&](int32_t n, uint64_t consumed) {
      if (n == JvsIoBoard::no_room)
        fits = false;
      else if (n < 0)
        refuse(consumed);
      else
        answered(static_cast<uint32_t>(n), static_cast<uint32_t>(consumed));
    };

    switch (bytes[0]) {
      case 0x10: {
        const char* text = board.identification();
        const uint32_t n = static_cast<uint32_t>(strlen(text)) + 1;
        if (room() < n) {
          fits = false;
          break;
        }
        memcpy(reply + p + 1, text, n);
        answered(n, 1);
        break;
      }
      case 0x11: one_byte(board.command_revision()); break;
      case 0x12: one_byte(board.jvs_revision()); break;
      case 0x13: one_byte(board.communication_version()); break;
      case 0x14: {
        // Tested before the call because room() - 1 would wrap at 0.
        if (room() < 1) {
          fits = false;
          break;
        }
        // The list and its terminating 0.
        const uint32_t n = board.features(reply + p + 1, room() - 1);
        // features returns the list's length even when it wrote nothing, so the overflow shows
        // here: a list of 16 and its 0 need 17.
        if (n + 1 > room()) {
          fits = false;
          break;
        }
        reply[p + 1 + n] = 0x00;
        answered(n + 1, 1);
        break;
      }
      case 0x20:
        // A truncated command is refused and takes the rest of the packet with it: 20 02 has left
        // == 2, so i reaches count.
        if (left < 3)
          refuse(left);
        else if (p >= limit)
          fits = false;
        else
          report(board.switches(reply + p + 1, room(), bytes[1], bytes[2]), 3);
        break;
      case 0x21:
        if (left < 2)
          refuse(left);
        else if (p >= limit)
          fits = false;
        else
          report(board.coins(reply + p + 1, room(), bytes[1]), 2);
        break;
      case 0x22:
        if (left < 2)
          refuse(left);
        else if (p >= limit)
          fits = false;
        else
          report(board.analog(reply + p + 1, room(), bytes[1]), 2);
        break;
      case 0x30:
      case 0x35: {
        if (left <= 3) {
          refuse(left);
          break;
        }
        // Tested before change_coins, so that a command whose report has no place leaves the
        // counters as they were.
        if (p >= limit) {
          fits = false;
          break;
        }
        const int32_t amount = bytes[2] << 8 | bytes[3];
        if (board.change_coins(bytes[1], bytes[0] == 0x30 ? -amount : amount))
          answered(0, 4);
        else
          refuse(4);
        break;
      }
      case 0x32: {
        if (p >= limit) {
          fits = false;
          break;
        }
        if (left == 1) {
          refuse(1);
          break;
        }
        const uint8_t n = bytes[1];
        const uint64_t whole = uint64_t{n} + 2;
        if (left >= whole && board.set_outputs(bytes + 2, n)) {
          answered(0, static_cast<uint32_t>(whole));
          break;
        }
        // A board that skips only 2 bytes reads the output bytes as commands next: 32 04 11 is
        // refused, then 11 is answered. The min keeps i within count.
        refuse(std::min(board.skip_whole_refused_output() ? whole : 2, left));
        break;
      }
      case 0xF0:
        // Such a board resets on the 0xF0 alone, its second byte unread, and the reports gathered
        // before it are dropped too.
        if (board.answers_broadcast()) {
          board.address = 0xFF;
          board.reset();
          delay = 0;
          return {0, true};
        }
        [[fallthrough]];
      default:
        // Unsupported: the reply stops before it, without a report.
        reply[0] = status_unknown_command;
        total += board.command_delay(bytes, 1, outcome_unsupported);
        // Drops the commands behind this one; the `continue` then passes over the fits test and
        // the i += h below.
        i = count;
        continue;
    }
    if (!fits) {
      // The answer would not fit: the reply holds the reports before it.
      overflow();
      break;
    }
    total += board.command_delay(bytes, h, outcome);
    i += h;
  }
  // A total of 0 leaves out the reply delay too. Command 0x11 on the 837-13741 gives 442 + 34 × 3
  // + 26 × 1 + 1061 = 1631 cycles.
  delay = total ? total + board.reply_delay(static_cast<uint32_t>(count), p) : 0;
  return {p, false};
}

}  // namespace

uint32_t jvs_chain_request(JvsDevice* first, uint8_t destination, const uint8_t* data, uint64_t count,
                           uint8_t* reply, uint64_t room, uint32_t& delay) {
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(room, largest_packet));
  uint32_t result = 0;
  delay = 0;
  if (limit < 2) return 0;
  for (JvsDevice* device = first; device; device = device->next) {
    JvsIoBoard& board = board_of(device);
    // Cleared for each device, so a broadcast whose last device stays silent ends with no reply
    // and no delay.
    delay = 0;
    result = 0;
    // Set address: taken by the device furthest from the master that has none
    // yet, whatever the destination.
    if (count == 2 && data[0] == 0xF1) {
      // With two unaddressed devices, F1 01 passes the first and goes to the second; F1 02 then
      // goes to the first.
      if (!rest_addressed(device->next)) continue;
      device->address = data[1];
      reply[0] = status_normal;
      reply[1] = report_normal;
      delay = board.command_delay(data, 2, outcome_taken);
      if (delay) delay += board.reply_delay(2, 2);
      return 2;
    }
    if (destination == 0xFF) {
      if (board.answers_broadcast()) {
        // The next device's answer replaces this one.
        result = handle(board, data, count, reply, limit, delay).length;
      } else if (count >= 2 && data[0] == 0xF0 && data[1] == 0xD9) {
        // A board that does not answer broadcasts still obeys the pair F0 D9, but adds no reply.
        device->address = 0xFF;
        board.reset();
      }
      continue;
    }
    if (device->address != destination) continue;
    const Handled handled = handle(board, data, count, reply, limit, delay);
    if (handled.reset) continue;
    return handled.length;
  }
  return result;
}

bool jvs_chain_addressed(const JvsDevice* device, uint8_t address_before) {
  return address_before != 0xFF && rest_addressed(device);
}

// The device must not be on the chain already: its next is cleared first, and a tail appended
// again would link to itself.
void JvsBus::append_device(JvsDevice& device) {
  device.next = nullptr;
  JvsDevice** end = &head;
  while (*end) end = &(*end)->next;
  *end = &device;
}

uint8_t JvsBus::sense_byte() const {
  if (!head) return 0x8D;
  return head->address != 0xFF && jvs_chain_addressed(head->next, head->address) ? 0x8E : 0x8C;
}

void JvsBus::reset() {
  for (JvsDevice* device = head; device; device = device->next) {
    device->address = 0xFF;
    board_of(device).reset();
  }
  memset(send_buffer, 0, sizeof send_buffer);
  memset(reply_buffer, 0, sizeof reply_buffer);
  send_count = 0;
  reply_length = 0;
  reply_delay = 0;
}

JvsReply JvsBus::end_frame(uint16_t divisor) {
  reply_length = 0;
  reply_delay = 0;
  if (send_count == 0) return {reply_buffer, 0, 0};

  // Unescape in place; a leading sync byte is skipped, a later one is data.
  uint8_t* frame = send_buffer;
  // Decoding in place works because n never passes i. D0 DF becomes E0; a D0 with nothing behind
  // it is dropped.
  uint32_t n = 0;
  for (uint32_t i = frame[0] == 0xE0 ? 1 : 0; i < send_count; ++i) {
    if (frame[i] == 0xD0) {
      if (++i == send_count) break;
      frame[n++] = static_cast<uint8_t>(frame[i] + 1);
    } else {
      frame[n++] = frame[i];
    }
  }
  send_count = 0;

  uint8_t sum = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  // Destination, length, one data byte and the sum make 4 the least. In 01 02 10 13 the sum is 01
  // + 02 + 10 and the length is n - 2.
  const bool sum_right = n >= 4 && sum == frame[n - 1];
  uint8_t* packet = reply_buffer;
  uint32_t length = 0;
  if (!sum_right || frame[0] == 0 || frame[1] != n - 2) {
    packet[0] = 0x00;
    packet[1] = 0x02;
    packet[2] = status_checksum;
    length = 3;
    // Only a wrong sum takes time here; a wrong length or destination 0 under a right sum leaves
    // the delay 0.
    if (head && n >= 4 && !sum_right) reply_delay = board_of(head).bad_frame_delay(n - 3);
  } else if (head) {
    // The 3 bytes held back are destination, length and checksum. As j is at most 254, j + 1 fits
    // the length byte.
    const uint32_t j =
        jvs_chain_request(head, frame[0], frame + 2, n - 3, packet + 2, buffer_size - 3, reply_delay);
    if (j) {
      packet[0] = 0x00;
      packet[1] = static_cast<uint8_t>(j + 1);
      length = j + 2;
    }
  }

  if (length) {
    uint8_t check = 0;
    for (uint32_t i = 0; i < length; ++i) check = static_cast<uint8_t>(check + packet[i]);
    packet[length] = check;
    // Escaped into a frame of its own, kept when it fits.
    uint8_t encoded[1 + 2 * buffer_size];
    uint32_t e = 0;
    encoded[e++] = 0xE0;
    for (uint32_t i = 0; i <= length; ++i) {
      const uint8_t b = packet[i];
      if (b == 0xD0 || b == 0xE0) {
        encoded[e++] = 0xD0;
        encoded[e++] = static_cast<uint8_t>(b - 1);
      } else {
        encoded[e++] = b;
      }
    }
    // A reply of 254 bytes makes a packet of 257, which could escape to 1 + 2 × 257 = 515 bytes;
    // above 512 nothing is sent.
    if (e <= buffer_size) {
      memcpy(reply_buffer, encoded, e);
      reply_length = e;
    }
  }

  const uint64_t d = divisor == 0 ? 1 : std::min<uint64_t>(divisor, 21474);
  // With divisor 1, a delay of 1631 cycles gives 100,000 + 939,456 = 1,039,456 units; no delay
  // gives 200,000.
  const uint64_t time = reply_delay == 0 ? d * 200000 : d * 100000 + uint64_t{reply_delay} * 576;
  return {reply_buffer, reply_length, time};
}

}  // namespace vesk
