// The Gaelco board: a master and a slave SH-4, the PMX1 of the Neon 250 with
// its 32 MB video RAM, a 4 KB boot RAM, the cabinet port, the sound window
// and the game's non-volatile memory. Two revisions: the Ref010131
// (Smashing Drive: a 64 MB ROM image and a 4 MB program flash, the slave's
// boot code written by the master) and the Ref020419 (ATV Track, Gaelco
// Football: four NAND chips, a boot program out of the FPGA configuration).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/wav_writer.h"
#include "gaelco/cabinet_port.h"
#include "gaelco/flash.h"
#include "pmx1/pmx1.h"
#include "pmx1/scene_builder.h"
#include "sh4/sh4.h"

namespace vesk {

struct Game;

class AtvTrack {
 public:
  // One SH-4's view of the board (0 master, 1 slave). The CPU serves its
  // mapped pages itself, but still sends misaligned accesses, store-queue
  // writes onto code and odd fetches here: those are answered from the same
  // memories.
  class Bus final : public Sh4Bus {
   public:
    Bus(AtvTrack* board, uint32_t cpu) : board(board), cpu(cpu) {}
    bool read(uint32_t address, uint32_t size, uint64_t* value) override;
    bool write(uint32_t address, uint32_t size, uint64_t value) override;
    Span read_block(uint32_t) override { return {}; }
    Span write_block(uint32_t) override { return {}; }
    void note_write(uint32_t, uint32_t) override {}
    uint16_t read_port() override;
    void write_port(uint16_t value) override;
    // Nobody answering is no news on this board.
    void report_unhandled(bool, uint32_t, uint32_t, uint64_t) override {}
    void skip_idle() override {}

    AtvTrack* board;
    uint32_t cpu;

   private:
    bool memory_bytes(uint32_t address, uint32_t size, bool for_write, uint8_t* bytes[8]);
    bool read_memory(uint32_t address, uint32_t size, uint64_t* value);
    bool write_memory(uint32_t address, uint32_t size, uint64_t value);
    void write_control(uint32_t value);
    void write_sound(uint32_t offset, uint32_t size, uint64_t value);
  };

  static constexpr uint32_t boot_ram_size = 4u << 10;
  static constexpr uint32_t ram_m_size = 8u << 20;
  static constexpr uint32_t ram_s_size = 16u << 20;
  static constexpr uint32_t vram_size = 32u << 20;
  static constexpr uint32_t opcache_size = 8u << 10;
  static constexpr uint32_t flash_size = 4u << 20;
  static constexpr uint32_t vram_pages = vram_size >> 12;  // 8,192
  static constexpr uint32_t vram_first_page = 0x18000;     // the slave's 0x18000000
  static constexpr uint32_t pctra = 0xFF80002C;
  static constexpr int sound_source = 6;  // the master's
  static constexpr int pmx_source = 15;   // the slave's
  static constexpr uint32_t slice_cycles = 1650;

  virtual ~AtvTrack();
  AtvTrack(const AtvTrack&) = delete;
  AtvTrack& operator=(const AtvTrack&) = delete;

  // The revision's page tables of one CPU (the RAMs come after, from reset).
  virtual void map_pages(Sh4& cpu, bool slave) = 0;
  // The master's accesses that neither the page tables nor the bus's own
  // windows take.
  virtual bool read_flash(uint32_t address, uint32_t size, uint64_t* value) = 0;
  virtual bool write_flash(uint32_t address, uint32_t size, uint64_t value) = 0;

  // Once per board, after the constructor: the WAV file, the PMX1's hooks
  // and translator, the page stamps and both SH-4s.
  void build();
  void reset();
  // One video frame: 2,000 slices, or while a marked transfer is awaited
  // until the PMX1's count of them changes, 2,500 at most (frame.cpp).
  void run_frame();

  // A state file of this board's set (state.cpp); false, with its message,
  // for a file of another build or set (the board untouched) or one that
  // does not read whole (the board reset).
  bool load_state(const std::string& path);

  Sh4& cpu(uint32_t i) { return i ? *slave : *master; }

  // The PMX1 wrote video RAM: the slave's code made from those pages goes
  // stale, and the pages take the current stamp.
  void pmx_wrote(uint32_t offset, uint32_t length);
  // Stamps the video RAM pages of [start, end) whose slave write entry is not
  // parked and parks it, so that the slave's next write to the page comes by
  // the slow way and puts it back; the counter then moves on, its new value
  // returned.
  uint64_t stamp_pages(uint32_t start, uint32_t end);
  // True when no page of [start, end) changed since `since`: a page the slave
  // wrote (its entry no longer parked) is stamped and parked again first.
  bool pages_changed(uint32_t start, uint32_t end, uint64_t since);
  void pmx_interrupt(bool level);
  // The PMX1 wrote a 3D register: a start render (0x14) builds the scene
  // with the stride and fog of the registers, then raises the render's
  // interrupt bit for the next slice.
  void on_3d_register(unsigned index, unsigned value);

