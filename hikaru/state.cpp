// The board's state file: the 32-byte header, then the items of the state
// stream in the order of the board's parts. The big memories go straight from
// and into the board; the device blocks pass through buffers of their sizes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/le_bytes.h"
#include "common/state_stream.h"
#include "games/game.h"
#include "hikaru/hikaru.h"

namespace vesk {

namespace {

// A name fills at most 31 of these bytes, so the field ends in a zero and can be compared whole.
constexpr uint32_t name_size = 32;
// The fields end at byte 27 and the 64-bit value sits at 40 to 47; bytes 28 to 39 are written as
// zero and skipped on loading.
constexpr uint32_t rom_config_size = 48;
constexpr uint32_t main_eeprom_size = 152;
// The EEPROM image followed by ten bytes of line state, the last of them the board's last lines.
constexpr uint32_t rombd_eeprom_size = 156;
constexpr uint32_t drive_size = sizeof(Drive838_13366::Block);
constexpr uint32_t network_size = 197288;
// The item is the board's state, 197272 bytes, and two 64-bit numbers, net_carry and net_target.
// The load knows an optional item by its length, so a struct that grows must stop the build here
// rather than change the file unnoticed.
static_assert(sizeof(NetBoardState) + 16 == network_size);
// Two 64-bit remainders, one for each sound board.
constexpr uint32_t silence_size = 16;
static_assert(drive_size == 8264);
static_assert(HikaruGpu::state_size == 3481956);

// Clearing first matters: save and load compare the whole 32 bytes, so nothing stale may stand
// behind a short name. A longer name is cut to 31 bytes the same way on both sides.
void name_item(const std::string& name, uint8_t out[name_size]) {
  std::memset(out, 0, name_size);
  std::memcpy(out, name.data(), std::min<size_t>(name.size(), name_size - 1));
}

// The offsets here and in load_rom_config are one layout and must change together. Bytes no field
// covers, such as 1 to 3 after the flag, are zero from the memset, so equal configurations give
// equal items.
void save_rom_config(const RomBoard::Config& c, uint8_t* out) {
  std::memset(out, 0, rom_config_size);
  out[0] = c.has_eprom ? 1 : 0;
  put_u32(out + 4, c.eprom_first);
  put_u32(out + 8, c.eprom_last);
  put_u32(out + 12, c.maskrom_first);
  put_u32(out + 16, c.maskrom_last);
  put_u32(out + 20, c.eeprom_bank);
  put_u32(out + 24, c.eprom_mb);
  put_u64(out + 40, c.reported);
}

void load_rom_config(RomBoard::Config& c, const uint8_t* in) {
  c.has_eprom = in[0] != 0;
  c.eprom_first = get_u32(in + 4);
  c.eprom_last = get_u32(in + 8);
  c.maskrom_first = get_u32(in + 12);
  c.maskrom_last = get_u32(in + 16);
  c.eeprom_bank = get_u32(in + 20);
  c.eprom_mb = get_u32(in + 24);
  c.reported = get_u64(in + 40);
}

// The ROM board's EEPROM: its image, then its line state and the board's last lines.
void save_rombd_eeprom(const RomBoard& board, uint8_t* out) {
  std::memset(out, 0, rombd_eeprom_size);
  const RomBoardEeprom& e = board.eeprom;
  std::memcpy(out, e.image, RomBoardEeprom::image_size);
  uint8_t* p = out + RomBoardEeprom::image_size;
  p[0] = e.lines;
  p[1] = e.shift;
  p[2] = e.bit_count;
  p[3] = e.out ? 1 : 0;
  p[4] = e.reading ? 1 : 0;
  // The pointer takes bytes 5 to 8 without alignment, which is why last_lines follows at 9;
  // load_rombd_eeprom reads the same offsets.
  put_u32(p + 5, e.pointer);
  p[9] = board.last_lines;
}

void load_rombd_eeprom(RomBoard& board, const uint8_t* in) {
  RomBoardEeprom& e = board.eeprom;
  std::memcpy(e.image, in, RomBoardEeprom::image_size);
  const uint8_t* p = in + RomBoardEeprom::image_size;
  e.lines = p[0];
  e.shift = p[1];
  e.bit_count = p[2];
  e.out = p[3] != 0;
  e.reading = p[4] != 0;
  e.pointer = get_u32(p + 5);
  board.last_lines = p[9];
}

// The network board's frame queues: the held frames as a count and each
// frame's length and bytes, then to the item's end the frames on their way
// in, each with its due and end times.
constexpr size_t net_frames_most = NetBoard837_13404::max_frames;
// The longest frame load_net_queues takes; a longer length is refused before its bytes are looked
// at.
constexpr size_t net_frame_longest = 65536;
// The largest item the two queues can make: 4 bytes for the count, then 4 of length before each
// held frame, and 20 before each received one, which are 16 for its two times and 4 for its
// length.
constexpr size_t net_queues_longest =
    4 + net_frames_most * (4 + net_frame_longest) + net_frames_most * (20 + net_frame_longest);

// Two empty queues still give the 4-byte count of zero, so this item has a length of at least 4,
// and read_state_items can refuse a length of 0.
std::vector<uint8_t> save_net_queues(const NetBoard837_13404& board) {
  std::vector<uint8_t> out(4);
  put_u32(out.data(), uint32_t(board.held.size()));
  // Places are kept as offsets and turned into pointers after each resize, since growing the
  // vector may move its bytes.
  auto append = [&out](const std::vector<uint8_t>& bytes) {
    const size_t at = out.size();
    out.resize(at + 4 + bytes.size());
    put_u32(out.data() + at, uint32_t(bytes.size()));
    std::memcpy(out.data() + at + 4, bytes.data(), bytes.size());
  };
  for (const NetBoard837_13404::Held& frame : board.held) append(frame.bytes);
  // No count is written for these: the item's end closes the list, so nothing may be appended
  // after them.
  for (const NetBoard837_13404::Received& frame : board.received) {
    const size_t at = out.size();
    out.resize(at + 16);
    put_u64(out.data() + at, frame.due);
    put_u64(out.data() + at + 8, frame.end);
    append(frame.bytes);
  }
  return out;
}

// The queues as parsed, apart from the board, so that a torn item is found out before a frame
// reaches the board. Held frames carry their bytes alone, as the file has nothing else for them.
struct NetQueues {
  std::vector<std::vector<uint8_t>> held;
  std::vector<NetBoard837_13404::Received> received;
};

// False for a torn item, and for more frames in a queue or a longer frame
// than the board ever keeps.
bool load_net_queues(const uint8_t* in, size_t size, NetQueues& out) {
  size_t at = 0;
  // Takes one length and its bytes and moves past them. It keeps at no greater than size, so size
  // - at cannot wrap; a frame of length 0 is valid and gives an empty vector.
  auto frame = [&](std::vector<uint8_t>& bytes) {
    if (size - at < 4) return false;
    const uint32_t length = get_u32(in + at);
    at += 4;
    if (length > net_frame_longest || size - at < length) return false;
    bytes.assign(in + at, in + at + length);
    at += length;
    return true;
  };
  if (size < 4) return false;
  const uint32_t held = get_u32(in);
  at = 4;
  // Checked before the resize, so a torn count cannot ask for a huge allocation.
  if (held > net_frames_most) return false;
  out.held.resize(held);
  for (std::vector<uint8_t>& bytes : out.held)
    if (!frame(bytes)) return false;
  // The loop must end exactly at size. With 10 bytes left over, for example, there is no room for
  // the 16 of the two times, and the item is refused.
  while (at < size) {
    if (out.received.size() == net_frames_most || size - at < 16) return false;
    NetBoard837_13404::Received r{{}, 0, get_u64(in + at + 8), get_u64(in + at)};
    at += 16;
    if (!frame(r.bytes)) return false;
    out.received.push_back(std::move(r));
  }
  return true;
}

// Walks the items from the header to the network board's and checks its
// frame queues, so that a state the board could never have made is refused
// before the board is reset. A file torn before them passes: the items'
// own reading refuses it.
bool net_queues_fit(FILE* file) {
  // An item is a 4-byte length and then its bytes, so the walk hops from length to length without
  // reading what lies between.
  long at = state_header_size;
  bool fits = true;
  for (;;) {
    uint32_t length;
    if (std::fseek(file, at, SEEK_SET) != 0 || std::fread(&length, 4, 1, file) != 1) break;
    at += 4 + long(length);
    // The network board's state is recognised by its length alone; the item right after it holds
    // the queues.
    if (length != network_size) continue;
    if (std::fseek(file, at, SEEK_SET) != 0 || std::fread(&length, 4, 1, file) != 1) break;
    // The limit comes before the allocation below, so a damaged length is refused without a buffer
    // of its size.
    if (length > net_queues_longest) {
      fits = false;
      break;
    }
    std::vector<uint8_t> item(length);
    if (std::fread(item.data(), 1, length, file) != length) break;
    NetQueues queues;
    fits = load_net_queues(item.data(), item.size(), queues);
    break;
  }
  // Every way out of the loop passes here, so the stream finds the file at its first item again;
  // the seek also clears an end-of-file mark left by the walk.
  std::fseek(file, state_header_size, SEEK_SET);
  return fits;
}

}  // namespace

// Refuses a linked network board before the file is opened, so an existing file is not emptied for
// nothing. After the header the sound boards are caught up and their ARMs settled, and
// write_state_items does the rest.
bool Hikaru::save_state(const std::string& path) {
  if (netboard_linked()) {
    std::fprintf(stderr, "ERROR: save state: not with the network board linked to other cabinets\n");
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  uint8_t header[state_header_size];
  state_header(header);
  if (!file || std::fwrite(header, 1, sizeof header, file) != sizeof header) {
    std::fprintf(stderr, "ERROR: save state: cannot write '%s'\n", path.c_str());
    if (file) std::fclose(file);
    return false;
  }
  // No idle-loop recording or skip of an ARM7 goes into the state.
  sound_boards[1]->catch_up();
  sound_boards[0]->catch_up();
  sound_boards[0]->settle_arm();
  sound_boards[1]->settle_arm();

  StateStream stream(file, StateStream::writing);
  bool ok = write_state_items(stream);
  // The last buffered bytes may still find the disk full.
  const bool flushed = std::fflush(file) == 0;
  // The stream lets go of the file before the fclose below. Closing is done here because its
  // result counts: a write error may show up only then.
  stream.file = nullptr;
  const bool closed = std::fclose(file) == 0;
  // The message is for a failed flush or close alone; when ok is already false, write_state_items
  // has printed its own.
  if (ok && (!flushed || !closed)) {
    std::fprintf(stderr, "ERROR: save state: cannot write '%s'\n", path.c_str());
    ok = false;
  }
  return ok;
}

// Writes the items in the one order read_state_items expects. Fixed items have no tag, so an item
// added, dropped or moved here needs the same change there. The linked check is repeated so that
// it holds for any caller that brings a stream.
bool Hikaru::write_state_items(StateStream& s) {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "ERROR: save state: cannot save %s\n", what);
    return false;
  };
  if (netboard_linked()) {
    std::fprintf(stderr, "ERROR: save state: not with the network board linked to other cabinets\n");
    return false;
  }
  uint8_t name[name_size];
  name_item(game_->name, name);
  if (!s.write(name, name_size) || !s.write(&frame_count, 4)) return fail("header");
  sound_boards[1]->catch_up();
  sound_boards[0]->catch_up();

