/*
 * Builds the Gaelco board and ties its two SH-4s, the PMX1 and the memories together.
 * make_gaelco_board picks the revision, then calls build, loads the kept file and calls reset, in
 * that order, since reset works on the CPUs that build makes. page_memory decides which host
 * memory lies behind a physical page; map_range hands its answers to the CPUs, and the bus asks it
 * again for accesses they send on. The slave and the PMX1 both write video RAM, so page_stamps,
 * stamp_counter and the slave's parked write entries together record which pages changed since a
 * given stamp.
 */
#include "gaelco/atvtrack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/services.h"
#include "games/game.h"
#include "gaelco/images.h"

namespace vesk {

namespace {

bool in(uint32_t v, uint32_t first, uint32_t last) { return v >= first && v <= last; }

}  // namespace

// scene_builder and pmx hold spans over vram, so vram is declared before them and must not be
// resized later. The CPUs are still null here; pmx_wrote needs the slave, so the PMX1 must not
// write before build.
AtvTrack::AtvTrack(std::array<std::vector<uint8_t>, 4> nand_images)
    : boot_ram(boot_ram_size, 0),
      ram_m(ram_m_size, 0),
      ram_s(ram_s_size, 0),
      vram(vram_size, 0),
      buses{Bus(this, 0), Bus(this, 1)},
      scene_builder(std::span<const unsigned char>(vram.data(), vram.size())),
      pmx(std::span<unsigned char>(vram.data(), vram.size()),
          [this](unsigned offset, unsigned length) { pmx_wrote(offset, length); }) {
  nand.load(std::move(nand_images));
}

AtvTrack::~AtvTrack() = default;

void AtvTrack::build() {
  // Without the variable wav stays null. A file that cannot be opened is told, and the board is
  // built all the same.
  if (const char* path = std::getenv("VESK_WAV")) {
    wav = std::make_unique<WavWriter>(path, 32227, 2);
    if (!wav->file) std::fprintf(stderr, "ERROR: VESK_WAV: cannot write '%s'\n", path);
  }
  pmx.register_3d_hook = [this](unsigned index, unsigned value) { on_3d_register(index, value); };
  pmx.interrupt_hook = [this](bool level) { pmx_interrupt(level); };
  if (env_flag("VESK_PMX1_TRANSLATE", true) && !pmx.translator) pmx.enable_translation();
  pmx.flush_translations();

  // pages_changed answers true for an unchanged range, so its result goes to this hook without a
  // negation.
  scene_builder.pages_unchanged = [this](uint32_t start, uint32_t end, uint64_t since) {
    return pages_changed(start, end, since);
  };
  scene_builder.stamp_pages = [this](uint32_t start, uint32_t end) { return stamp_pages(start, end); };
  page_stamps.assign(vram_pages, ~uint64_t(0));  // every page counts as changed
  for (std::vector<uint8_t>& memory : opcache) memory.assign(opcache_size, 0);
  for (uint32_t i = 0; i < 2; i++) {
    onchip[i].assign(Sh4::onchip_image_size, 0);
    Sh4Ptr cpu = make_sh4(&buses[i], onchip[i].data(), onchip[i].size(), i == 0, true, 3);
    // Host code whatever VESK_SH4_TRANSLATE says; a machine without it runs
    // the blocks as ops, untold.
    cpu->enable_host_code();
    // The loop fast-forward with device-read logging and the serial ports
    // served from the on-chip image, starting with no loop records and no
    // failed loop heads.
    cpu->fast_forward_on = 1;
    cpu->known_loops_on = 1;
    cpu->serial_in_image = 1;
    cpu->forget_loops();
    cpu->forget_failed_heads();
    (i ? slave : master) = std::move(cpu);
  }
}

// Puts the volatile state back and leaves the flash's bytes and the NAND alone, so a kept image
// loaded beforehand survives. build must have run, for both CPUs are used here.
void AtvTrack::reset() {
  std::fill(boot_ram.begin(), boot_ram.end(), 0);
  // A boot program shorter than the boot RAM leaves zeros behind it, and an empty one leaves the
  // whole RAM zero.
  std::copy_n(boot_program.begin(), std::min(boot_program.size(), boot_ram.size()), boot_ram.begin());
  for (std::vector<uint8_t>* memory : {&ram_m, &ram_s, &vram, &opcache[0], &opcache[1]})
    std::fill(memory->begin(), memory->end(), 0);

  pmx.reset();
  // The highest stamp is at or above any `since`, so a page that keeps it never passes for
  // unchanged. stamp_counter itself runs on across resets.
  std::fill(page_stamps.begin(), page_stamps.end(), ~uint64_t(0));

  port.reset();
  control_word = 0;
  slave_released = false;
  sound_pending = false;
  flash.command_state = 0;
  frame_count = 0;
  sound_window.fill(0);
  sound_phase = sample_index = sound_bank = 0;

  for (uint32_t i = 0; i < 2; i++) {
    Sh4& c = cpu(i);
    const bool is_slave = i == 1;
    map_pages(c, is_slave);
    map_range(c, is_slave, 0x1C000, 0x1C001);
    // The master's 8 MB give 2,048 pages, 0x0C000 to 0x0C7FF; the slave's 16 MB reach 0x0CFFF. The
    // mirrors above are not mapped and are answered by the bus.
    const uint32_t ram_pages = uint32_t((is_slave ? ram_s : ram_m).size() >> 12);
    map_range(c, is_slave, 0x0C000, 0x0C000 + ram_pages - 1);
    if (is_slave) map_range(c, true, vram_first_page, vram_first_page + vram_pages - 1);
  }

  master->reset();
  slave->reset();
  // The slave waits until the master writes the control word with bit 2 set and the permit given.
  // slave_released is false to match, which makes that write reset the slave and let it go.
  slave->set_held(true);
  slave->request_stop();
}

// Null sends the access to the bus. Video RAM is there for the slave alone, and ROM and flash are
// there for reads only, so that writes to them reach write_flash.
uint8_t* AtvTrack::page_memory(bool is_slave, uint32_t page, bool write) {
  std::vector<uint8_t>& ram = is_slave ? ram_s : ram_m;
  const uint32_t ram_pages = uint32_t(ram.size() >> 12);
  if (in(page, 0x0C000, 0x0C000 + ram_pages - 1)) return ram.data() + (size_t(page - 0x0C000) << 12);
  if (in(page, 0x1C000, 0x1C001)) return opcache[is_slave].data() + (size_t(page - 0x1C000) << 12);
  if (is_slave && in(page, vram_first_page, vram_first_page + vram_pages - 1))
    return vram.data() + (size_t(page - vram_first_page) << 12);
  const bool with_flash = !flash.bytes.empty();  // the Ref010131
  // Both CPUs see the boot RAM at page 0, except the Ref010131's master, which has the ROM's first
  // page there.
  if (page == 0 && (!with_flash || is_slave)) return boot_ram.data();
  if (!with_flash || write) return nullptr;
  if (in(page, is_slave ? 1 : 0, 0x3FFF)) return rom_image.data() + (size_t(page) << 12);
  // The slave's view starts later but keeps the same offsets: its page 0x14008 is byte 0x8000 of
  // the flash, as it is for the master.
  if (in(page, is_slave ? 0x14008 : 0x14000, 0x143FF)) return flash.bytes.data() + (size_t(page - 0x14000) << 12);
  return nullptr;
}

// `last` is included. The read and write pointers are asked for separately, so a page can be read
// directly while its writes go to the bus.
void AtvTrack::map_range(Sh4& c, bool is_slave, uint32_t first, uint32_t last) {
  for (uint32_t page = first; page <= last; page++)
    c.map_page(page, page_memory(is_slave, page, false), page_memory(is_slave, page, true));
}

// bump_generation takes no page, so one call serves the whole range and the search ends at the
// first page holding current code.
void AtvTrack::slave_code_written(uint32_t first, uint32_t last) {
  for (uint32_t page = first; page <= last; page++) {
    if (slave->holds_current_code(page)) {
      slave->bump_generation();
      return;
    }
  }
}

// ---- Hooks. ----

void AtvTrack::pmx_wrote(uint32_t offset, uint32_t length) {
  if (length == 0 || offset >= vram_size) return;
  // The sum is made in 64 bits so that a large length cannot wrap, then cut to the end of video
  // RAM. `last` is the last byte written, not the one after it.
  const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(offset) + length, vram_size) - 1);
  slave_code_written(vram_first_page + (offset >> 12), vram_first_page + (last >> 12));
  for (uint32_t page = offset >> 12; page <= last >> 12; page++) page_stamps[page] = stamp_counter;
}

