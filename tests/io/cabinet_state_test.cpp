// The MIE side's state item: every field at its place in the item, for the
// imitation and for both I/O boards run from their programs; pads and the
// other board's range zero; a load giving back what was saved, refusing
// counts and indices out of range with nothing changed; and the 837-13551
// running on after a load as if it had never been saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "io/card_reader.h"
#include "io/io_837_13551.h"
#include "io/io_837_13741.h"
#include "io/mie_board.h"
#include "mie_board_test_util.h"
#include "mie_test_util.h"

namespace vesk {
namespace {

using mie_board_test::LineBoard;
using mie_test::Bytes;
using mie_test::program;

Bytes file_bytes(const char* path, uint32_t size) {
  Bytes bytes;
  if (FILE* f = fopen(path, "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
  }
  EXPECT_FALSE(bytes.empty()) << path;
  bytes.resize(size, 0xFF);
  return bytes;
}

uint64_t le(const uint8_t* p, uint32_t size) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

void put_le(uint8_t* p, uint32_t size, uint64_t v) {
  for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first offset at which two items differ; -1 when they are alike.
int64_t first_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return -2;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  return -1;
}

// One field of the item: where it is, and how the test puts a pattern (its
// little-endian bytes as the item must hold them) into the board.
struct Row {
  std::string name;
  uint32_t offset, size;
  std::function<void(MieBoard&, const uint8_t*)> set;
  int64_t value = -1;  // a count, index or flag: this value; else distinct bytes
  void (*shape)(Bytes&) = nullptr;  // what the field's own rules ask of its bytes
};

using Rows = std::vector<Row>;

// A number or flag of any width, from its bytes in the item.
template <typename Get>
Row number(std::string name, uint32_t offset, uint32_t size, Get get, int64_t value = -1) {
  return {std::move(name), offset, size,
          [get, size](MieBoard& b, const uint8_t* p) {
            auto& field = get(b);
            field = static_cast<std::remove_reference_t<decltype(field)>>(le(p, size));
          },
          value};
}

template <typename Get>
Row flag(std::string name, uint32_t offset, Get get) {
  return {std::move(name), offset, 1, [get](MieBoard& b, const uint8_t* p) { get(b) = p[0] != 0; }, 1};
}

template <typename Get>
Row bytes(std::string name, uint32_t offset, uint32_t size, Get get) {
  return {std::move(name), offset, size, [get, size](MieBoard& b, const uint8_t* p) { memcpy(get(b), p, size); }};
}

// Where a MIE's rows are.
struct MiePlaces {
  uint32_t z80, window, registers, latches, six, serial, card, card_wait, sequence, source7;
};
constexpr MiePlaces main_mie_places{39056, 39094, 41142, 41206, 41214, 41220, 42300, 42308, 42312, 42313};
constexpr MiePlaces chip_mie_places{1240, 1278, 3326, 3390, 3398, 3404, 4484, 4492, 4496, 4497};

using MieOf = Mie& (*)(MieBoard&);

void add_mie_rows(Rows& rows, const std::string& who, const MiePlaces& at, MieOf m) {
  // The registers in Z80::Registers' own order: the flags as 0 or 1, the
  // interrupt mode 2.
  rows.push_back({who + " Z80", at.z80, 38,
                  [m](MieBoard& b, const uint8_t* p) {
                    Z80::Registers r;
                    memcpy(&r, p, sizeof r);
                    m(b).z80.load_registers(r);
                  },
                  -1, [](Bytes& p) {
                    for (uint32_t j = 28; j < 36; ++j) p[j] = 1;
                    p[30] = 2;
                  }});
  rows.push_back(bytes(who + " window", at.window, 2048, [m](MieBoard& b) { return m(b).window; }));
  rows.push_back(bytes(who + " registers", at.registers, 64, [m](MieBoard& b) { return m(b).registers; }));
  rows.push_back(bytes(who + " latches", at.latches, 8, [m](MieBoard& b) { return m(b).port_latch; }));
  rows.push_back(number(who + " direction", at.six, 1, [m](MieBoard& b) -> auto& { return m(b).direction; }));
  rows.push_back(number(who + " mask", at.six + 1, 1, [m](MieBoard& b) -> auto& { return m(b).interrupt_mask; }));
  rows.push_back(
      number(who + " pending", at.six + 2, 1, [m](MieBoard& b) -> auto& { return m(b).interrupt_pending; }));
  rows.push_back(number(who + " port 50", at.six + 3, 1, [m](MieBoard& b) -> auto& { return m(b).port_50; }));
  rows.push_back(number(who + " jvs control", at.six + 4, 1, [m](MieBoard& b) -> auto& { return m(b).jvs_control; }));
  rows.push_back(flag(who + " held", at.six + 5, [m](MieBoard& b) -> auto& { return m(b).held; }));

  const uint32_t s = at.serial;
  rows.push_back(number(who + " divisor", s, 2, [m](MieBoard& b) -> auto& { return m(b).divisor; }));
  rows.push_back(number(who + " IER", s + 2, 1, [m](MieBoard& b) -> auto& { return m(b).ier; }));
  rows.push_back(number(who + " FCR", s + 3, 1, [m](MieBoard& b) -> auto& { return m(b).fcr; }));
  rows.push_back(number(who + " LCR", s + 4, 1, [m](MieBoard& b) -> auto& { return m(b).lcr; }));
  rows.push_back(number(who + " MCR", s + 5, 1, [m](MieBoard& b) -> auto& { return m(b).mcr; }));
  rows.push_back(number(who + " SCR", s + 6, 1, [m](MieBoard& b) -> auto& { return m(b).scr; }));
  rows.push_back(bytes(who + " transmit FIFO", s + 7, 16, [m](MieBoard& b) { return m(b).tx_fifo; }));
  rows.push_back(number(who + " tx_count", s + 23, 1, [m](MieBoard& b) -> auto& { return m(b).tx_count; }, 16));
  rows.push_back(number(who + " tx_remaining", s + 24, 4, [m](MieBoard& b) -> auto& { return m(b).tx_remaining; }));
  rows.push_back(number(who + " tx_byte", s + 28, 1, [m](MieBoard& b) -> auto& { return m(b).tx_byte; }));
  rows.push_back(bytes(who + " receive ring", s + 29, 512, [m](MieBoard& b) { return m(b).rx_ring; }));
  rows.push_back(number(who + " rx_read", s + 544, 4, [m](MieBoard& b) -> auto& { return m(b).rx_read; }, 511));
  rows.push_back(number(who + " rx_count", s + 548, 4, [m](MieBoard& b) -> auto& { return m(b).rx_count; }, 512));
  rows.push_back(bytes(who + " reply", s + 552, 512, [m](MieBoard& b) { return m(b).reply; }));
  rows.push_back(
      number(who + " reply_index", s + 1064, 4, [m](MieBoard& b) -> auto& { return m(b).reply_index; }, 300));
  rows.push_back(
      number(who + " reply_length", s + 1068, 4, [m](MieBoard& b) -> auto& { return m(b).reply_length; }, 512));
  rows.push_back(number(who + " reply_wait", s + 1072, 4, [m](MieBoard& b) -> auto& { return m(b).reply_wait; }));
  rows.push_back(flag(who + " thre_pending", s + 1076, [m](MieBoard& b) -> auto& { return m(b).thre_pending; }));

  const uint32_t c = at.card;
  rows.push_back(number(who + " card_data", c, 1, [m](MieBoard& b) -> auto& { return m(b).card_data; }));
  rows.push_back(number(who + " card_command", c + 1, 1, [m](MieBoard& b) -> auto& { return m(b).card_command; }));
  rows.push_back(number(who + " card_echo", c + 2, 1, [m](MieBoard& b) -> auto& { return m(b).card_echo; }));
  rows.push_back(number(who + " card_received", c + 3, 1, [m](MieBoard& b) -> auto& { return m(b).card_received; }));
  rows.push_back(number(who + " card_status", c + 4, 1, [m](MieBoard& b) -> auto& { return m(b).card_status; }));
  rows.push_back(
      number(who + " card_operation", c + 5, 1, [m](MieBoard& b) -> auto& { return m(b).card_operation; }, 3));
  rows.push_back(number(who + " card_wait", at.card_wait, 4, [m](MieBoard& b) -> auto& { return m(b).card_wait; }));
  rows.push_back(
      number(who + " sequence_index", at.sequence, 1, [m](MieBoard& b) -> auto& { return m(b).sequence_index; }));
  rows.push_back(flag(who + " source7_latch", at.source7, [m](MieBoard& b) -> auto& { return m(b).source7_latch; }));
}

using QueuesOf = LineQueues& (*)(MieBoard&);

// Events of 16 bytes: u64 time, sense, value, 6 pad; then the two counts.
void add_queue_rows(Rows& rows, const std::string& who, uint32_t from, uint32_t to, uint32_t counts, QueuesOf q) {
  for (uint32_t i = 0; i < LineQueues::capacity; ++i) {
    for (bool toward_mie : {false, true}) {
      const std::string name = who + (toward_mie ? " to_mie " : " from_mie ") + std::to_string(i);
      const uint32_t at = (toward_mie ? to : from) + 16 * i;
      auto event = [q, toward_mie, i](MieBoard& b) -> LineEvent& {
        return toward_mie ? q(b).to_mie[i] : q(b).from_mie[i];
      };
      rows.push_back(number(name + " time", at, 8, [event](MieBoard& b) -> auto& { return event(b).time; }));
      rows.push_back(number(name + " sense", at + 8, 1, [event](MieBoard& b) -> auto& { return event(b).sense; }, 1));
      rows.push_back(number(name + " value", at + 9, 1, [event](MieBoard& b) -> auto& { return event(b).value; }));
    }
  }
  rows.push_back(number(who + " from_mie count", counts, 4, [q](MieBoard& b) -> auto& { return q(b).from_count; }, 16));
  rows.push_back(number(who + " to_mie count", counts + 4, 4, [q](MieBoard& b) -> auto& { return q(b).to_count; }, 15));
}

using CoinsOf = CoinPulse (&(*)(MieBoard&))[2];

void add_coin_rows(Rows& rows, const std::string& who, uint32_t states, uint32_t ends, uint32_t pending, CoinsOf c) {
  for (unsigned s = 0; s < 2; ++s) {
    const std::string name = who + " coin slot " + std::to_string(s);
    rows.push_back(number(name + " state", states + s, 1, [c, s](MieBoard& b) -> auto& { return c(b)[s].state; },
                          1 + s));
    rows.push_back(number(name + " end", ends + 8 * s, 8, [c, s](MieBoard& b) -> auto& { return c(b)[s].end; }));
    rows.push_back(
        number(name + " pending", pending + 4 * s, 4, [c, s](MieBoard& b) -> auto& { return c(b)[s].pending; }));
  }
}

Rows board_rows() {
  Rows rows;
  rows.push_back(number("remainder", 0, 8, [](MieBoard& b) -> auto& { return b.remainder; }));
  rows.push_back(number("overshoot", 8, 4, [](MieBoard& b) -> auto& { return b.overshoot; }));
  rows.push_back(number("cycles", 16, 8, [](MieBoard& b) -> auto& { return b.cycles; }));
  rows.push_back(bytes("93C46 image", 37856, 128, [](MieBoard& b) { return b.eeprom.image; }));
  rows.push_back(number("93C46 busy", 37984, 4, [](MieBoard& b) -> auto& { return b.eeprom.busy; }));
  rows.push_back(number("93C46 shift_out", 37988, 4, [](MieBoard& b) -> auto& { return b.eeprom.shift_out; }));
  rows.push_back(number("93C46 shift_in", 37992, 2, [](MieBoard& b) -> auto& { return b.eeprom.shift_in; }));
  rows.push_back(number("93C46 address", 37994, 2, [](MieBoard& b) -> auto& { return b.eeprom.address; }));
  rows.push_back(number("93C46 state", 37996, 1, [](MieBoard& b) -> auto& { return b.eeprom.state; }, 4));
  rows.push_back(flag("93C46 selected", 37997, [](MieBoard& b) -> auto& { return b.eeprom.selected; }));
  rows.push_back(flag("93C46 clock", 37998, [](MieBoard& b) -> auto& { return b.eeprom.clock; }));
  rows.push_back(flag("93C46 data_in", 37999, [](MieBoard& b) -> auto& { return b.eeprom.data_in; }));
  rows.push_back(flag("93C46 org16", 38000, [](MieBoard& b) -> auto& { return b.eeprom.org16; }));
  rows.push_back(flag("93C46 write_enabled", 38001, [](MieBoard& b) -> auto& { return b.eeprom.write_enabled; }));
  rows.push_back(number("93C46 bits", 38002, 1, [](MieBoard& b) -> auto& { return b.eeprom.bits; }));
  rows.push_back(number("93C46 opcode", 38003, 1, [](MieBoard& b) -> auto& { return b.eeprom.opcode; }));
  rows.push_back(flag("93C46 data_out", 38004, [](MieBoard& b) -> auto& { return b.eeprom.data_out; }));
  rows.push_back(number("imitation address", 38012, 1, [](MieBoard& b) -> auto& { return b.imitation->address; }));
  rows.push_back(
      number("imitation counter 0", 38016, 2, [](MieBoard& b) -> auto& { return b.imitation->coin_counters[0]; }));
  rows.push_back(
      number("imitation counter 1", 38018, 2, [](MieBoard& b) -> auto& { return b.imitation->coin_counters[1]; }));
  rows.push_back(bytes("imitation outputs", 38020, 4, [](MieBoard& b) { return b.imitation->outputs; }));
  rows.push_back(bytes("bus send buffer", 38024, 512, [](MieBoard& b) { return b.jvs_bus.send_buffer; }));
  rows.push_back(bytes("bus reply buffer", 38536, 512, [](MieBoard& b) { return b.jvs_bus.reply_buffer; }));
  rows.push_back(number("bus send count", 39048, 4, [](MieBoard& b) -> auto& { return b.jvs_bus.send_count; }, 512));
  rows.push_back(
      number("bus reply length", 39052, 4, [](MieBoard& b) -> auto& { return b.jvs_bus.reply_length; }, 511));
  add_mie_rows(rows, "MIE", main_mie_places, [](MieBoard& b) -> Mie& { return b.mie; });
  rows.push_back(number("hold bits", 43613, 1, [](MieBoard& b) -> auto& { return b.hold_bits; }));
  return rows;
}

Rows rows_13551() {
  Rows rows;
  auto chip = [](MieBoard& b) -> Tmp90ph44& { return b.io_13551->chip; };
  // A, F, B, C, D, E, H, L, then the same of the alternate set.
  const uint8_t order[8] = {Tlcs90::reg_a, Tlcs90::reg_f, Tlcs90::reg_b, Tlcs90::reg_c,
                            Tlcs90::reg_d, Tlcs90::reg_e, Tlcs90::reg_h, Tlcs90::reg_l};
  for (unsigned i = 0; i < 8; ++i) {
    const uint8_t r = order[i];
    rows.push_back(number("13551 register " + std::to_string(r), 32 + i, 1,
                          [chip, r](MieBoard& b) -> auto& { return chip(b).cpu.regs.main[r]; }));
    rows.push_back(number("13551 register' " + std::to_string(r), 40 + i, 1,
                          [chip, r](MieBoard& b) -> auto& { return chip(b).cpu.regs.alt[r]; }));
  }
  rows.push_back(number("13551 IX", 48, 2, [chip](MieBoard& b) -> auto& { return chip(b).cpu.regs.ix; }));
  rows.push_back(number("13551 IY", 50, 2, [chip](MieBoard& b) -> auto& { return chip(b).cpu.regs.iy; }));
  rows.push_back(number("13551 SP", 52, 2, [chip](MieBoard& b) -> auto& { return chip(b).cpu.regs.sp; }));
  rows.push_back(number("13551 PC", 54, 2, [chip](MieBoard& b) -> auto& { return chip(b).cpu.regs.pc; }));
  rows.push_back(flag("13551 halted", 56, [chip](MieBoard& b) -> auto& { return chip(b).cpu.regs.halted; }));
  rows.push_back(flag("13551 EI pending", 57, [chip](MieBoard& b) -> auto& { return chip(b).cpu.regs.ei_pending; }));
  rows.push_back(bytes("13551 RAM", 58, 512, [chip](MieBoard& b) { return chip(b).ram; }));
  rows.push_back(bytes("13551 SFR", 570, 64, [chip](MieBoard& b) { return chip(b).sfr; }));
  for (unsigned t = 0; t < 4; ++t)
    rows.push_back(number("13551 timer " + std::to_string(t), 634 + t, 1,
                          [chip, t](MieBoard& b) -> auto& { return chip(b).timer_counts[t]; }));
  rows.push_back(number("13551 states", 640, 8, [chip](MieBoard& b) -> auto& { return chip(b).states; }));
  rows.push_back(number("13551 prescaler", 648, 8, [chip](MieBoard& b) -> auto& { return chip(b).prescaler; }));
  rows.push_back(number("13551 watchdog", 656, 4, [chip](MieBoard& b) -> auto& { return chip(b).watchdog_count; }));
  rows.push_back(number("13551 requests", 660, 4, [chip](MieBoard& b) -> auto& { return chip(b).requests; }));
  rows.push_back(number("13551 transmit countdown", 664, 4,
                        [chip](MieBoard& b) -> auto& { return chip(b).transmit_countdown; }, 321));
  rows.push_back(number("13551 byte sent", 668, 1, [chip](MieBoard& b) -> auto& { return chip(b).transmit_byte; }));
  rows.push_back(number("13551 receive buffer", 669, 1, [chip](MieBoard& b) -> auto& { return chip(b).rx_buffer; }));
  rows.push_back(flag("13551 receive full", 670, [chip](MieBoard& b) -> auto& { return chip(b).rx_full; }));
  rows.push_back(
      number("13551 serial status", 671, 1, [chip](MieBoard& b) -> auto& { return chip(b).serial_status; }));
  add_queue_rows(rows, "13551", 672, 928, 1184, [](MieBoard& b) -> LineQueues& { return b.io_13551->line; });
  rows.push_back(bytes("13551 latches", 1192, 8, [](MieBoard& b) { return b.io_13551->port_latch; }));
  rows.push_back(bytes("13551 directions", 1200, 8, [](MieBoard& b) { return b.io_13551->port_direction; }));
  rows.push_back(flag("13551 sense", 1208, [](MieBoard& b) -> auto& { return b.io_13551->sense; }));
  add_coin_rows(rows, "13551", 1209, 1216, 1232, [](MieBoard& b) -> CoinPulse(&)[2] { return b.io_13551->coins; });
  return rows;
}

Rows rows_13741() {
  Rows rows;
  add_mie_rows(rows, "13741 chip", chip_mie_places, [](MieBoard& b) -> Mie& { return b.io_13741->mie; });
  rows.push_back(bytes("13741 RAM", 4500, 32768, [](MieBoard& b) { return b.io_13741->ram.get(); }));
  for (unsigned i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back(
        number("D71054 count " + n, 37272 + 2 * i, 2, [i](MieBoard& b) -> auto& { return b.io_13741->counts[i]; }));
    rows.push_back(
        number("D71054 mode " + n, 37278 + i, 1, [i](MieBoard& b) -> auto& { return b.io_13741->modes[i]; }));
    rows.push_back(
        flag("D71054 low " + n, 37281 + i, [i](MieBoard& b) -> auto& { return b.io_13741->low_written[i]; }));
    rows.push_back(flag("D71054 loaded " + n, 37284 + i, [i](MieBoard& b) -> auto& { return b.io_13741->loaded[i]; }));
  }
  rows.push_back(flag("D71054 refusal", 37287, [](MieBoard& b) -> auto& { return b.io_13741->timer_refused; }));
  rows.push_back(number("13741 timer_due", 37288, 8, [](MieBoard& b) -> auto& { return b.io_13741->timer_due; }));
  add_queue_rows(rows, "13741", 37296, 37552, 37808, [](MieBoard& b) -> LineQueues& { return b.io_13741->line; });
  rows.push_back(number("13741 cycles", 37816, 8, [](MieBoard& b) -> auto& { return b.io_13741->cycles; }));
  rows.push_back(flag("13741 sense", 37824, [](MieBoard& b) -> auto& { return b.io_13741->sense; }));
  add_coin_rows(rows, "13741", 37825, 37832, 37848, [](MieBoard& b) -> CoinPulse(&)[2] { return b.io_13741->coins; });
  return rows;
}

// The pattern of row i: its value, or bytes that no other row repeats.
Bytes pattern(const Row& row, size_t i) {
  Bytes p(row.size);
  if (row.value >= 0) {
    put_le(p.data(), row.size, static_cast<uint64_t>(row.value));
  } else {
    for (uint32_t j = 0; j < row.size; ++j) p[j] = static_cast<uint8_t>(1 + (i * 29 + j * 7 + j / 251) % 255);
  }
  if (row.shape) row.shape(p);
  return p;
}

struct Kind {
  const char* name;
  uint8_t kind;
  const char* master;
  const char* io;
  const char* io_program;  // null: the imitation
  uint32_t io_size;
};

const Kind kinds[] = {
    {"imitation", 0, "jvs_master", "837-13551", nullptr, 0},
    {"837-13551", 1, "jvs_line_master", "837-13551", IO_13551_PROGRAM, Io837_13551::rom_size},
    {"837-13741", 2, "jvs_line_master", "837-13741", MIE_PROGRAMS "/io_13741.bin", Io837_13741::rom_size},
};

struct Built {
  explicit Built(const Kind& k, bool reader)
      : io_rom(k.io_program ? file_bytes(k.io_program, k.io_size) : Bytes()),
        line(program(k.master), k.io, k.io_program ? &io_rom : nullptr) {
    if (reader) line.board->card_reader = std::make_unique<CardReader>("", stderr, nullptr);
  }
  MieBoard& board() { return *line.board; }
  Bytes save() {
    Bytes item(MieBoard::state_size, 0xEE);
    board().save_block(item.data());
    return item;
  }
  void run(int slices) {
    for (int i = 0; i < slices; ++i) board().run_master(6305);
  }
  Bytes io_rom;
  LineBoard line;
};

Rows rows_of(const Kind& k) {
  Rows rows = board_rows();
  const Rows more = k.kind == 1 ? rows_13551() : k.kind == 2 ? rows_13741() : Rows();
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

TEST(CabinetState, EveryFieldAtItsPlace) {
  for (const Kind& k : kinds) {
    for (bool reader : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (reader ? " with a card reader" : ""));
      Built b(k, reader);
      ASSERT_EQ(b.board().io_13551 != nullptr, k.kind == 1);
      ASSERT_EQ(b.board().io_13741 != nullptr, k.kind == 2);
      b.run(300);
      if (k.kind == 0) {
        const Bytes run = b.save();
        EXPECT_EQ(Bytes(run.begin() + 32, run.begin() + 37856), Bytes(37856 - 32, 0)) << "no board's fields";
      }

      const Rows rows = rows_of(k);
      std::vector<bool> covered(MieBoard::state_size, false);
      for (size_t i = 0; i < rows.size(); ++i) {
        const Bytes p = pattern(rows[i], i);
        rows[i].set(b.board(), p.data());
        for (uint32_t j = 0; j < rows[i].size; ++j) {
          ASSERT_FALSE(covered[rows[i].offset + j]) << rows[i].name << " overlaps another row";
          covered[rows[i].offset + j] = true;
        }
      }
      Bytes reader_block(CardReader::block_size, 0);
      if (reader) {
        for (uint32_t j = 0; j < CardReader::image_size; ++j)
          b.board().card_reader->image[j] = static_cast<uint8_t>(j * 3 + 1);
        b.board().card_reader->save_block(reader_block.data());
      }

      const Bytes item = b.save();
      for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(Bytes(item.begin() + r.offset, item.begin() + r.offset + r.size), pattern(r, i)) << r.name;
      }
      EXPECT_EQ(item[24], k.kind) << "the board kind";
      EXPECT_EQ(item[43612], reader ? 1 : 0) << "the reader's presence";
      EXPECT_EQ(Bytes(item.begin() + 42316, item.begin() + 43612), reader_block) << "the reader's own block";
      covered[24] = covered[43612] = true;
      for (uint32_t j = 42316; j < 43612; ++j) covered[j] = true;
      for (uint32_t j = 0; j < MieBoard::state_size; ++j) {
        if (!covered[j]) {
          ASSERT_EQ(item[j], 0) << "pad or unused byte " << j;
        }
      }

      // Loaded into a board of the same kind that ran otherwise, the same
      // item comes back; the MIE's sense is the line board's.
      Built other(k, reader);
      other.run(40);
      other.board().mie.sense = k.kind == 0;
      ASSERT_TRUE(other.board().load_block(item.data()));
      EXPECT_EQ(first_difference(other.save(), item), -1);
      if (k.kind == 1) {
        EXPECT_EQ(other.board().mie.sense, other.board().io_13551->sense);
      } else if (k.kind == 2) {
        EXPECT_EQ(other.board().mie.sense, other.board().io_13741->sense);
      }
    }
  }
}

TEST(CabinetState, SavedAndLoadedBoardsRunOnAlike) {
  // From their programs: save, load into a fresh board, run both, save both;
  // with the loop watches on (a load ends their replays) and off.
  for (const Kind& k : kinds) {
    for (bool turns : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (turns ? " with turns" : " without turns"));
      Built a(k, false), c(k, false);
      a.line.set_turns(turns);
      c.line.set_turns(turns);
      a.line.hand_exchange_inputs();
      // Saved in the middle of an exchange: bytes on the line.
      if (k.kind == 1) {
        a.line.run_into_exchange(*a.board().io_13551);
        ASSERT_NE(a.board().io_13551->line.to_count, 0u);
      } else if (k.kind == 2) {
        a.line.run_into_exchange(*a.board().io_13741);
        ASSERT_NE(a.board().io_13741->line.to_count, 0u);
      } else {
        a.run(150);
      }
      // What the item leaves to others: the Hikaru's RAM and the inputs to come.
      std::copy(a.line.ram.begin(), a.line.ram.end(), c.line.ram.begin());
      c.line.next = a.line.next;
      const Bytes item = a.save();
      ASSERT_TRUE(c.board().load_block(item.data()));
      EXPECT_EQ(first_difference(c.save(), item), -1);
      for (int i = 0; i < 20; ++i) {
        a.run(25);
        c.run(25);
        ASSERT_EQ(first_difference(c.save(), a.save()), -1) << "slice " << i;
      }
      a.line.run_to_halt();
      c.line.run_to_halt();
      EXPECT_TRUE(a.board().mie.z80.halted);
      EXPECT_EQ(first_difference(c.save(), a.save()), -1);
      EXPECT_EQ(c.line.ram, a.line.ram) << "what the master program stored";
    }
  }
}

TEST(CabinetState, OutOfRangeRefusedAndNothingChanged) {
  const struct {
    const char* what;
    uint8_t kind;
    bool reader;
    uint32_t offset, size;
    uint64_t value;
    uint32_t offset2 = 0, size2 = 0;  // a second field set with it
    uint64_t value2 = 0;
  } cases[] = {
      {"MIE rx_count 513", 0, false, 41220 + 548, 4, 513},
      {"MIE rx_read 512", 0, false, 41220 + 544, 4, 512},
      {"MIE tx_count 17", 0, false, 41220 + 23, 1, 17},
      {"MIE reply_length 513", 0, false, 41220 + 1068, 4, 513},
      {"MIE reply_index past reply_length", 0, false, 41220 + 1064, 4, 11, 41220 + 1068, 4, 10},
      {"bus send count 513", 0, false, 39048, 4, 513},
      {"bus reply length 513", 0, false, 39052, 4, 513},
      {"another board kind", 0, false, 24, 1, 1},
      {"a card reader the board lacks", 0, false, 43612, 1, 1},
      {"no card reader for the board's", 0, true, 43612, 1, 0},
      {"13551 from_mie count 17", 1, false, 1184, 4, 17},
      {"13551 to_mie count 17", 1, false, 1188, 4, 17},
      {"13551 coin slot 0 state 3", 1, false, 1209, 1, 3},
      {"13551 coin slot 1 state 3", 1, false, 1210, 1, 3},
      {"the imitation's kind", 1, false, 24, 1, 0},
      {"13741 chip rx_count 513", 2, false, 3404 + 548, 4, 513},
      {"13741 chip tx_count 17", 2, false, 3404 + 23, 1, 17},
      {"13741 from_mie count 17", 2, false, 37808, 4, 17},
      {"13741 to_mie count 17", 2, false, 37812, 4, 17},
      {"13741 coin slot 1 state 3", 2, false, 37826, 1, 3},
  };
  for (const auto& c : cases) {
    const Kind& k = kinds[c.kind];
    Built b(k, c.reader);
    b.run(200);
    Bytes item = b.save();
    put_le(item.data() + c.offset, c.size, c.value);
    put_le(item.data() + c.offset2, c.size2, c.value2);
    Built target(k, c.reader);
    target.run(100);
    const Bytes before = target.save();
    const Bytes ram = target.line.ram;
    EXPECT_FALSE(target.board().load_block(item.data())) << c.what;
    EXPECT_EQ(first_difference(target.save(), before), -1) << c.what;
    EXPECT_EQ(target.line.ram, ram) << c.what;
  }
}

// The 837-13551 with its timer and watchdog interrupts running ---------------

constexpr uint16_t ticks_at = 0xFE00 - Tmp90ph44::ram_base;
constexpr uint16_t dogs_at = 0xFE02 - Tmp90ph44::ram_base;
// A sixtieth of a second of line time.
constexpr uint64_t frame_units = line_units_per_second / 60;

struct TickBoard {
  TickBoard() : board(&inputs, file_bytes(IO_TICKS_PROGRAM, Io837_13551::rom_size)) {}
  test::FakeJvsInputs inputs;
  Io837_13551 board;
  uint16_t count(uint16_t at) const { return static_cast<uint16_t>(board.chip.ram[at] | board.chip.ram[at + 1] << 8); }
};

TEST(CabinetState, Io837_13551RunsOnAsTheTwinNeverSaved) {
  for (bool turns : {true, false}) {
    SCOPED_TRACE(turns ? "loop watch on" : "loop watch off");
    TickBoard twin, saved;
    twin.board.chip.turns = saved.board.chip.turns = turns;
    uint64_t until = 0;
    for (int f = 0; f < 10; ++f) {
      until += frame_units;
      twin.board.run(until);
    }
    ASSERT_GT(twin.count(ticks_at), 100) << "timer 1 interrupts";
    ASSERT_GT(twin.count(dogs_at), 10) << "watchdog interrupts";
    ASSERT_NE(twin.board.output_bits[0], 0);
    Bytes block(Io837_13551::block_size);
    twin.board.save_block(block.data());
    saved.board.run(frame_units / 3);  // a board that has run otherwise
    ASSERT_TRUE(saved.board.load_block(block.data()));
    EXPECT_EQ(saved.board.chip.peripheral_time, twin.board.chip.peripheral_time);
    EXPECT_EQ(saved.board.chip.next_event, twin.board.chip.next_event);
    EXPECT_EQ(saved.board.output_bits[0], twin.board.output_bits[0]) << "from the latches and directions";
    for (int f = 0; f < 12; ++f) {
      until += frame_units / 4 + 777u * static_cast<uint64_t>(f);
      twin.board.run(until);
      saved.board.run(until);
      ASSERT_EQ(saved.count(ticks_at), twin.count(ticks_at)) << "frame " << f;
      ASSERT_EQ(saved.count(dogs_at), twin.count(dogs_at)) << "frame " << f;
      ASSERT_EQ(saved.board.output_bits[0], twin.board.output_bits[0]) << "frame " << f;
      ASSERT_EQ(saved.board.chip.requests, twin.board.chip.requests) << "frame " << f;
      ASSERT_TRUE(saved.board.chip.cpu.regs == twin.board.chip.cpu.regs) << "frame " << f;
    }
  }
}

}  // namespace
}  // namespace vesk