  // The same ten memories in the same order stand in read_state_items. Each length is the vector's
  // present size.
  for (const std::vector<uint8_t>* m : {&ram_m, &ram_s, &cmdram, &fb, &texram0, &texram1, &aica_m, &aica_s, &mie_ram,
                                        &bram})
    if (!s.write(m->data(), uint32_t(m->size()))) return fail("buffer");
  if (!s.write(memctl[0].regs, 64) || !s.write(memctl[1].regs, 64) || !s.write(box, 64) ||
      !s.write(onchip_m.data(), uint32_t(onchip_m.size())) || !s.write(onchip_s.data(), uint32_t(onchip_s.size())))
    return fail("buffer");

  {
    std::vector<uint8_t> block(MieBoard::state_size);
    mie->save_block(block.data());
    if (!s.write(block.data(), MieBoard::state_size)) return fail("device");
    // The buffer is used again for the GPU; assign clears it all, so bytes save_block might leave
    // alone hold zeros and not the MIE's block.
    block.assign(HikaruGpu::state_size, 0);
    gpu->save_block(block.data());
    if (!s.write(block.data(), HikaruGpu::state_size)) return fail("device");
  }
  if (!sound_boards[0]->save_state(s) || !sound_boards[1]->save_state(s) || !save_sh4_state(s, *master) ||
      !save_sh4_state(s, *slave))
    return fail("device");