namespace {

// The video RAM pages of [start, end), none when start >= end.
struct PageRange {
  uint32_t first, last;
  bool empty;
};

// Turns an exclusive byte end into an inclusive last page: 0x1800 to 0x3000 gives pages 1 and 2,
// since the last byte is 0x2FFF. An end beyond video RAM is cut.
PageRange vram_range(uint32_t start, uint32_t end) {
  end = std::min(end, AtvTrack::vram_size);
  if (start >= end) return {0, 0, true};
  return {start >> 12, (end - 1) >> 12, false};
}

}  // namespace

// With the counter at 7, unparked pages are stamped 7 and 8 is returned. A later write stamps its
// page 8, which is not below a `since` of 8 and so counts as changed; an untouched page still has
// 7 and does not.
uint64_t AtvTrack::stamp_pages(uint32_t start, uint32_t end) {
  const PageRange r = vram_range(start, end);
  if (!r.empty) {
    for (uint32_t page = r.first; page <= r.last; page++) {
      const uint32_t physical = vram_first_page + page;
      // A parked page has had no slave write since its last stamp, so it keeps the older one and
      // does not look changed to holders of earlier values.
      if (slave->write_page_parked(physical)) continue;
      page_stamps[page] = stamp_counter;
      slave->park_write_page(physical);
    }
  }
  // The counter moves on even for an empty range.
  return ++stamp_counter;
}

