// The Sega Hikaru main board: two SH-4s on one time line with the GPU's
// command processor, the MIE side and two sound boards; the board owns every
// memory and chip and runs one video frame at a time for the frontend.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/board.h"
#include "common/wav_writer.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/memctl.h"
#include "io/eeprom_93c46.h"
#include "io/mie_board.h"
#include "io/net_board_runner.h"
#include "io/net_cable.h"
#include "io/netboard_837_13404.h"
#include "sh4/sh4.h"
#include "sound/sound_board.h"

namespace vesk {

struct Game;

// How the network board links cabinets (mode 0 none, 1 loop, 2 ring).
struct NetLinkSettings {
  uint32_t mode = 0;
  uint16_t port = 13404;
  std::string next;
  int32_t cabinet = 1;
};

class Hikaru final : public Board, public MemCtl::Host {
 public:
  // The CPU's view of the board; one per SH-4.
  class Bus final : public Sh4Bus {
   public:
    Bus(Hikaru* board, uint32_t cpu) : board(board), cpu(cpu) {}
    bool read(uint32_t address, uint32_t size, uint64_t* value) override;
    bool write(uint32_t address, uint32_t size, uint64_t value) override;
    Span read_block(uint32_t address) override;
    Span write_block(uint32_t address) override;
    void note_write(uint32_t address, uint32_t length) override;
    uint16_t read_port() override;
    void write_port(uint16_t value) override;
    void report_unhandled(bool is_write, uint32_t address, uint32_t size, uint64_t value) override;
    void skip_idle() override;

    Hikaru* board;
    uint32_t cpu;

   private:
    bool read_master(uint32_t address, uint32_t size, uint64_t* value);
    bool write_master(uint32_t address, uint32_t size, uint64_t value);
    bool read_slave(uint32_t address, uint32_t size, uint64_t* value);
    bool write_slave(uint32_t address, uint32_t size, uint64_t value);
    Span block(uint32_t address, bool for_write);
  };

  static constexpr uint32_t ram_size = 32u << 20;
  static constexpr uint32_t cmdram_size = 4u << 20;
  static constexpr uint32_t fb_size = 8u << 20;
  static constexpr uint32_t texram_size = 4u << 20;
  static constexpr uint32_t wave_size = 8u << 20;
  static constexpr uint32_t mie_ram_size = 32u << 10;
  static constexpr uint32_t bram_size = 64u << 10;
  static constexpr uint32_t bootrom_size = 2u << 20;
  static constexpr uint32_t fb_pages = 2048;
  static constexpr uint32_t pixel_clock = 25947290;
  static constexpr uint32_t slave_watch = 0x0C002030;
  // Unanswered accesses kept (and told) per CPU; the rest are only counted.
  static constexpr uint32_t unhandled_kept = 4096;

  Hikaru(const Game& game, bool trace, const RomBoard::Config& rom_config);
  ~Hikaru() override;
  Hikaru(const Hikaru&) = delete;
  Hikaru& operator=(const Hikaru&) = delete;

  // Board.
  const Game* game() const override { return game_; }
  uint32_t frame() const override { return frame_count; }
  void run_frame() override;
  bool restart_asked() const override { return restart_asked_; }
  bool save_state(const std::string& path) override;
  // A state of another build or game is refused with the board untouched;
  // one that fails after its set name leaves a freshly reset board.
  bool load_state(const std::string& path) override;
  std::span<const uint8_t> outputs() const override;
  std::span<const uint8_t> aux_outputs() const override { return {}; }
  const std::vector<int16_t>& sound(uint8_t index) const override { return sound_boards[index & 1]->samples; }
  std::optional<int32_t> wheel_force() const override;
  LinkStatus link_status() const override;
  uint64_t frame_period_ns() const override { return 16666666; }

  // MemCtl::Host: the board's controller address space.
  bool read(uint32_t address, uint32_t size, uint64_t* value) override;
  bool write(uint32_t address, uint32_t size, uint64_t value) override;
  uint32_t copy(uint32_t source, uint32_t destination, uint32_t words) override;
  MemCtl::Pointer read_pointer(uint32_t address) override;
  MemCtl::Pointer write_pointer(uint32_t address) override;
  void lines_changed() override;
  void banks_changed() override { map_banks(); }
  void report(const char* text) override;