  uint8_t config[rom_config_size], eeprom[main_eeprom_size], rombd[rombd_eeprom_size];
  save_rom_config(rom_board.config, config);
  // The lines go right behind the image; the clearing covers whatever the two leave of the 152
  // bytes.
  std::memset(eeprom, 0, sizeof eeprom);
  std::memcpy(eeprom, main_eeprom.image, sizeof main_eeprom.image);
  main_eeprom.save_lines(eeprom + sizeof main_eeprom.image);
  save_rombd_eeprom(rom_board, rombd);
  if (!s.write(&port_a[0], 2) || !s.write(&port_a[1], 2) || !s.write(config, sizeof config) ||
      !s.write(eeprom, sizeof eeprom) || !s.write(rombd, sizeof rombd))
    return fail("machine");
  // Without a screen no item is written, and the load makes the same test on its own screen, so
  // both sides must agree on having one.
  if (screen && !screen->save_state(s)) return fail("machine");

  // The present time and 16 deadlines, 8 bytes each: 8 + 16 * 8 = 136.
  uint8_t timing[136];
  put_u64(timing, now);
  for (uint32_t i = 0; i < 16; i++) put_u64(timing + 8 + 8 * i, deadlines[i]);
  if (!s.write(timing, sizeof timing)) return fail("machine");
  // Five items of 4 bytes; the load takes them into video[0] to video[4] in this order.
  for (const uint32_t* v : {&line, &dots_per_line, &total_lines, &shown_lines, &line_carry})
    if (!s.write(v, 4)) return fail("machine");

