// The memory controller of each SH-4 side (its messages call it the bridge):
// 64 bytes of registers at 04000000, the bank bytes that place a 16 MB page
// of the board's controller address space into the windows 02, 03, 16, 17
// and 18xxxxxx, and a word DMA engine. It owns no memory: everything behind
// it is its host's, the board. Also the ROM board behind pages 10-3F.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace vesk {

class MemCtl {
 public:
  // Host memory usable directly from a controller address on.
  struct Pointer {
    uint8_t* data = nullptr;
    uint64_t bytes = 0;
  };

  // What the controller reaches; addresses are controller addresses (bank
  // byte in bits 24-31, offset in bits 0-23).
  class Host {
   public:
    virtual ~Host() = default;
    virtual bool read(uint32_t address, uint32_t size, uint64_t* value) = 0;
    virtual bool write(uint32_t address, uint32_t size, uint64_t value) = 0;
    // Words moved at once; 0: the controller moves one word itself.
    virtual uint32_t copy(uint32_t source, uint32_t destination, uint32_t words) = 0;
    virtual Pointer read_pointer(uint32_t address) = 0;
    virtual Pointer write_pointer(uint32_t address) = 0;
    // The status changed.
    virtual void lines_changed() = 0;
    // A bank byte may have changed.
    virtual void banks_changed() = 0;
    virtual void report(const char* text) = 0;
  };

  enum : uint32_t {
    status_offset = 0x04,
    bank_16 = 0x12,
    bank_17 = 0x13,
    bank_02 = 0x1A,
    bank_03 = 0x1B,
    bank_18 = 0x1C,
    dma_source = 0x30,
    dma_destination = 0x34,
    dma_control = 0x38,
  };

  MemCtl(Host* host, bool has_interrupt) : host(host), has_interrupt(has_interrupt) {}

  bool read(uint32_t address, uint32_t size, uint64_t* value);
  bool write(uint32_t address, uint32_t size, uint64_t value);
  // The board's reset: the master's registers 0, the slave's +00 all ones.
  void reset();

  // "memory controller: %s (%u bytes at %08X)".
  [[noreturn]] static void fatal(const char* text, uint32_t size, uint32_t address);

  uint32_t reg32(uint32_t offset) const;
  uint16_t status() const { return uint16_t(regs[4] | regs[5] << 8); }
  // The bank byte of a CPU window page (02, 03, 16, 17, 18), 0 for any other.
  uint8_t bank_of(uint32_t page) const;

  Host* host;
  uint8_t regs[64] = {};
  bool has_interrupt;
  bool unmapped_reported = false;

 private:
  void set_reg32(uint32_t offset, uint32_t value);
  void run_dma();
};

// The ROM board's EEPROM on its four port lines (data in, clock, select,
// reset). How the chip answers on those lines is ours: while selected, each
// rising clock edge shifts one bit in (LSB first) and sets data-out to the
// image bit at the bit pointer; after 8 bits in, a byte whose top bit is set
// starts a read at that byte address (bits 0-6), else the byte is stored at
// the pointer's byte. Reset high or deselection restarts the bit count.
struct RomBoardEeprom {
  static constexpr uint32_t image_size = 132;
  void write_lines(uint8_t lines);
  bool data_out() const { return out; }

  uint8_t image[image_size];
  // Line state (24 bytes in a state file).
  uint8_t lines = 0;
  uint8_t shift = 0;
  uint8_t bit_count = 0;
  bool out = true;
  bool reading = false;
  uint32_t pointer = 0;  // in bits
  uint32_t reserved[4] = {};
};

class RomBoard {
 public:
  struct Config {
    bool has_eprom = false;
    uint32_t eprom_first = 0, eprom_last = 0;
    uint32_t maskrom_first = 0, maskrom_last = 0;
    uint32_t eeprom_bank = 0x14;
    uint32_t eprom_mb = 0;
    uint64_t reported = 0;  // bit n: bank 0x10 + n told empty
  };

  RomBoard(const Config& config, std::span<const uint8_t> eprom, std::span<const uint8_t> maskrom,
           std::function<void(const char*)> message);

  // Pages 10-3F (bit 31 of the address cleared): every read answers.
  uint64_t read(uint32_t address, uint32_t size);
  // Only the EEPROM bank takes writes.
  bool write(uint32_t address, uint32_t size, uint64_t value);
  // The bytes behind a ROM address and how many lie in its bank window.
  MemCtl::Pointer pointer(uint32_t address);

  uint64_t read_rom_bank(const uint8_t* data, uint64_t size, uint32_t offset, uint32_t length, uint32_t address);

  Config config;
  std::span<const uint8_t> eprom, maskrom;
  std::function<void(const char*)> message;
  RomBoardEeprom eeprom;
  uint8_t last_lines = 0;
};

}  // namespace vesk
