// The game record: one set of the game list as the frontend and the board
// builders use it, with its ROM sections loaded.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct RomSearch;

// A cabinet switch: player 0 ("1P") or 1 ("2P"), one bit of the player's
// switch word (START 0x8000 down to PUSH10 0x0001).
struct SwitchRef {
  uint8_t player = 0;
  uint16_t mask = 0;
};

// A bit of a Gaelco input port: byte 0-3, bit 0-7.
struct PortBit {
  uint8_t port = 0;
  uint8_t bit = 0;
};

struct Control {
  enum class Kind : uint32_t { Switch = 0, Analog = 1, Positions = 2 };
  // What the low end of an analog channel means.
  enum class Low : uint32_t { Left = 0, Right = 1, Up = 2, Down = 3, Released = 4, Pressed = 5 };
  // The axis of a kicking stick.
  enum class Ball : uint32_t { None = 0, Side = 1, Forward = 2 };

  // One place of a gear lever and the switches it closes there.
  struct Position {
    std::string name;
    std::vector<SwitchRef> switches;
  };

  // The two ends of a Gaelco analog channel's raw values, first as given.
  struct Span {
    uint8_t first = 0;
    uint8_t second = 0;
  };

  std::string name;
  std::string id;
  Kind kind = Kind::Switch;
  SwitchRef switch_ref;
  uint8_t channel = 0;
  Low low = Low::Left;
  std::vector<Position> positions;
  uint8_t role = 0;    // index into control_role_names
  uint8_t player = 0;  // 0 player 1, 1 player 2
  std::vector<std::string> keys;
  std::vector<std::string> pad;
  std::string wheel;
  std::optional<PortBit> port;
  std::optional<Span> span;
  Ball ball = Ball::None;
  bool invertible = false;

  // The panel takes copies of the game's controls.
  Control() = default;
  Control(const Control&) = default;
  Control(Control&&) = default;
  Control& operator=(const Control&) = default;
  Control& operator=(Control&&) = default;
  ~Control() = default;
};

struct Output {
  enum class Role : uint32_t { Lamp = 0, Lock = 1, Rumble = 2, Mute = 3, Counter = 4 };

  std::string name;
  std::string id;
  uint32_t output = 0;  // 1 to 32
  Role role = Role::Lamp;
  uint8_t player = 0;

  Output() = default;
  Output(Output&&) = default;
  Output& operator=(Output&&) = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
};

struct Cabinet {
  // A setting byte of the Gaelco NAND that this cabinet wants at value where
  // the standard cabinet has standard.
  struct NandSetting {
    uint32_t byte = 0;  // 16-bit address
    uint8_t value = 0;
    uint8_t standard = 0;
  };

  std::string id;  // never "standard"
  std::string name;
  std::vector<Control> controls;  // all the game's controls, this cabinet's changes applied
  std::vector<SwitchRef> grounded;
  std::optional<bool> motion_platform;
  std::optional<bool> seated;
  std::optional<std::vector<Output>> outputs;
  std::vector<uint32_t> grounded_analog;  // channels 0 to 3
  std::optional<NandSetting> nand_setting;

  Cabinet() = default;
  Cabinet(Cabinet&&) = default;
  Cabinet& operator=(Cabinet&&) = default;
  Cabinet(const Cabinet&) = delete;
  Cabinet& operator=(const Cabinet&) = delete;
};

struct SoundPart {
  enum Part : uint8_t { Speaker = 0, Woofer = 1, Shaker = 2, Unwired = 3 };
  enum At : uint8_t { None = 0, FrontLeft = 1, FrontRight = 2, Base = 3, Panel = 4, SeatLeft = 5, SeatRight = 6, Seat = 7 };

  uint8_t part = Speaker;
  uint8_t at = None;
  bool option = false;  // fed by the optional sound board
  int32_t channel = -1;  // the Gaelco sound channel 0 to 3, or -1
  std::string cabinet;   // empty (every cabinet), "standard" or a cabinet id
};

struct GameLink {
  enum Store : uint32_t { NoSeat = 0, Mie = 1, Backup = 2, Flash = 3, Nand = 4 };

  uint32_t cabinets = 0;  // 2 to 8; 0 when the game does not link
  uint32_t seat_in = NoSeat;
  uint32_t seat_byte = 0;  // 16-bit address in the store
  uint32_t seat_shift = 0;
  uint32_t seat_bits = 8;
  uint32_t seat_first = 0;  // the value kept for the first seat
  bool seat_letter = false;
};

struct RomBoardData {
  uint32_t eprom_mb = 0;  // 2 or 4: the size of every "eprom" item in MiB
};

struct Section {
  std::string name;
  std::vector<uint8_t> bytes;

  Section() = default;
  Section(Section&&) = default;
  Section& operator=(Section&&) = default;
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
};

struct Game {
  std::string name;
  std::string title;
  std::string mach;
  std::string parent;
  std::string io = "837-13551";
  std::vector<Control> controls;
  std::vector<Output> outputs;
  std::vector<SwitchRef> grounded;
  std::vector<PortBit> grounded_ports;
  std::vector<Cabinet> cabinets;
  std::vector<uint32_t> grounded_analog;
  std::string cabinet = "standard";
  std::vector<uint8_t> mie_eeprom;
  bool option_speakers = false;
  double option_level = 0;
  bool option_vibration = false;
  bool woofer = false;
  bool wheel_motor = false;
  bool motion_platform = false;
  std::vector<SoundPart> sound_parts;
  bool seated = false;
  uint32_t drive_first_output = 0;
  std::string card_reader;
  GameLink link;
  std::optional<RomBoardData> rom_board;
  std::vector<Section> sections;

  Game() = default;
  Game(Game&&) = default;
  Game& operator=(Game&&) = default;
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // The bytes of the first section of that name; empty when there is none.
  std::span<const uint8_t> section(std::string_view section_name) const;
};

// The record of a set of the merged game list, sections and all. Nothing when
// the set is unknown, has no sections, a key is refused (one "ERROR: game '"
// line) or a section that is not optional cannot be made.
std::optional<Game> load_game(const json_t* document, RomSearch* search, const std::string& set_name);

}  // namespace vesk