  // From here on items depend on the boards fitted. Their order is fixed too: drive, network with
  // its queues, silence.
  if (mie->drive_board) {
    Drive838_13366::Block block;
    mie->drive_board->save_block(block);
    if (!s.write(&block, drive_size)) return fail("machine");
  }
  if (netboard) {
    std::vector<uint8_t> item(network_size);
    // On the heap because the struct is nearly 200 KB, and value-initialised by make_unique before
    // the board fills it.
    auto state = std::make_unique<NetBoardState>();
    netboard->save_state(*state);
    std::memcpy(item.data(), state.get(), sizeof *state);
    put_u64(item.data() + sizeof *state, net_carry);
    put_u64(item.data() + sizeof *state + 8, net_target);
    if (!s.write(item.data(), network_size)) return fail("machine");
    // Written even when both queues are empty, as the load expects this item right behind the
    // board's state.
    const std::vector<uint8_t> queues = save_net_queues(*netboard);
    if (!s.write(queues.data(), uint32_t(queues.size()))) return fail("machine");
  }
  uint8_t silence[silence_size];
  put_u64(silence, sound_boards[0]->silent_remainder);
  put_u64(silence + 8, sound_boards[1]->silent_remainder);
  if (!s.write(silence, sizeof silence)) return fail("machine");
  return true;
}

