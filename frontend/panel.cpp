// The control binding: the game's controls read from the frontend's pads and
// light guns, one image of the cabinet's inputs a frame.
#include "frontend/panel.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "frontend/input_callbacks.h"
#include "games/game_parsers.h"

namespace vesk::frontend {

namespace {

using Low = vesk::Control::Low;
using Kind = vesk::Control::Kind;

constexpr uint32_t joypad = RETRO_DEVICE_JOYPAD;
constexpr uint32_t analog = RETRO_DEVICE_ANALOG;
constexpr uint32_t lightgun = RETRO_DEVICE_LIGHTGUN;

// Switch-word bits of the panel's names.
constexpr uint16_t start_bit = 0x8000, service_bit = 0x4000;
constexpr uint16_t up_bit = 0x2000, down_bit = 0x1000, left_bit = 0x0800, right_bit = 0x0400;
constexpr uint16_t push1_bit = 0x0200;

// Every comparison with it is strict, so a half axis reading 16384 is still released and 16385 is
// pressed.
constexpr int half_way = 16384;

// A name that is not in the table gives 0, which is also the index of the first role, so the
// result alone does not tell a miss.
uint8_t role_index(std::string_view name) {
  for (size_t i = 0; i < vesk::kControlRoles; i++)
    if (name == vesk::control_role_names[i]) return uint8_t(i);
  return 0;
}

// The sixteen pad names of a switch control and the RetroPad button each reads.
struct PadName {
  std::string_view name;
  unsigned id;
};
// The face buttons are matched by their place on the pad, not by letter: RetroPad's B is the
// bottom button, where "a" sits in the Xbox layout, so a/b and x/y come out crossed.
constexpr PadName pad_names[16] = {
    {"a", RETRO_DEVICE_ID_JOYPAD_B},           {"b", RETRO_DEVICE_ID_JOYPAD_A},
    {"x", RETRO_DEVICE_ID_JOYPAD_Y},           {"y", RETRO_DEVICE_ID_JOYPAD_X},
    {"leftshoulder", RETRO_DEVICE_ID_JOYPAD_L}, {"rightshoulder", RETRO_DEVICE_ID_JOYPAD_R},
    {"lefttrigger", RETRO_DEVICE_ID_JOYPAD_L2}, {"righttrigger", RETRO_DEVICE_ID_JOYPAD_R2},
    {"leftstick", RETRO_DEVICE_ID_JOYPAD_L3},   {"rightstick", RETRO_DEVICE_ID_JOYPAD_R3},
    {"start", RETRO_DEVICE_ID_JOYPAD_START},    {"back", RETRO_DEVICE_ID_JOYPAD_SELECT},
    {"dpup", RETRO_DEVICE_ID_JOYPAD_UP},        {"dpdown", RETRO_DEVICE_ID_JOYPAD_DOWN},
    {"dpleft", RETRO_DEVICE_ID_JOYPAD_LEFT},    {"dpright", RETRO_DEVICE_ID_JOYPAD_RIGHT},
};

// The pointer returned leads into the constant table, so it stays valid for the whole process.
const PadName* find_pad_name(std::string_view name) {
  for (const PadName& p : pad_names)
    if (p.name == name) return &p;
  return nullptr;
}

// "+leftx", "-righty" and the like: a stick's half axis.
struct HalfAxis {
  unsigned stick, axis;
  bool positive;
};
// The sign gives the direction, the start of the rest the stick and its last letter the axis.
// "-righty" becomes the right stick, Y, not positive, which is up, since libretro's Y grows
// downwards.
std::optional<HalfAxis> half_axis(std::string_view name) {
  if (name.size() < 2 || (name[0] != '+' && name[0] != '-')) return std::nullopt;
  const std::string_view stick = name.substr(1);
  HalfAxis h{};
  h.positive = name[0] == '+';
  if (stick.starts_with("left"))
    h.stick = RETRO_DEVICE_INDEX_ANALOG_LEFT;
  else if (stick.starts_with("right"))
    h.stick = RETRO_DEVICE_INDEX_ANALOG_RIGHT;
  else
    return std::nullopt;
  if (stick.ends_with("x"))
    h.axis = RETRO_DEVICE_ID_ANALOG_X;
  else if (stick.ends_with("y"))
    h.axis = RETRO_DEVICE_ID_ANALOG_Y;
  else
    return std::nullopt;
  return h;
}

// The frontend's readings on one port.
struct Port {
  // Held by reference: a Port must not outlive the source it was made from.
  const PadSource& source;
  unsigned port;