  // Building.
  void build_mie();
  void build_netboard(NetLinkSettings settings);
  // Ring mode's link to the other cabinets: `listen` is the local IPv4
  // address the previous cabinet comes in on.
  void build_ring(const std::string& next_host, uint16_t next_port, const std::string& listen);
  // The runner's thread, then the cable's two, stopped and joined; then both deleted.
  void end_ring();
  void build_sound(unsigned index);

  // The state file's items after its header.
  bool write_state_items(StateStream& stream);
  bool read_state_items(StateStream& stream);

  // Reset and the interrupt lines.
  void reset();
  void update_interrupts();
  void write_port_d(uint8_t value);
  void port_d_gpu(uint8_t old, uint8_t value);
  void map_pages();
  void map_banks();

  // The scheduler.
  void next_line();
  void line_event(uint64_t at);
  void post_line(uint64_t base);
  void run_mie(uint32_t ticks);
  void frame_end();

  // GPU notices and windows.
  bool read_gpu(uint32_t address, uint32_t size, uint64_t* value);
  bool write_gpu(uint32_t address, uint32_t size, uint64_t value);
  bool read_box(uint32_t address, uint32_t size, uint64_t* value);
  bool write_box(uint32_t address, uint32_t size, uint64_t value);
  void sync_texram(uint32_t bank, uint32_t address, uint32_t size, uint64_t value);
  void texram_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void stamp_pages(uint64_t first, uint64_t length);
  void gpu_interrupt();
  void cp_started();
  void clear_gpu_display();

  // Controller helpers.
  void drop_code_pages(uint32_t address, uint64_t size);

  // The network board ready for the board thread: brought up to its target,
  // or, linked to other cabinets, held by its runner's mutex for the lock's life.
  std::unique_lock<std::mutex> hold_netboard();
  // The network board's window (page 0E), through hold_netboard.
  uint64_t read_netboard(uint32_t offset, uint32_t size);
  void write_netboard(uint32_t offset, uint32_t size, uint64_t value);
  // The board runs in host time on a thread of its own, linked to other cabinets.
  bool netboard_linked() const { return netboard && link_settings.mode == 2; }

  // Sound-board and MIE windows.
  bool read_aica(uint32_t index, uint32_t address, uint32_t size, uint64_t* value);
  // Makes a sound board's owed frames before it is seen or changed.
  void catch_up_sound(uint32_t index);
  bool write_aica(uint32_t index, uint32_t address, uint32_t size, uint64_t value);
  bool read_mie(uint32_t cpu, uint32_t address, uint32_t size, uint64_t* value);
  bool write_mie(uint32_t cpu, uint32_t address, uint32_t size, uint64_t value);

  // Kept memories: the settings the cabinet remembers between sessions.
  struct KeptMemory {
    const char* name;
    uint8_t* bytes;
    size_t size;
  };
  // "main_eeprom", "rombd_eeprom", "nvram", "mie_eeprom", in that order.
  std::vector<KeptMemory> kept_memories();
  // The file of a kept memory or of "clock"; empty when nothing is kept.
  std::string save_path(const char* name) const;
  // Once after make_hikaru (screen and panel set) and before the first reset:
  // the per-game save folder or an empty text.
  void load_saves(const std::string& folder);
  // At unload and reset, with the board idle: the kept memories into the
  // save folder, with VESK_DUMPS the memories into the working folder.
  void save_files();

  // The cabinet's seat written into the game's settings.
  bool write_seat();
  // At a frame's end while the seat waits for the game's settings table.
  void check_seat();
  // At a frame's end, unload and reset: the main clock's offset into the
  // clock file when the SH-4 set the clock since it was last written.
  void keep_clock();

