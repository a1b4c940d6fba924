// Building the board from a game record, the peripheral builders, the
// frontend's view of the board and its destruction.
#include "hikaru/hikaru.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "common/services.h"
#include "games/game.h"

namespace vesk {

namespace {

// VESK_SH4_MHZ from its leading characters; 1 to 200 MHz, else 200.
uint32_t master_clock_from_env() {
  const char* text = std::getenv("VESK_SH4_MHZ");
  if (!text) return 200000000;
  const long mhz = std::strtol(text, nullptr, 10);
  // strtol gives 0 for text without leading digits, so such a value ends up at the default too.
  if (mhz < 1 || mhz > 200) return 200000000;
  return uint32_t(mhz) * 1000000u;
}

}  // namespace

// Sets up the memories and the parts that are plain members; the CPUs, GPU, sound boards and MIE
// are fitted later by make_hikaru. memctl, buses and the ROM board's callback keep this pointer,
// so the board must stay at one address.
Hikaru::Hikaru(const Game& game, bool trace, const RomBoard::Config& rom_config)
    : game_(&game),
      trace(trace),
      clock_hz(master_clock_from_env()),
      ram_m(ram_size),
      ram_s(ram_size),
      cmdram(cmdram_size),
      fb(fb_size),
      texram0(texram_size),
      texram1(texram_size),
      aica_m(wave_size),
      aica_s(wave_size),
      mie_ram(mie_ram_size),
      bram(bram_size),
      fb_page_stamps(fb_pages, 0),
      onchip_m(Sh4::onchip_image_size),
      onchip_s(Sh4::onchip_image_size),
      bootrom(game.section("bootrom")),
      memctl{{this, true}, {this, false}},
      rom_board(rom_config, game.section("eprom"), game.section("maskrom"),
                [this](const char* text) { report("%s", text); }),
      buses{{this, 0}, {this, 1}} {
  std::memset(main_eeprom.image, 0xFF, sizeof main_eeprom.image);
  // 4000 microseconds in master clocks: at 200 MHz that is 800,000. The product before the
  // division is 8e11, hence the 64-bit arithmetic.
  main_eeprom.write_time = uint32_t(uint64_t(clock_hz) * 4000 / 1000000);
  // The largest 64-bit value puts each deadline as far off as it can be until a real one is set.
  for (uint64_t& d : deadlines) d = ~uint64_t(0);
  stats = env_flag("VESK_STATS", false);
}

Hikaru::~Hikaru() {
  // No thread may reach the network board or its link while the rest goes.
  end_ring();
  // The MIE board closes its trace file as it goes.
  for (uint32_t i = 0; i < 2; i++) {
    Sh4* cpu = i ? slave.get() : master.get();
    if (sh4_trace[i]) {
      // The CPU object outlives this loop, so it must let go of the file before the file is
      // closed. This happens with or without statistics; the printing further down needs them on.
      if (cpu) cpu->trace = nullptr;
      std::fclose(sh4_trace[i]);
      sh4_trace[i] = nullptr;
    }
    if (!cpu || !stats) continue;
    const char tag = i ? 'S' : 'M';
    std::fprintf(stderr,
                 "sh4 %c: %" PRIu64 " instructions run, %" PRIu64 " cycles skipped, %zu blocks kept of %" PRIu64
                 " decoded, all dropped %" PRIu64 " times\n",
                 tag, cpu->instructions_run, cpu->cycles_skipped, cpu->block_count(), cpu->blocks_decoded,
                 cpu->drop_count);
    std::fprintf(stderr, "sh4 %c: %zu unanswered accesses kept, %" PRIu64 " more counted\n", tag, unhandled[i].size(),
                 unhandled_past[i]);
    if (cpu->has_host_code)
      std::fprintf(stderr, "sh4 %c: host code of %u KB, %" PRIu64 " calls out of direct reach\n", tag,
                   cpu->host_code_bytes() >> 10, cpu->host_far_calls());
    if (sound_boards[i]) sound_boards[i]->print_host_code(stderr);
  }
  if (stats)
    std::fprintf(stderr,
                 "board: %" PRIu64
                 " slices: master SH-4 %.3f s, slave SH-4 %.3f s, graphics chips %.3f s, MIE %.3f s, sound boards "
                 "%.3f s\n",
                 slices, spent[0] / 1e9, spent[1] / 1e9, spent[2] / 1e9, spent[3] / 1e9, spent[4] / 1e9);
  if (stats && netboard) {
    const NetBoard837_13404::Counters& c = netboard->counters;
    std::fprintf(stderr,
                 "network board: %" PRIu64 " frames sent, %" PRIu64 " received (%" PRIu64 " waited for its 68000), %" PRIu64
                 " lost (in reset), %" PRIu64 " lost (waited too long)\n",
                 c.sent, c.received, c.held, c.lost_in_reset, c.lost_waiting);
    if (c.lost_queue_full)
      std::fprintf(stderr, "network board: %" PRIu64 " lost (arrived with 256 frames waiting)\n", c.lost_queue_full);
  }
  // The rest goes in the reverse order of building (the members' order).
}

void make_hikaru(std::unique_ptr<Hikaru>& out, const Game& game, const NetLinkSettings& settings) {
  // Emptied first and filled at the very end, so every early return leaves the caller with a null
  // pointer as the sign of failure.
  out.reset();
  const std::span<const uint8_t> mie_rom = game.section("mie");
  const std::span<const uint8_t> bootrom = game.section("bootrom");
  if (bootrom.size() != Hikaru::bootrom_size) {
    std::fprintf(stderr, "ERROR: '%s' has no BOOTROM of 2 MB\n", game.name.c_str());
    return;
  }
  const std::span<const uint8_t> eprom = game.section("eprom");
  // The EPROM and the description of the ROM board have to come together. Either one without the
  // other is refused here or just below.
  if (!eprom.empty() && !game.rom_board) {
    std::fprintf(stderr, "ERROR: the list does not tell the ROM board of '%s'\n", game.name.c_str());
    return;
  }
  if (eprom.empty() && game.rom_board) {
    std::fprintf(stderr, "ERROR: '%s' has a ROM board and no EPROM\n", game.name.c_str());
    return;
  }
  if (mie_rom.size() != MieBoard::rom_size) {
    std::fprintf(stderr, "ERROR: the ROM of the MIE of '%s' has %zu bytes, not %u\n", game.name.c_str(),
                 mie_rom.size(), MieBoard::rom_size);
    return;
  }
  if (game.io != "837-13551" && game.io != "837-13741") {
    std::fprintf(stderr, "ERROR: the I/O board %s of '%s' is not known\n", game.io.c_str(), game.name.c_str());
    return;
  }
  RomBoard::Config config;
  // The EPROM and mask ROM banks are set only for a game with a ROM board, while the EEPROM bank
  // is set for every game.
  if (game.rom_board) {
    config.has_eprom = true;
    config.eprom_first = 0x10;
    config.eprom_last = 0x13;
    config.maskrom_first = 0x20;
    config.maskrom_last = 0x2F;
    config.eprom_mb = game.rom_board->eprom_mb;
  }
  config.eeprom_bank = 0x14;

  auto board = std::make_unique<Hikaru>(game, false, config);
  // The callbacks below capture this reference. It stays good after the final move, because moving
  // the unique_ptr does not move the board it points to.
  Hikaru& b = *board;

  // The BOOTROM's own text from byte 212.
  std::string text;
  // Stops at the first zero byte or at the end of the ROM, whichever comes first.
  for (size_t i = 212; i < bootrom.size() && bootrom[i] != 0; i++) text.push_back(char(bootrom[i]));
  std::printf("%s\n", text.c_str());

  b.build_mie();
  b.build_netboard(settings);

  const std::span<const uint8_t> eeprom = game.section("eeprom");
  if (!eeprom.empty()) {
    // The constructor filled the image with 0xFF, so a file shorter than 128 bytes leaves the rest
    // blank, and a longer one is cut.
    std::memcpy(b.main_eeprom.image, eeprom.data(), std::min<size_t>(eeprom.size(), 128));
    std::printf("main board EEPROM: 93c46 image loaded\n");
  } else {
    std::printf("main board EEPROM: no image, blank\n");
  }
  const std::span<const uint8_t> rombd = game.section("rombd_eeprom");
  if (!rombd.empty()) {
    std::printf("ROM board EEPROM: image loaded\n");
    if (rombd.size() == RomBoardEeprom::image_size)
      std::memcpy(b.rom_board.eeprom.image, rombd.data(), RomBoardEeprom::image_size);
  } else {
    std::printf("ROM board EEPROM: no image, blank\n");
  }

  // The GPU gets the address and size of the board's own buffers, so those vectors must not be
  // resized while it exists.
  b.gpu = std::make_unique<HikaruGpu>(GpuMemory{b.cmdram.data(), b.cmdram.size()},
                                      GpuMemory{b.ram_s.data(), b.ram_s.size()},
                                      GpuMemory{b.texram0.data(), b.texram0.size()},
                                      GpuMemory{b.texram1.data(), b.texram1.size()},
                                      GpuMemory{b.fb.data(), b.fb.size()});
  HikaruGpu& gpu = *b.gpu;
  gpu.texram_written = [&b](uint32_t bank, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    b.texram_written(bank, x, y, w, h);
  };
  gpu.pages_written = [&b](uint64_t first, uint64_t length) { b.stamp_pages(first, length); };
  gpu.interrupt_changed = [&b] { b.gpu_interrupt(); };
  gpu.list_started = [&b] { b.cp_started(); };
  if (env_flag("GPU_LOG_CP", false)) gpu.log_cp = stdout;
  if (env_flag("GPU_LOG_IDMA", false)) gpu.log_idma = stdout;
  if (env_flag("GPU_LOG_DMA", false)) gpu.log_blit = stdout;

  b.build_sound(0);
  b.build_sound(1);
  // Needs both boards to exist. build_sound sets no partner itself, so the link is made here after
  // the second one.
  b.sound_boards[0]->partner = b.sound_boards[1].get();

  if (const char* path = std::getenv("VESK_WAV")) {
    b.wav = std::make_unique<WavWriter>(path, 44100, 2);
    if (!b.wav->file) std::fprintf(stderr, "ERROR: VESK_WAV: cannot write '%s'\n", path);
  }

  const bool translate = sh4_translate_wanted();
  const bool turns = env_flag("VESK_TURNS", true);
  const char* trace_base = std::getenv("VESK_SH4_TRACE");
  // Index 0 is the master and 1 the slave, the same order that the buses, trace files and sound
  // boards use.
  for (uint32_t i = 0; i < 2; i++) {
    std::vector<uint8_t>& image = i ? b.onchip_s : b.onchip_m;
    Sh4Ptr cpu = make_sh4(&b.buses[i], image.data(), image.size(), i == 0, true, 5);
    if (translate) {
      cpu->enable_host_code();
      if (!cpu->has_host_code) std::fprintf(stderr, "sh4: no host code on this machine, the blocks are read\n");
    }
    // VESK_TURNS is on unless told otherwise, and the same variable also governs idle skipping on
    // the network board.
    cpu->fast_forward_on = turns ? 1 : 0;
    cpu->forget_loops();
    if (trace_base) {
      const std::string path = std::string(trace_base) + (i ? "-s.txt" : "-m.txt");
      // If the file cannot be opened the pointer is null, and the CPU simply runs without a trace.
      b.sh4_trace[i] = std::fopen(path.c_str(), "w");
      cpu->trace = b.sh4_trace[i];
    }
    (i ? b.slave : b.master) = std::move(cpu);
  }
  // The GPU's and the sound boards' interrupt callbacks test this flag before calling
  // update_interrupts. It is cleared here, once both CPUs are in place.
  b.interrupts_held = false;
  out = std::move(board);
}

// ---- The peripheral builders. ----

void Hikaru::build_sound(unsigned index) {
  // The board's constructor takes the ARM7's turn switch, translator and
  // trace from the environment (VESK_TURNS, VESK_ARM7_TRANSLATE,
  // VESK_ARM7_TRACE); its decoded-instruction cache is switched here.
  uint8_t* wave = index ? aica_s.data() : aica_m.data();
  // The old board goes before the new one is built, so two boards never share the same wave
  // memory.
  sound_boards[index & 1].reset();
  // The callback ignores the value it is given; while interrupts are not held, any change leads to
  // a full update.
  sound_boards[index & 1] = std::make_unique<SoundBoard>(index, clock_hz, wave, [this](bool) {
    if (!interrupts_held) update_interrupts();
  });
  sound_boards[index & 1]->arm.decoded = env_flag("VESK_ARM7_DECODED", true);
}

void Hikaru::build_mie() {
  mie.reset();
  mie = build_mie_board(
      *game_, mie_ram.data(), uint32_t(mie_ram.size()), clock_hz,
      [this](CabinetInputs& inputs) {
        if (panel) panel->read_inputs(inputs);
        // mie is empty while build_mie_board runs, so a call made during the build gets the
        // panel's inputs and nothing more.
        if (!mie) return;
        // A negative index means that no analog channel is used for driving, and drive_analog then
        // keeps its value.
        if (mie->drive_analog_index >= 0) drive_analog = inputs.analog[mie->drive_analog_index & 7];
        if (mie->drive_board) {
          // The drive board's output latch drives bits 4-7 of both players' words, low active.
          const uint8_t o = mie->drive_board->state.switch_flags;
          // Bits 4 to 7 are cleared first, so the latch replaces whatever the panel put there.
          uint16_t p1 = inputs.switches[0] & ~0x00F0u, p2 = inputs.switches[1] & ~0x00F0u;
          for (int k = 0; k < 4; k++) {
            // The bit order is reversed: latch bit 0 maps to 0x80 and bit 3 to 0x10. With o = 0xFE
            // only bit 0 is low, so p1 gains 0x80 and p2 gains nothing.
            if (!((o >> k) & 1)) p1 |= uint16_t(0x80 >> k);
            if (!((o >> (4 + k)) & 1)) p2 |= uint16_t(0x80 >> k);
          }
          inputs.switches[0] = p1;
          inputs.switches[1] = p2;
        }
      },
      [this](uint8_t value) { write_port_d(value); });
  std::printf("MIE: LLE (315-6146 ROM + uploaded Z80 program)\n");
  std::printf("JVS: I/O board %s\n", game_->io.c_str());
}

namespace {

// A TCP port as the variables give it: 1 to 5 decimal digits, 1 to 65535.
bool port_text(const std::string& text, uint16_t& port) {
  // Five digits give at most 99999, so the sum cannot overflow. Signs and spaces are refused by
  // the digit test, and port is left untouched on failure.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint32_t(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = uint16_t(value);
  return true;
}

}  // namespace

// Empty text means this machine on its own port. A name alone gets port 13404, "name:5000" sets
// both, and ":5000" keeps the local host. On failure host and port may already have changed, so
// the caller must not use them.
bool next_cabinet_address(const std::string& next, uint16_t own_port, std::string& host, uint16_t& port) {
  host = "127.0.0.1";
  port = own_port;
  if (next.empty()) return true;
  const size_t colon = next.rfind(':');
  port = 13404;
  if (colon == std::string::npos) {
    host = next;
  } else {
    if (!port_text(next.substr(colon + 1), port)) return false;
    host = next.substr(0, colon);
    if (host.empty()) host = "127.0.0.1";
  }
  // The split is at the last colon, so "a:b:5000" leaves "a:b" as the host and is refused here.
  return host.find_first_of("\t :") == std::string::npos;
}

void Hikaru::build_netboard(NetLinkSettings s) {
  const char* mode = std::getenv("VESK_NETBD");
  if (mode) {
    // VESK_NETBD replaces the caller's settings as a whole: they go back to their defaults, and
    // only the other variables fill them again. It also applies to a game that lists no cabinets.
    s = NetLinkSettings{};
    const char* port = std::getenv("VESK_NETBD_PORT");
    const std::string word = mode;
    bool right = true;
    if (word == "none")
      s.mode = 0;
    else if (word == "loop")
      s.mode = 1;
    else if (word == "ring")
      s.mode = 2;
    else
      right = false;
    if (port && !port_text(port, s.port)) right = false;
    if (!right) {
      std::fprintf(stderr,
                   "ERROR: VESK_NETBD=%s VESK_NETBD_PORT=%s: not right (none, loop or ring; a port): no network "
                   "board\n",
                   mode, port ? port : "");
      return;
    }
    if (const char* next = std::getenv("VESK_NETBD_NEXT")) s.next = next;
    s.cabinet = 0;
    if (const char* cabinet = std::getenv("VESK_NETBD_CABINET")) {
      // Takes exactly one digit from 1 to 8. Anything else is reported, but the board is still
      // built with cabinet 0.
      if (cabinet[0] >= '1' && cabinet[0] <= '8' && cabinet[1] == 0)
        s.cabinet = cabinet[0] - '0';
      else
        std::fprintf(stderr, "ERROR: VESK_NETBD_CABINET=%s: not 1 to %u: settings left as they are\n", cabinet, 8u);
    }
  } else if (game_->link.cabinets == 0) {
    // Without the variable, a game that links no cabinets gets no network board, whatever the
    // settings say.
    return;
  }
  // Kept even when the mode is 0. build_ring later takes its own port from here.
  link_settings = s;
  if (s.mode == 0) return;

  std::string host;
  uint16_t port;
  if (!next_cabinet_address(s.next, s.port, host, port)) {
    std::fprintf(stderr,
                 "ERROR: network board: the next cabinet '%s' is not an address or address:port: no network board\n",
                 s.next.c_str());
    return;
  }

  // Only this machine reaches the ring's port unless another of its addresses is named.
  std::string listen = "127.0.0.1";
  if (s.mode == 2) {
    if (const char* named = std::getenv("VESK_NETBD_LISTEN")) {
      in_addr address;
      // inet_pton accepts a numeric IPv4 address and no host names. A bad one ends the build
      // instead of falling back to the local address.
      if (inet_pton(AF_INET, named, &address) != 1) {
        std::fprintf(stderr, "ERROR: VESK_NETBD_LISTEN=%s: not an address: no network board\n", named);
        return;
      }
      listen = named;
    }
  }

  // The runner, cable and loop were all made around the old network board, so they must go before
  // the board itself is replaced below.
  end_ring();
  net_loop.reset();
  netboard = std::make_unique<NetBoard837_13404>();
  netboard->reset();
  netboard->idle_skipping = env_flag("VESK_TURNS", true);
  netboard->idle_valid = false;
  net_carry = 0;
  // Read after the reset, so the board's target time starts level with its clock and nothing is
  // owed.
  net_target = netboard->now();

  // The loop needs neither a runner nor a cable, which is why this path returns before build_ring.
  if (s.mode == 1) {
    net_loop = make_net_loop(*netboard);
    netboard->link = net_loop.get();
    std::printf("network board: 837-13404, its ring closed on itself\n");
    return;
  }
  build_ring(host, port, listen);
}

// The runner runs the board in host time; the cable hands it what the
// previous cabinet sends and takes what it sends to the next.
void Hikaru::build_ring(const std::string& next_host, uint16_t next_port, const std::string& listen) {
  end_ring();
  net_runner = std::make_unique<NetBoardRunner>(*netboard);
  net_cable = std::make_unique<NetCable>(*net_runner, game_->name, link_settings.port, next_host, next_port, listen);
  netboard->link = net_cable.get();
  // Listening is tried before anything is started. On failure the parts go in the order of their
  // dependence: the cable uses the runner, and the runner uses the board.
  if (!net_cable->listen()) {
    net_cable.reset();
    net_runner.reset();
    netboard.reset();
    link_failed = true;
    std::fprintf(stderr, "ERROR: no network board\n");
    return;
  }
  net_cable->start();
  net_runner->start();
  std::printf("network board: 837-13404, linked to other cabinets\n");
}

void Hikaru::end_ring() {
  // Both are stopped before the link is cut or anything is freed, so neither is at work on an
  // object that is going away. With nothing built this does nothing, so it may be called
  // repeatedly.
  if (net_runner) net_runner->stop();
  if (net_cable) net_cable->stop();
  // The link is cleared only when it led to the cable; one to the closed loop is left in place.
  if (netboard && net_cable) netboard->link = nullptr;
  net_cable.reset();
  net_runner.reset();
}

// ---- What the frontend reads. ----

std::span<const uint8_t> Hikaru::outputs() const {
  if (mie->line_board) return mie->line_board->outputs();
  // This span points into the MIE board's own memory, so it must not be kept once build_mie has
  // replaced that board.
  return {mie->imitation->outputs, sizeof mie->imitation->outputs};
}

std::optional<int32_t> Hikaru::wheel_force() const {
  // An empty result means the cabinet has no drive board, which differs from a force of zero.
  if (!mie->drive_board) return std::nullopt;
  return mie->drive_board->wheel_force();
}

LinkStatus Hikaru::link_status() const {
  LinkStatus s;
  s.has_network_board = netboard != nullptr;
  s.has_cable = net_cable != nullptr;
  s.link_failed = link_failed;
  // Without a cable the test stops at the null pointer, so both directions read as not linked.
  s.previous_linked = net_cable && net_cable->linked_from_previous;
  s.next_linked = net_cable && net_cable->linked_to_next;
  return s;
}

}  // namespace vesk