// The answer is only as good as `since`, which should be a value stamp_pages returned. An empty
// range counts as unchanged.
bool AtvTrack::pages_changed(uint32_t start, uint32_t end, uint64_t since) {
  const PageRange r = vram_range(start, end);
  if (r.empty) return true;
  bool unchanged = true;
  // The loop goes on after a changed page, so each page the slave wrote in the range is stamped
  // and parked in one pass.
  for (uint32_t page = r.first; page <= r.last; page++) {
    const uint32_t physical = vram_first_page + page;
    if (!slave->write_page_parked(physical)) {
      // The slave wrote it since (or it was never parked).
      page_stamps[page] = stamp_counter;
      slave->park_write_page(physical);
    }
    if (page_stamps[page] >= since) unchanged = false;
  }
  return unchanged;
}

// Acts on register 0x14 alone. Stride and fog are taken from the registers at that moment, so
// later writes to them wait for the next start. The offsets below are in bytes, hence the division
// by 4.
void AtvTrack::on_3d_register(unsigned index, unsigned) {
  if (index != 0x14) return;
  const auto& r = pmx.state.registers_3d;
  PmxScene& scene = scene_builder.scene;
  // Six bits in units of 32: a field of 20 gives a stride of 640.
  scene_builder.stride = (r[0xE4 / 4] & 0x3F) * 32;
  scene.fog_color = r[0xB0 / 4];
  scene.fog_vertex_color = r[0xB4 / 4];
  const uint32_t density = r[0xB8 / 4];
  // Bits 8 to 15 are a fraction over 128 and the low byte a signed power of two: 0x80FF gives 1.0
  // times 2 to the -1, or 0.5.
  scene.fog_density = float(((density >> 8) & 0xFF) / 128.0 * std::ldexp(1.0, int8_t(density & 0xFF)));
  for (uint32_t k = 0; k < 128; k++) {
    const uint32_t entry = r[(0x200 + 4 * k) / 4];
    // Each register holds two table bytes, the higher first: 0x1234 at k = 3 puts 0x12 in entry 6
    // and 0x34 in entry 7. The upper 16 bits are dropped.
    scene.fog_table[2 * k] = uint8_t(entry >> 8);
    scene.fog_table[2 * k + 1] = uint8_t(entry);
  }
  scene_builder.build(r[0x2C / 4], r[0x20 / 4]);
  pmx.state.pending_interrupts |= 0x80;
}