// Works in two stages. Header, game name and network queues are checked first, and a refusal there
// leaves the running machine as it was; after the reset the state is read into the machine, and a
// failure then costs the running game.
bool Hikaru::load_state(const std::string& path) {
  if (netboard_linked()) {
    std::fprintf(stderr, "ERROR: load state: not with the network board linked to other cabinets\n");
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  uint8_t header[state_header_size], stored[state_header_size];
  state_header(header);
  // The whole header must match the one this build makes; a short file fails the same test.
  if (!file || std::fread(stored, 1, sizeof stored, file) != sizeof stored ||
      std::memcmp(stored, header, sizeof header) != 0) {
    std::fprintf(stderr, "ERROR: load state: '%s' is missing or is not a state of this build\n", path.c_str());
    if (file) std::fclose(file);
    return false;
  }
  StateStream stream(file, StateStream::reading);

  // Another game's state is refused before anything of this one is lost.
  uint8_t name[name_size], ours[name_size];
  name_item(game_->name, ours);
  if (!stream.read(name, name_size)) {
    std::fprintf(stderr, "ERROR: load state: cannot load header\n");
    return false;
  }
  if (std::memcmp(name, ours, name_size) != 0) {
    // The precision keeps the print within the field, as a name read from a file may have no zero
    // at its end.
    std::fprintf(stderr, "ERROR: load state: made with the game '%.32s'\n", reinterpret_cast<const char*>(name));
    std::fprintf(stderr, "ERROR: load state: cannot load header\n");
    return false;
  }
  // Back to the first item, since read_state_items reads and compares the name itself.
  if (std::fseek(file, state_header_size, SEEK_SET) != 0) {
    std::fprintf(stderr, "ERROR: load state: cannot load header\n");
    return false;
  }
  // Without a network board the item will be skipped, so its queues need no check.
  if (netboard && !net_queues_fit(file)) {
    std::fprintf(stderr, "ERROR: load state: cannot load the drive or network board\n");
    return false;
  }

  // Parts the state has no item for, such as a drive board it was made without, go on from this
  // reset.
  reset();
  if (!read_state_items(stream)) {
    // By now some memories may hold the state and others not, so the machine is started afresh
    // instead of running on a mixture.
    std::fprintf(stderr, "ERROR: load state: resetting machine\n");
    reset();
    return false;
  }
  return true;
}

// Reads straight into the machine in the order of write_state_items. When it returns false the
// machine may be half loaded, and the caller has to reset it, as load_state does.
bool Hikaru::read_state_items(StateStream& s) {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "ERROR: load state: cannot load %s\n", what);
    return false;
  };
  if (netboard_linked()) {
    std::fprintf(stderr, "ERROR: load state: not with the network board linked to other cabinets\n");
    return false;
  }
  uint8_t name[name_size], ours[name_size];
  name_item(game_->name, ours);
  if (!s.read(name, name_size)) return fail("header");
  if (std::memcmp(name, ours, name_size) != 0) {
    std::fprintf(stderr, "ERROR: load state: made with the game '%.32s'\n", reinterpret_cast<const char*>(name));
    return fail("header");
  }
  if (!s.read(&frame_count, 4)) return fail("header");

  // After the first failed read the && chain skips the later ones, and one message follows for the
  // whole group.
  bool ok = true;
  for (std::vector<uint8_t>* m : {&ram_m, &ram_s, &cmdram, &fb, &texram0, &texram1, &aica_m, &aica_s, &mie_ram, &bram})
    ok = ok && s.read(m->data(), uint32_t(m->size()));
  ok = ok && s.read(memctl[0].regs, 64) && s.read(memctl[1].regs, 64) && s.read(box, 64);
  // Every frame-buffer page counts as written.
  for (uint64_t& stamp : fb_page_stamps) stamp = fb_stamp;
  ok = ok && s.read(onchip_m.data(), uint32_t(onchip_m.size())) && s.read(onchip_s.data(), uint32_t(onchip_s.size()));
  if (!ok) return fail("buffer");

  {
    std::vector<uint8_t> block(MieBoard::state_size);
    if (!s.read(block.data(), MieBoard::state_size) || !mie->load_block(block.data())) return fail("device");
    block.resize(HikaruGpu::state_size);
    if (!s.read(block.data(), HikaruGpu::state_size)) return fail("device");
    gpu->load_block(block.data());
  }
  if (!sound_boards[0]->load_state(s) || !sound_boards[1]->load_state(s) || !load_sh4_state(s, *master) ||
      !load_sh4_state(s, *slave))
    return fail("device");

  // These five items are read into locals first; ports, configuration and EEPROMs change after the
  // last of them has arrived.
  uint16_t ports[2];
  uint8_t config[rom_config_size], eeprom[main_eeprom_size], rombd[rombd_eeprom_size];
  if (!s.read(&ports[0], 2) || !s.read(&ports[1], 2) || !s.read(config, sizeof config) ||
      !s.read(eeprom, sizeof eeprom) || !s.read(rombd, sizeof rombd))
    return fail("machine");
  port_a[0] = ports[0];
  port_a[1] = ports[1];
  load_rom_config(rom_board.config, config);
  std::memcpy(main_eeprom.image, eeprom, sizeof main_eeprom.image);
  main_eeprom.load_lines(eeprom + sizeof main_eeprom.image);
  load_rombd_eeprom(rom_board, rombd);
  if (screen && !screen->load_state(s)) return fail("machine");

  // The scheduler's values are taken only as its loop can go on from them:
  // a line within the frame, a screen next_line accepts, the line event
  // pending and nothing due before the present.
  uint8_t timing[136];
  // In order: line, dots_per_line, total_lines, shown_lines, line_carry.
  uint32_t video[5];
  if (!s.read(timing, sizeof timing)) return fail("machine");
  for (uint32_t& v : video)
    if (!s.read(&v, 4)) return fail("machine");
  const uint64_t at = get_u64(timing);
  uint64_t due[16];
  bool fits = video[0] <= video[2] && video[1] == 818 && video[3] != 0 && video[3] < video[2];
  for (uint32_t i = 0; i < 16; i++) {
    due[i] = get_u64(timing + 8 + 8 * i);
    // A deadline equal to the present passes, and so does the all-ones value.
    fits = fits && due[i] >= at;
  }
  // All ones means no event is pending, which deadline 0, the line event, may not be.
  fits = fits && due[0] != ~uint64_t(0);
  if (!fits) return fail("machine");
  // Taken over after every check has passed, so the scheduler does not get part of a refused set.
  now = at;
  std::memcpy(deadlines, due, sizeof due);
  line = video[0];
  dots_per_line = video[1];
  total_lines = video[2];
  shown_lines = video[3];
  line_carry = video[4];

  // The optional items, told apart by their lengths.
  uint32_t next = s.next_size();
  // A drive item is read past even when this machine has no drive board; otherwise the items after
  // it would not be recognised.
  if (next == drive_size) {
    if (mie->drive_board) {
      Drive838_13366::Block block;
      if (!s.read(&block, drive_size)) return fail("the drive or network board");
      mie->drive_board->load_block(block);
    } else if (!s.skip()) {
      return fail("the drive or network board");
    }
    next = s.next_size();
  } else if (mie->drive_board) {
    std::printf("load state: no drive board in it: the board starts again\n");
  }
  // The state and the queues are both read and checked before the board takes either of them.
  if (next == network_size && netboard) {
    std::vector<uint8_t> item(network_size);
    if (!s.read(item.data(), network_size)) return fail("the drive or network board");
    const uint32_t length = s.next_size();
    std::vector<uint8_t> bytes(length);
    NetQueues queues;
    if (length == 0 || !s.read(bytes.data(), length) || !load_net_queues(bytes.data(), length, queues))
      return fail("the drive or network board");
    auto state = std::make_unique<NetBoardState>();
    std::memcpy(state.get(), item.data(), sizeof *state);
    const uint64_t carry = get_u64(item.data() + sizeof *state), target = get_u64(item.data() + sizeof *state + 8);
    // A board is always run up to its target before its state is taken.
    if (carry >= clock_hz || target > state->board_time) return fail("the drive or network board");
    netboard->load_state(*state);
    net_carry = carry;
    net_target = target;
    // The file holds the bytes of a held frame and no times, so the frame gets the board's time
    // now. That is why the board's own state is loaded first.
    for (std::vector<uint8_t>& frame : queues.held) netboard->held.push_back({std::move(frame), 0, 0, netboard->now()});
    for (NetBoard837_13404::Received& frame : queues.received) netboard->received.push_back(std::move(frame));
    next = s.next_size();
  } else if (next == network_size) {
    // Two items are skipped, the state and its queues; skipping one would leave the queues in the
    // place of the silence item.
    if (!s.skip() || !s.skip()) return fail("the drive or network board");
    next = s.next_size();
  } else if (netboard) {
    std::printf("load state: no network board in it: the board starts again\n");
  }
  // Zero is the value for a state that ends without the silence item.
  sound_boards[0]->silent_remainder = sound_boards[1]->silent_remainder = 0;
  if (next == silence_size) {
    uint8_t silence[silence_size];
    if (!s.read(silence, sizeof silence)) return fail("the silence of the sound boards");
    sound_boards[0]->silent_remainder = get_u64(silence);
    sound_boards[1]->silent_remainder = get_u64(silence + 8);
  }

  // The target is set to the cycles the drive has already run, whether its state was loaded or
  // comes from the reset, so it has nothing to catch up on.
  if (mie->drive_board) mie->drive_board->target = mie->drive_board->state.cycles;
  // From here on, what the items do not hold is derived from what they brought, so these steps
  // must follow the reading.
  map_banks();
  for (Sh4* c : {master.get(), slave.get()}) c->set_time_base(now);
  // Port D as the MIE drives it now; the GPU's hold lines follow it from released.
  const Mie& chip = mie->mie;
  // With direction bit 3 set the port reads as 0xFF, otherwise as the latch.
  port_d = (chip.direction & (1u << 3)) ? 0xFF : chip.port_latch[3];
  gpu->cp_held = gpu->display_held = false;
  port_d_gpu(0xFF, port_d);
  // Comes last, when the devices and both CPUs hold their loaded state; it is left out while
  // interrupts_held is set.
  if (!interrupts_held) update_interrupts();
  return true;
}

}  // namespace vesk
