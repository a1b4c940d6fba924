// Power-on reset, the page maps the SH-4s run from, the master's external
// interrupt lines and the MIE's port D (which holds and releases the GPU, the
// slave and the sound boards).
#include <cstring>

#include "common/services.h"
#include "hikaru/hikaru.h"

namespace vesk {

void Hikaru::reset() {
  if (screen) screen->wait_idle();
  for (auto& board : sound_boards)
    if (board) board->catch_up();
  interrupts_held = true;

  for (uint32_t i = 0; i < 2; i++) {
    std::vector<uint8_t>& ram = i ? ram_s : ram_m;
    std::vector<uint8_t>& tex = i ? texram1 : texram0;
    std::vector<uint8_t>& wave = i ? aica_s : aica_m;
    std::vector<uint8_t>& image = i ? onchip_s : onchip_m;
    std::memset(ram.data(), 0, ram.size());
    std::memset(tex.data(), 0, tex.size());
    std::memset(wave.data(), 0, wave.size());
    std::memset(image.data(), 0, image.size());
  }
  std::memset(cmdram.data(), 0, cmdram.size());
  std::memset(fb.data(), 0, fb.size());
  for (uint64_t& s : fb_page_stamps) s = fb_stamp;
  std::memset(mie_ram.data(), 0, mie_ram.size());

  memctl[0].reset();
  memctl[1].reset();
  std::memset(box, 0, sizeof box);

  mie->reset();

  if (netboard) {
    // Brought up to the present first: its time goes on from there.
    std::unique_lock<std::mutex> lock = hold_netboard();
    netboard->reset();
    net_carry = 0;
    net_target = netboard->now();
  }

  gpu_reset(*gpu);
  clear_gpu_display();

  // Each sound board's AICA with the host's time; the main board's clock then
  // moved by its clock file, brought up to date first.
  keep_clock();
  sound_boards[0]->load_clock(save_path("clock").c_str());
  sound_boards[1]->load_clock(nullptr);

  map_pages();
  map_banks();

  master->reset();
  slave->reset();
  interrupts_held = false;
  slave->release();
  port_a[0] = port_a[1] = 0xFFFF;
  master->set_nmi(1);
  slave->set_nmi(1);

  port_d = 0xFF;
  gpu->cp_held = gpu->display_held = false;

  now = 0;
  line_carry = 0;
  for (uint64_t& d : deadlines) d = ~uint64_t(0);
  next_line();

  update_interrupts();
  if (screen) screen->forget_texture_ram();
  frame_count = 0;
}

// The GPU's 1A000000 side, its layers and latch flags.
void Hikaru::clear_gpu_display() { std::memset(static_cast<HikaruGpuDisplay*>(gpu.get()), 0, sizeof(HikaruGpuDisplay)); }

void Hikaru::map_pages() {
  for (uint32_t i = 0; i < 2; i++) {
    Sh4& c = cpu(i);
    for (uint32_t page = 0; page < Sh4::physical_page_count; page++) {
      if ((page >> 12) == 0x1F) continue;  // area 7: the on-chip registers
      c.map_page(page, nullptr, nullptr);
    }
    uint8_t* ram = (i ? ram_s : ram_m).data();
    for (uint32_t page = 0x0C000; page < 0x0E000; page++) {
      uint8_t* p = ram + ((page << 12) & 0x1FFFFFF);
      c.map_page(page, p, p);
    }
    for (uint32_t page = 0; page < 0x200; page++)
      c.map_page(page, const_cast<uint8_t*>(bootrom.data()) + (page << 12), nullptr);
  }
  Sh4& m = *master;
  for (uint32_t page = 0x00C00; page < 0x00C10; page++) {
    uint8_t* p = bram.data() + ((page << 12) & 0xFFFF);
    m.map_page(page, p, p);
  }
  for (uint32_t page = 0x14001; page < 0x14400; page++) {
    uint8_t* p = cmdram.data() + ((page << 12) & 0x3FFFFF);
    m.map_page(page, p, p);
  }
  for (uint32_t page = 0x1B000; page < 0x1B800; page++) {
    uint8_t* p = fb.data() + ((page << 12) & 0x7FFFFF);
    m.map_page(page, p, p);
  }
  Sh4& s = *slave;
  for (uint32_t page = 0x10001; page < 0x10400; page++) {
    uint8_t* p = cmdram.data() + ((page << 12) & 0x3FFFFF);
    s.map_page(page, p, p);
  }
  // The SH-4 keeps no shared flag: a store into these memories is seen by the
  // other agents through its page tables, as any RAM store is.
  // Quiet pages: the MIE window and request ports, the GPU's interrupt page.
  for (uint32_t page = 0x00800; page < 0x00840; page++) m.quiet[page] = 1;
  m.quiet[0x01000] = 1;
  m.quiet[0x1A000] = 1;
  s.quiet[0x1B000] = 1;
}

// The master's memory-page marks follow its bank bytes: ROM-board pages and
// the wave-RAM half of a sound-board page are plain memory.
void Hikaru::map_banks() {
  if (!master) return;
  Sh4& m = *master;
  static constexpr struct {
    uint32_t window;
    uint32_t byte;
  } windows[] = {{0x02, MemCtl::bank_02}, {0x03, MemCtl::bank_03}, {0x16, MemCtl::bank_16}, {0x17, MemCtl::bank_17}};
  for (const auto& w : windows) {
    const uint32_t p = memctl[0].regs[w.byte] & 0x7F;
    const uint32_t first = w.window << 12;
    const uint8_t rom = (p >= 0x10 && p <= 0x3F) ? 1 : 0;
    std::memset(&m.quiet[first], rom, 4096);
    if (p == 0x0C || p == 0x0D) std::memset(&m.quiet[first + 2048], 1, 2048);
  }
}

void Hikaru::lines_changed() {
  if (!interrupts_held) update_interrupts();
}

void Hikaru::update_interrupts() {
  const uint8_t gpu_bit = gpu->interrupt_pending() ? 0x01 : 0x00;
  const bool sound = sound_boards[0]->aica.host_line || sound_boards[1]->aica.host_line;
  interrupt_status = uint8_t(gpu_bit | (sound ? 0x10 : 0x00));
  mie->status_byte = interrupt_status;

  master->set_interrupt(Sh4::irl1_source, (memctl[0].status() & 0x1000) ? 1 : 0);

  const Mie& chip = mie->mie;
  const bool port2_out = !(chip.direction & (1u << 2));
  const uint8_t own = (chip.direction & (1u << 5)) ? 0 : uint8_t(((chip.port_latch[5] >> 4) & 7) << 1);
  master->set_interrupt(Sh4::irl2_source, (port2_out && ((own | interrupt_status) & chip.port_latch[2]) != 0) ? 1 : 0);
}

void Hikaru::write_port_d(uint8_t d) {
  const uint8_t old = port_d;
  port_d = d;
  if ((d & 0xC0) != 0xC0)
    fatal("The 24 kHz screen is not supported yet (video clock %u).\nDISPLAY MODE 24KHz was not kept: start the game "
          "again.",
          unsigned(d >> 6));
  if ((d & 0x09) != 0x09) fatal("resets %02X asked on port D of the MIE, which are not implemented", ~d & 0x09);

  port_d_gpu(old, d);

  if ((old & 0x04) && !(d & 0x04)) {
    slave->reset();
    slave->set_time_base(now);
  } else if (!(old & 0x04) && (d & 0x04)) {
    slave->release();
  }

  if ((old & 0x20) && !(d & 0x20)) {
    for (auto& board : sound_boards) board->reset_aica(false);
    if (!interrupts_held) update_interrupts();
  }
}

// The GPU's part of port D: bit 1 low holds and resets the command processor
// and its per-line work, bit 4 low holds the 2D unit.
void Hikaru::port_d_gpu(uint8_t old, uint8_t d) {
  HikaruGpu& g = *gpu;
  if (!(d & 0x02) && !g.cp_held) {
    g.cp_held = true;
    gpu_reset(g);
    clear_gpu_display();
    g.regs15[HikaruGpu::int_status] &= ~0x80u;
    g.notify_interrupt();
  } else if (!(d & 0x10) && (old & 0x10)) {
    clear_gpu_display();
    g.regs15[HikaruGpu::int_status] &= ~0x80u;
    g.notify_interrupt();
  }
  g.cp_held = !(d & 0x02);
  g.display_held = !(d & 0x10);
}

}  // namespace vesk