  // Messages and traces.
  std::string cpu_tag(uint32_t index) const;
  std::string gpu_line() const;
  std::string state_line() const;
  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void report_with_state(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void report_tagged(const char* format, const std::string& tag, const char* text);
  void trace_access(const char* name, char kind, uint32_t size, uint32_t address, uint64_t value);
  void trace_sh4(uint32_t index);
  static uint64_t state_hash(const Sh4::State& state);

  Sh4& cpu(uint32_t index) { return index ? *slave : *master; }

  // ---- Members, in the order the board is built. ----
  const Game* game_;
  bool trace;
  HikaruScreen* screen = nullptr;
  HikaruPanel* panel = nullptr;
  uint32_t clock_hz = 200000000;
  uint32_t frame_count = 0;
  bool interrupts_held = true;
  uint32_t running_cpu = 0;

  std::vector<uint8_t> ram_m, ram_s, cmdram, fb, texram0, texram1, aica_m, aica_s, mie_ram, bram;
  uint64_t fb_stamp = 1;
  std::vector<uint64_t> fb_page_stamps;
  uint8_t box[64] = {};
  std::vector<uint8_t> onchip_m, onchip_s;
  std::span<const uint8_t> bootrom;
  std::string save_folder;
  std::vector<std::string> refused_files;  // kept memories' files refused at load, not yet put aside

  MemCtl memctl[2];
  RomBoard rom_board;
  Eeprom93c46 main_eeprom;

  std::unique_ptr<MieBoard> mie;
  uint16_t drive_analog = 0;  // the wheel's channel; the drive board reads its upper byte
  // The network board and its time in 10 MHz ticks (target and the remainder
  // of the conversion from master cycles); in loop mode its ring closed on
  // itself.
  std::unique_ptr<NetBoard837_13404> netboard;
  uint64_t net_carry = 0;
  uint64_t net_target = 0;
  std::unique_ptr<NetLink> net_loop;
  // Ring mode: the runner (its mutex guards the board) and the TCP link.
  std::unique_ptr<NetBoardRunner> net_runner;
  std::unique_ptr<NetCable> net_cable;
  NetLinkSettings link_settings;
  bool link_failed = false;
  bool seat_pending = false;
  bool clock_to_keep = false;
  bool restart_asked_ = false;

  std::unique_ptr<HikaruGpu> gpu;
  std::unique_ptr<SoundBoard> sound_boards[2];
  std::unique_ptr<WavWriter> wav;
  Bus buses[2];
  Sh4Ptr master, slave;
  bool slave_watch_set = false;

  // Scheduler.
  uint64_t now = 0;
  uint64_t deadlines[16];
  uint64_t slice_end = 0;  // the earliest deadline at the start of the slice
  bool frame_ended = false;

  // Ports.
  uint16_t port_a[2] = {0xFFFF, 0xFFFF};
  uint8_t interrupt_status = 0;
  uint8_t port_d = 0xFF;

  // Video timing.
  uint32_t line = 0;
  uint32_t dots_per_line = 818, total_lines = 528, shown_lines = 480;
  uint32_t line_carry = 0;

  // Per CPU: the unanswered accesses already reported, and those past the set's
  // bound, counted.
  std::unordered_set<uint64_t> unhandled[2];
  uint64_t unhandled_past[2] = {};
  FILE* sh4_trace[2] = {nullptr, nullptr};

  // VESK_STATS: host nanoseconds of master, slave, graphics chips, MIE side, sound boards.
  bool stats = false;
  uint64_t spent[5] = {};
  uint64_t sound_lent = 0;  // of the part running: catching up a sound board, the sound boards' time
  uint64_t slices = 0;
  uint64_t snapshot[5] = {};
  uint64_t snapshot_clock = 0;
  bool has_snapshot = false;
};

// Writes a bit field into both 62-byte settings copies of a 128-byte EEPROM
// image and renews their check values; false, nothing changed, for a field
// outside byte 0-61 or bits 0-7.
bool set_eeprom_field(uint8_t* image, uint64_t position, uint32_t shift, uint32_t bits, uint32_t value);

// The next cabinet of a ring as VESK_NETBD_NEXT names it: a host (port 13404),
// a host, a colon and a port, or nothing (this machine, the own port); false
// when it is none of them.
bool next_cabinet_address(const std::string& next, uint16_t own_port, std::string& host, uint16_t& port);

// Checks the set and builds its board; leaves `out` empty after one "ERROR: " line.
void make_hikaru(std::unique_ptr<Hikaru>& out, const Game& game, const NetLinkSettings& settings);

}  // namespace vesk