  int32_t read(unsigned device, unsigned index, unsigned id) const {
    // Without a state callback every reading is 0: buttons released, sticks at rest.
    return source.state ? source.state(port, device, index, id) : 0;
  }
  bool button(unsigned id) const { return read(joypad, 0, id) != 0; }
  int32_t stick(unsigned stick, unsigned axis) const { return read(analog, stick, axis); }
  // Indexes the two-entry device array, so a Port may only be made for port 0 or 1.
  bool gun() const { return source.devices[port] == lightgun; }
};

// The binding of a switch that names no pad button. Roles tied to a single button are looked up
// first, then those that also or only read a stick, then the gun's; a role found nowhere counts as
// released.
bool default_pressed(const Port& p, std::string_view role) {
  using namespace std::string_view_literals;
  constexpr std::pair<std::string_view, unsigned> plain[] = {
      {"start", RETRO_DEVICE_ID_JOYPAD_START}, {"service", RETRO_DEVICE_ID_JOYPAD_L3},
      {"up", RETRO_DEVICE_ID_JOYPAD_UP},       {"down", RETRO_DEVICE_ID_JOYPAD_DOWN},
      {"left", RETRO_DEVICE_ID_JOYPAD_LEFT},   {"right", RETRO_DEVICE_ID_JOYPAD_RIGHT},
      {"button1", RETRO_DEVICE_ID_JOYPAD_B},   {"button2", RETRO_DEVICE_ID_JOYPAD_A},
      {"button3", RETRO_DEVICE_ID_JOYPAD_Y},   {"button4", RETRO_DEVICE_ID_JOYPAD_X},
      {"button5", RETRO_DEVICE_ID_JOYPAD_L},   {"button6", RETRO_DEVICE_ID_JOYPAD_R},
      {"button7", RETRO_DEVICE_ID_JOYPAD_L2},  {"button8", RETRO_DEVICE_ID_JOYPAD_R2},
      {"gear_up", RETRO_DEVICE_ID_JOYPAD_R},   {"gear_down", RETRO_DEVICE_ID_JOYPAD_L},
  };
  for (const auto& [name, id] : plain)
    if (role == name) return p.button(id);
  constexpr unsigned L = RETRO_DEVICE_INDEX_ANALOG_LEFT, R = RETRO_DEVICE_INDEX_ANALOG_RIGHT;
  constexpr unsigned X = RETRO_DEVICE_ID_ANALOG_X, Y = RETRO_DEVICE_ID_ANALOG_Y;
  // The first stick's roles accept the D-pad or the left stick past half way; the second stick's
  // have only the right stick. Up is the negative side of Y.
  if (role == "stick_up"sv) return p.button(RETRO_DEVICE_ID_JOYPAD_UP) || p.stick(L, Y) < -half_way;
  if (role == "stick_down"sv) return p.button(RETRO_DEVICE_ID_JOYPAD_DOWN) || p.stick(L, Y) > half_way;
  if (role == "stick_left"sv) return p.button(RETRO_DEVICE_ID_JOYPAD_LEFT) || p.stick(L, X) < -half_way;
  if (role == "stick_right"sv) return p.button(RETRO_DEVICE_ID_JOYPAD_RIGHT) || p.stick(L, X) > half_way;
  if (role == "stick2_up"sv) return p.stick(R, Y) < -half_way;
  if (role == "stick2_down"sv) return p.stick(R, Y) > half_way;
  if (role == "stick2_left"sv) return p.stick(R, X) < -half_way;
  if (role == "stick2_right"sv) return p.stick(R, X) > half_way;
  // Reloading and aiming off the screen both count, but only while the port's device is a light
  // gun.
  if (role == "gun_offscreen"sv)
    return p.gun() && (p.read(lightgun, 0, RETRO_DEVICE_ID_LIGHTGUN_RELOAD) != 0 ||
                       p.read(lightgun, 0, RETRO_DEVICE_ID_LIGHTGUN_IS_OFFSCREEN) != 0);
  return false;
}

// One named pad button is enough to replace the role's default binding entirely. Half axes count
// only beside such a button: {"dpup", "-lefty"} reads both, while {"-lefty"} alone falls back to
// the default of the role.
bool switch_pressed(const Port& p, const vesk::Control& c) {
  const bool has_button = std::any_of(c.pad.begin(), c.pad.end(), [](const std::string& n) { return find_pad_name(n); });
  if (!has_button) return default_pressed(p, vesk::control_role_names[c.role]);
  for (const std::string& name : c.pad) {
    // The names are alternatives, so the first one pressed decides; a name that is neither a
    // button nor a half axis is passed over.
    if (const PadName* button = find_pad_name(name)) {
      if (p.button(button->id)) return true;
    } else if (const auto h = half_axis(name)) {
      const int32_t v = p.stick(h->stick, h->axis);
      if (h->positive ? v > half_way : v < -half_way) return true;
    }
  }
  return false;
}

// A stick axis; at rest the D-pad's two directions stand in for it.
int32_t stick_or_pad(const Port& p, unsigned axis, unsigned low_id, unsigned high_id) {
  const int32_t v = p.stick(RETRO_DEVICE_INDEX_ANALOG_LEFT, axis);
  // Any deflection, even 1, takes precedence over the D-pad. Both directions together cancel out
  // to 0 below.
  if (v != 0) return v;
  const bool low = p.button(low_id), high = p.button(high_id);
  return low == high ? 0 : low ? -32767 : 32767;
}

// An analog trigger; a digital one gives all of it.
int32_t trigger(const Port& p, unsigned id) {
  const int32_t v = p.read(analog, RETRO_DEVICE_INDEX_ANALOG_BUTTON, id);
  // A pressed trigger without an analog value reads 0 here, and so does a released one; the button
  // state then tells them apart.
  if (v != 0) return v;
  return p.button(id) ? 32767 : 0;
}

// A light gun's screen coordinate (-32767..32767) as a full axis reading.
int32_t gun_axis(const Port& p, unsigned id) {
  // The range is mapped to 0..1, clamped, and spread over all 65536 steps: -32767 gives -32768, 0
  // gives 0 (32767.5 rounds up to 32768) and 32767 stays 32767.
  const double r = (double(p.read(lightgun, 0, id)) + 32767.0) / 65534.0;
  const double v = r < 0 ? 0.0 : r > 1 ? 65535.0 : r * 65535.0;
  return int32_t(std::lround(v)) - 32768;
}

// The reading and the kind of axis of an analog control; nothing for a role
// without an analog source.
std::optional<std::pair<int32_t, bool>> analog_reading(const Port& p, std::string_view role) {
  // The bool of each pair is passed on as the `half` argument of scale_analog: true for the
  // triggers, whose rest is at the end of the range, false for axes that rest in the middle.
  constexpr unsigned X = RETRO_DEVICE_ID_ANALOG_X, Y = RETRO_DEVICE_ID_ANALOG_Y;
  if (role == "steer" || role == "stick_x")
    return std::pair{stick_or_pad(p, X, RETRO_DEVICE_ID_JOYPAD_LEFT, RETRO_DEVICE_ID_JOYPAD_RIGHT), false};
  if (role == "stick_y")
    return std::pair{stick_or_pad(p, Y, RETRO_DEVICE_ID_JOYPAD_UP, RETRO_DEVICE_ID_JOYPAD_DOWN), false};
  if (role == "stick2_x") return std::pair{p.stick(RETRO_DEVICE_INDEX_ANALOG_RIGHT, X), false};
  if (role == "stick2_y") return std::pair{p.stick(RETRO_DEVICE_INDEX_ANALOG_RIGHT, Y), false};
  if (role == "accel") return std::pair{trigger(p, RETRO_DEVICE_ID_JOYPAD_R2), true};
  if (role == "brake") return std::pair{trigger(p, RETRO_DEVICE_ID_JOYPAD_L2), true};
  if (role == "gun_x" || role == "gun_y") {
    const bool x = role == "gun_x";
    if (p.gun())
      return std::pair{gun_axis(p, x ? RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X : RETRO_DEVICE_ID_LIGHTGUN_SCREEN_Y), false};
    // Without a light gun on the port the left stick aims, here without the D-pad standing in for
    // it.
    return std::pair{p.stick(RETRO_DEVICE_INDEX_ANALOG_LEFT, x ? X : Y), false};
  }
  return std::nullopt;
}

// Sets no pad names, so switch_pressed reads the control by its role's default binding. The role
// must be one of control_role_names, or role_index turns it into role 0.
vesk::Control switch_control(uint8_t player, uint16_t mask, std::string_view role, std::string name = {}) {
  vesk::Control c;
  c.name = std::move(name);
  c.kind = Kind::Switch;
  c.switch_ref = {player, mask};
  c.role = role_index(role);
  c.player = player;
  return c;
}

}  // namespace

const unsigned* retropad_button(std::string_view name) {
  const PadName* p = find_pad_name(name);
  return p ? &p->id : nullptr;
}

// The half form maps 0..32767 onto 0..65535, with negative readings taken as 0: 16384 gives 32768,
// or 32767 when reversed. The full form moves the centre to 32768 in either direction.
uint16_t scale_analog(Low low, int32_t value, bool half) {
  const bool reversed = low == Low::Right || low == Low::Down || low == Low::Pressed;
  if (half) {
    const int64_t h = std::min<int64_t>(int64_t(std::max(value, 0)) * 65535 / 32767, 65535);
    return uint16_t(reversed ? 65535 - h : h);
  }
  const int64_t v = reversed ? 32768 - int64_t(value) : int64_t(value) + 32768;
  // Reversing -32768 gives 65536, one more than 16 bits hold; without the clamp it would wrap to
  // 0, the opposite end of the range. At the other end 32767 reversed gives 1.
  return uint16_t(std::clamp<int64_t>(v, 0, 65535));
}

// Everything but the coins is written without the lock, so neither a poll nor the board may run
// meanwhile. position and held are indexed like controls, which is why they are sized only after
// the last control has been added.
void bind_controls(LibretroPanel& panel, const vesk::Game& game) {
  panel.controls = game.controls;
  if (game.controls.empty()) {
    // A game without controls of its own gets these eleven switches for both players. The buttons
    // follow push1_bit downwards: button6 is 0x0200 >> 5 = 0x0010.
    constexpr std::pair<uint16_t, std::string_view> defaults[] = {
        {start_bit, "start"},         {up_bit, "up"},
        {down_bit, "down"},           {left_bit, "left"},
        {right_bit, "right"},         {push1_bit, "button1"},
        {push1_bit >> 1, "button2"},  {push1_bit >> 2, "button3"},
        {push1_bit >> 3, "button4"},  {push1_bit >> 4, "button5"},
        {push1_bit >> 5, "button6"},
    };
    for (uint8_t player = 0; player < 2; player++)
      for (const auto& [mask, role] : defaults) panel.controls.push_back(switch_control(player, mask, role));
  }
  // Added to the game's own controls and the defaults alike; through the "service" role they read
  // L3 on their player's port.
  panel.controls.push_back(switch_control(0, service_bit, "service", "1P SERVICE"));
  panel.controls.push_back(switch_control(1, service_bit, "service", "2P SERVICE"));
  panel.grounded = game.grounded;
  // A selector starts at its first position after each binding, and L and R count as released.
  panel.position.assign(panel.controls.size(), 0);
  panel.held[0].assign(panel.controls.size(), 0);
  panel.held[1].assign(panel.controls.size(), 0);
  panel.coin_held[0] = panel.coin_held[1] = 0;
  panel.bound = true;
  std::lock_guard guard(panel.lock);
  panel.coin[0] = panel.coin[1] = 0;
}

void LibretroPanel::poll_pads() {
  // Bound to a game's controls only while its board is loaded.
  if (!bound) return;
  // The globals are gathered into a source, so the poll itself depends only on its argument and
  // the panel.
  PadSource source;
  source.poll = frontend_input_poll;
  source.state = frontend_input_state;
  source.devices[0] = port_devices[0];
  source.devices[1] = port_devices[1];
  poll_pads(source);
}

// The image is built in a local without the lock and published in one assignment at the end, so
// the board thread sees either the previous poll or this one, never a mixture.
void LibretroPanel::poll_pads(const PadSource& source) {
  // libretro expects the poll before the state reads of a frame; the readings below would
  // otherwise be stale.
  if (source.poll) source.poll();
  const Port ports[2] = {{source, 0}, {source, 1}};

  vesk::CabinetInputs image = {};
  // 0x8000 is the centre of a channel. It remains on channels that no control writes, and on those
  // whose role has no analog source.
  std::fill(std::begin(image.analog), std::end(image.analog), uint16_t(0x8000));
  if (ports[0].button(RETRO_DEVICE_ID_JOYPAD_R3)) image.system[8] |= 0x80;

  for (size_t i = 0; i < controls.size(); i++) {
    const vesk::Control& c = controls[i];
    // Only the lowest bit of the player number picks the port, so player 2 would read port 0
    // again.
    const Port& p = ports[c.player & 1];
    switch (c.kind) {
      case Kind::Switch:
        // Bits are only ever added, so several controls may share one and any of them presses it.
        if (switch_pressed(p, c)) image.switches[c.switch_ref.player & 1] |= c.switch_ref.mask;
        break;
      case Kind::Analog:
        if (const auto reading = analog_reading(p, vesk::control_role_names[c.role]))
          image.analog[c.channel & 7] = scale_analog(c.low, reading->first, reading->second);
        break;
      // L steps one position down and R one up, on the press and not while held, stopping at both
      // ends. With three positions `at` stays within 0..2.
      case Kind::Positions: {
        const bool l = p.button(RETRO_DEVICE_ID_JOYPAD_L), r = p.button(RETRO_DEVICE_ID_JOYPAD_R);
        uint64_t& at = position[i];
        if (l && !held[0][i] && at > 0) at--;
        // Written as `at + 1 <` so that an empty position list, whose size is 0, leaves `at` at 0
        // instead of wrapping below zero.
        if (r && !held[1][i] && at + 1 < c.positions.size()) at++;
        held[0][i] = l;
        held[1][i] = r;
        if (at < c.positions.size())
          for (const vesk::SwitchRef& s : c.positions[at].switches) image.switches[s.player & 1] |= s.mask;
        break;
      }
    }
  }
  for (const vesk::SwitchRef& s : grounded) image.switches[s.player & 1] |= s.mask;

  bool select[2];
  // Read before the lock is taken, so the frontend's callback never runs while the board thread
  // could be waiting for it.
  for (unsigned port = 0; port < 2; port++) select[port] = ports[port].button(RETRO_DEVICE_ID_JOYPAD_SELECT);

  std::lock_guard guard(lock);
  for (unsigned port = 0; port < 2; port++) {
    // One coin a press; a press while one still waits adds nothing.
    if (select[port] && !coin_held[port] && !coin[port]) coin[port] = 1;
    coin_held[port] = select[port];
  }
  // The pending coins live outside the image, so replacing it cannot lose one that the board has
  // not yet taken.
  inputs = image;
}

// Taking the coins empties them: a second call before the next press gets 0, while switches and
// analog values can be read repeatedly. Each coin therefore reaches a single caller.
void LibretroPanel::read_inputs(vesk::CabinetInputs& out) {
  std::lock_guard guard(lock);
  std::copy(std::begin(inputs.system), std::end(inputs.system), out.system);
  std::copy(std::begin(inputs.switches), std::end(inputs.switches), out.switches);
  std::copy(std::begin(inputs.analog), std::end(inputs.analog), out.analog);
  for (unsigned i = 0; i < 2; i++) {
    out.coin[i] = coin[i];
    coin[i] = 0;
  }
}

// Leaves the pending coins alone, unlike read_inputs.
uint16_t LibretroPanel::analog(uint8_t channel) {
  std::lock_guard guard(lock);
  return channel < 8 ? inputs.analog[channel] : 0;
}

}  // namespace vesk::frontend