void AtvTrack::pmx_interrupt(bool level) {
  slave->set_interrupt(pmx_source, level ? 1 : 0);
  slave->update_interrupts();
}

// ---- The revisions. ----

Ref010131::Ref010131(std::vector<uint8_t> rom, std::vector<uint8_t> program_flash) : AtvTrack({}) {
  // page_memory indexes the ROM and flash without checking their lengths, so both are brought to
  // full size here, padded with 0xFF or cut. A flash that is not empty is also how page_memory
  // knows this revision.
  rom_image = std::move(rom);
  rom_image.resize(gaelco_rom_bytes, 0xFF);
  flash.bytes = std::move(program_flash);
  flash.bytes.resize(flash_size, 0xFF);
  link_base = 0x10000400;
  sound_base = 0x10000440;
}

void Ref010131::map_pages(Sh4& c, bool is_slave) {
  if (is_slave) {
    map_range(c, true, 0, 0);
    c.code_watch[0] = 1;  // the master writes it through the boot window
    map_range(c, true, 1, 0x3FFF);
    map_range(c, true, 0x14008, 0x143FF);
  } else {
    map_range(c, false, 0, 0x3FFF);
    map_range(c, false, 0x14000, 0x143FF);
    // This page holds the boot window, the link and the sound window, so the master's accesses
    // must all go to the bus.
    c.map_page(0x10000, nullptr, nullptr);
    c.quiet[0x10000] = 1;
  }
}

namespace {

// The Ref010131's window onto the boot RAM, for the master.
constexpr uint32_t boot_window = 0x10000000;

// The window is 1 KB and ends where the link begins. Four bytes at 0x100003FC fit; eight do not,
// and the access is refused whole.
bool in_boot_window(uint32_t address, uint32_t size) {
  return address >= boot_window && uint64_t(address) + size <= boot_window + AtvTrack::boot_ram_size / 4;
}

}  // namespace

bool Ref010131::read_flash(uint32_t address, uint32_t size, uint64_t* value) {
  if (!in_boot_window(address, size)) return false;
  // Starting from zero leaves the bytes above a narrow read clear.
  uint64_t v = 0;
  std::memcpy(&v, boot_ram.data() + (address - boot_window), std::min<uint32_t>(size, 8));
  *value = v;
  return true;
}

bool Ref010131::write_flash(uint32_t address, uint32_t size, uint64_t value) {
  if (in_boot_window(address, size)) {
    const uint32_t offset = address - boot_window;
    std::memcpy(boot_ram.data() + offset, &value, std::min<uint32_t>(size, 8));
    // The slave has this same memory at physical page 0, so the offset's page number is also the
    // slave's, and code it decoded there goes stale.
    slave_code_written(offset >> 12, (offset + size - 1) >> 12);
    return true;
  }
  return flash.write_window(address, value);
}

Ref020419::Ref020419(std::array<std::vector<uint8_t>, 4> nand_images, std::span<const uint8_t> fpga)
    : AtvTrack(std::move(nand_images)) {
  // Only kept here; reset copies it into the boot RAM. ROM and flash stay empty, so page_memory
  // maps neither on this revision.
  boot_program = take_boot_program(fpga);
  link_base = 0x00020000;
  sound_base = 0x00020040;
}