  // The host memory behind a CPU's 4 KB physical page as the page tables map
  // it (null: the bus); writes to read-only pages come to the bus.
  uint8_t* page_memory(bool slave, uint32_t page, bool write);

  std::vector<uint8_t> boot_program;  // Ref020419: 1 KB, or empty
  std::vector<uint8_t> rom_image;     // Ref010131: 64 MB
  ProgramFlash flash;                 // Ref010131: 4 MB; empty on the Ref020419
  std::string game_name;
  uint32_t link_base = 0;   // 8 bytes: the control word, then the unplugged link
  uint32_t sound_base = 0;  // 64 bytes
  std::vector<uint8_t> boot_ram;
  std::vector<uint8_t> ram_m;
  std::vector<uint8_t> ram_s;
  std::vector<uint8_t> vram;
  std::array<std::vector<uint8_t>, 2> onchip;   // master, slave
  std::array<std::vector<uint8_t>, 2> opcache;  // at 0x1C000000, master, slave
  NandFlash nand;
  std::array<Bus, 2> buses;
  Sh4Ptr master;
  Sh4Ptr slave;
  PmxSceneBuilder scene_builder;  // the frame's vesk::PmxScene, over video RAM
  Pmx1Core pmx;
  std::vector<uint64_t> page_stamps;  // per video RAM page
  uint64_t stamp_counter = 0;
  uint32_t control_word = 0;
  CabinetPort port;  // port value, switches, converter, outputs, kick, permit
  std::array<uint8_t, 64> sound_window{};  // 2 banks of 4 samples of 4 i16 channels
  std::array<float, 4> platform{};         // speed and position of each actuator
  bool motion_platform = false;
  uint32_t sound_phase = 0;
  uint32_t sample_index = 0;
  uint32_t sound_bank = 0;
  bool sound_pending = false;
  std::array<std::vector<int16_t>, 2> frame_sound;  // channels 3/2, channels 1/0
  std::unique_ptr<WavWriter> wav;
  bool slave_released = false;
  uint32_t frame_count = 0;

  uint32_t last_frame_slices = 0;  // the slices the last frame ran
  // Host nanoseconds of the frame's parts, added up while set (for the bench).
  struct FrameTimes {
    uint64_t master = 0, slave = 0, pmx = 0, rest = 0;
  };
  FrameTimes* frame_times = nullptr;

 protected:
  // The frame's parts (frame.cpp): the master's channel-1 DMA into the
  // unplugged link, the slice's pixel clocks from the PLL word, the transfer
  // countdown with its waiter, the sound window's samples and the motion
  // platform's actuators.
  void drain_link_dma();
  uint32_t pixel_clocks();
  void count_transfer(uint32_t pixels);
  void sample_sound();
  void move_platform();

  // The memories, the NAND chips, the buses and the PMX1 over video RAM.
  explicit AtvTrack(std::array<std::vector<uint8_t>, 4> nand_images);
  // Pages [first, last] of a CPU as page_memory has them.
  void map_range(Sh4& cpu, bool slave, uint32_t first, uint32_t last);
  // The slave's decoded code goes stale when it was made from any of its
  // pages [first, last].
  void slave_code_written(uint32_t first, uint32_t last);
};

// Smashing Drive.
class Ref010131 final : public AtvTrack {
 public:
  Ref010131(std::vector<uint8_t> rom, std::vector<uint8_t> program_flash);
  void map_pages(Sh4& cpu, bool slave) override;
  bool read_flash(uint32_t address, uint32_t size, uint64_t* value) override;
  bool write_flash(uint32_t address, uint32_t size, uint64_t value) override;
};

// ATV Track and Gaelco Football.
class Ref020419 final : public AtvTrack {
 public:
  Ref020419(std::array<std::vector<uint8_t>, 4> nand_images, std::span<const uint8_t> fpga);
  void map_pages(Sh4& cpu, bool slave) override;
  bool read_flash(uint32_t address, uint32_t size, uint64_t* value) override;
  bool write_flash(uint32_t address, uint32_t size, uint64_t value) override;
};

// The board's kept image and its loading (the flash's sectors or the NAND's
// blocks, whichever the revision has).
std::vector<uint8_t> build_kept_image(const AtvTrack& board);
bool parse_kept_image(AtvTrack& board, const uint8_t* bytes, size_t size);

// The kept file, when there is one, into the board; one that is not the
// board's is told.
void read_kept_file(AtvTrack& board, const std::string& path);

// The board of a Gaelco set, built from the game's sections ("smashdrv": the
// Ref010131, else the Ref020419), its kept file loaded (an empty path: none),
// reset, and the link seat and cabinet settings written into its memories.
std::unique_ptr<AtvTrack> make_gaelco_board(const Game& game, const std::string& kept_path);

}  // namespace vesk