void Ref020419::map_pages(Sh4& c, bool is_slave) {
  map_range(c, is_slave, 0, 0);
  c.code_watch[0] = 1;  // both CPUs write it, neither sees the other's stores
  if (is_slave) return;
  // The first page holds the link and sound windows, which the bus answers; accesses to the other
  // three pass through read_flash and write_flash to the NAND.
  for (const uint32_t page : {0x00020u, 0x14000u, 0x14100u, 0x14200u}) {
    c.map_page(page, nullptr, nullptr);
    c.quiet[page] = 1;
  }
}

bool Ref020419::read_flash(uint32_t address, uint32_t size, uint64_t* value) {
  return nand.read_port(address, size, value);
}

bool Ref020419::write_flash(uint32_t address, uint32_t size, uint64_t value) {
  return nand.write_port(address, size, value);
}

// ---- The kept image and the board's making. ----

std::vector<uint8_t> build_kept_image(const AtvTrack& board) { return build_kept_image(board.flash, board.nand); }

bool parse_kept_image(AtvTrack& board, const uint8_t* bytes, size_t size) {
  return parse_kept_image(board.flash, board.nand, bytes, size);
}

// A missing file is no error and leaves the board as it was built.
void read_kept_file(AtvTrack& board, const std::string& path) {
  const std::optional<std::vector<uint8_t>> bytes = read_file(path.c_str());
  if (!bytes) return;
  if (!parse_kept_image(board, bytes->data(), bytes->size()))
    std::fprintf(stderr, "ERROR: atvtrack: '%s' is not what this board keeps\n", path.c_str());
}

// The seat and cabinet settings are written after the kept file is loaded, so they win over what
// it holds.
std::unique_ptr<AtvTrack> make_gaelco_board(const Game& game, const std::string& kept_path) {
  std::unique_ptr<AtvTrack> board;
  bool fpga_short = false;
  if (game.mach == "smashdrv") {
    const std::span<const uint8_t> program = game.section("program");
    board = std::make_unique<Ref010131>(
        make_rom_image(game.section("sdra"), game.section("sdrb"), game.section("sdrc")),
        std::vector<uint8_t>(program.begin(), program.end()));
  } else {
    std::array<std::vector<uint8_t>, 4> images;
    for (int i = 0; i < 4; i++) {
      const std::span<const uint8_t> s = game.section("nand" + std::to_string(i));
      images[i].assign(s.begin(), s.end());
    }
    const std::span<const uint8_t> fpga = game.section("fpga");
    fpga_short = fpga.size() <= fpga_too_short;
    board = std::make_unique<Ref020419>(std::move(images), fpga);
  }
  board->build();
  if (fpga_short) std::fprintf(stderr, "ERROR: atvtrack: the FPGA configuration is too short for its boot program\n");
  board->game_name = game.name;
  board->motion_platform = game.motion_platform;
  if (!kept_path.empty()) read_kept_file(*board, kept_path);
  board->reset();

  // No link is ever made: the seat goes to 0.
  const GameLink& link = game.link;
  if (link.seat_in == GameLink::Flash) patch_flash_seat(board->flash, link.seat_byte, link.seat_shift, link.seat_bits);
  else if (link.seat_in == GameLink::Nand)
    patch_nand_setting(board->nand, link.seat_byte, link.seat_shift, link.seat_bits, 0, std::nullopt);
  for (const Cabinet& cabinet : game.cabinets) {
    if (!cabinet.nand_setting) continue;
    const Cabinet::NandSetting& s = *cabinet.nand_setting;
    // The chosen cabinet's own value goes in; every other cabinet with a NAND setting has its
    // standard value passed instead, along with its own.
    if (cabinet.id == game.cabinet) patch_nand_setting(board->nand, s.byte, 0, 8, s.value, std::nullopt);
    else patch_nand_setting(board->nand, s.byte, 0, 8, s.standard, s.value);
  }
  return board;
}

}  // namespace vesk
