/*
 * Gives short JSON texts to the parsers of the game list and checks both the members they fill and
 * the texts they refuse. The parsers take a borrowed JSON pointer, so a temporary Value owns the
 * parsed document and keeps it alive until the call is over. The tests climb from switch names and
 * hex strings to whole controls, outputs and grounded lists, then to the ids of a complete game,
 * and end with ROM items. Longer sets of refused texts sit in tables whose loops print the text
 * that failed.
 */
#include <gtest/gtest.h>

#include <string>

#include "games/game_parsers.h"
#include "games/rom_item.h"
#include "tests/games/games_test_util.h"

namespace vesk {
namespace {

using test::document_of;

// One JSON value from its text (wrapped in a list, so a bare string will do).
struct Value {
  explicit Value(const std::string& text) : list(document_of("[" + text + "]")) {}
  // The pointer is borrowed from list and dies with this object. Value(text).get() works as an
  // argument, since the temporary lives to the end of the full expression, but a stored result of
  // such a call would dangle.
  const json_t* get() const { return json_array_get(list.get(), 0); }
  JsonDocument list;
};

TEST(SwitchNames, ExactPrefixAndPanelName) {
  struct Case {
    const char* text;
    bool valid;
    uint8_t player;
    uint16_t mask;
  };
  // The mask is one bit of sixteen, going down in the order START, SERVICE, UP, DOWN, LEFT, RIGHT,
  // PUSH1 to PUSH10: PUSHn is 0x0400 shifted right by n, so PUSH3 is 0x0080 and PUSH10 is 0x0001.
  // Names must match exactly, so a changed case, an extra space, PUSH0 and PUSH11 are refused.
  const Case cases[] = {
      {R"("1P START")", true, 0, 0x8000},   {R"("1P SERVICE")", true, 0, 0x4000}, {R"("2P UP")", true, 1, 0x2000},
      {R"("1P DOWN")", true, 0, 0x1000},    {R"("2P LEFT")", true, 1, 0x0800},    {R"("1P RIGHT")", true, 0, 0x0400},
      {R"("1P PUSH1")", true, 0, 0x0200},   {R"("2P PUSH2")", true, 1, 0x0100},   {R"("1P PUSH3")", true, 0, 0x0080},
      {R"("1P PUSH4")", true, 0, 0x0040},   {R"("1P PUSH5")", true, 0, 0x0020},   {R"("1P PUSH6")", true, 0, 0x0010},
      {R"("1P PUSH7")", true, 0, 0x0008},   {R"("1P PUSH8")", true, 0, 0x0004},   {R"("1P PUSH9")", true, 0, 0x0002},
      {R"("2P PUSH10")", true, 1, 0x0001},  {R"("1p START")", false, 0, 0},       {R"("1P START ")", false, 0, 0},
      {R"("3P START")", false, 0, 0},       {R"("1P start")", false, 0, 0},       {R"("1PSTART")", false, 0, 0},
      {R"("1P  START")", false, 0, 0},      {R"("1P PUSH11")", false, 0, 0},      {R"("1P PUSH0")", false, 0, 0},
      {R"("0P START")", false, 0, 0},       {R"("1P ")", false, 0, 0},            {R"("")", false, 0, 0},
      {"1", false, 0, 0},                   {"null", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto ref = parse_switch_name(Value(c.text).get());
    ASSERT_EQ(ref.has_value(), c.valid) << c.text;
    if (ref) {
      EXPECT_EQ(ref->player, c.player) << c.text;
      EXPECT_EQ(ref->mask, c.mask) << c.text;
    }
  }
}

TEST(Hex, BytesAndNumbers) {
  // Null is refused while an empty string gives an empty vector, so a caller can tell no text from
  // text of no bytes.
  EXPECT_EQ(hex_to_bytes(nullptr, 0), std::nullopt);
  EXPECT_EQ(hex_to_bytes("", 0), std::vector<uint8_t>{});
  EXPECT_EQ(hex_to_bytes("A0ff09", 6), (std::vector<uint8_t>{0xA0, 0xFF, 0x09}));
  EXPECT_EQ(hex_to_bytes("abc", 3), std::nullopt);
  EXPECT_EQ(hex_to_bytes("0g", 2), std::nullopt);
  EXPECT_EQ(hex_to_bytes("0 ", 2), std::nullopt);
  // The given length counts, not the terminator: the second character is a zero byte, which is
  // examined like the others and is no hex digit.
  EXPECT_EQ(hex_to_bytes("0\0", 2), std::nullopt);

  struct Case {
    const char* text;
    size_t n;
    std::optional<uint32_t> value;
  };
  // Here n counts bytes, so the text must have exactly twice as many digits: for n = 2, 01E1
  // passes but 1E1 and 01E1FF do not. The first pair is the high byte. The bare number 481 equals
  // 0x01E1 and is still refused, because it is not a string.
  const Case cases[] = {
      {R"("01E1")", 2, 0x01E1},         {R"("01e1")", 2, 0x01E1},        {R"("1E1")", 2, std::nullopt},
      {R"("01E1 ")", 2, std::nullopt},  {R"("01E1FF")", 2, std::nullopt}, {R"("9b197e35")", 4, 0x9B197E35},
      {R"("9B197E3")", 4, std::nullopt}, {R"("FFFFFFFF")", 4, 0xFFFFFFFF}, {"481", 2, std::nullopt},
      {"null", 2, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_number(Value(c.text).get(), c.n), c.value) << c.text;
}

TEST(ParseControl, RefusesWhatBreaksARule) {
  // A role must suit its kind: up goes with a switch, steer and accel with analog, gear with
  // positions. A member of another kind is refused for being there, not for its value, as
  // invertible set to false on a switch shows. Numbers must be JSON integers in range: channels
  // end at 7, span values at 255, and 1.0 is no integer. A low of released or pressed rules out
  // invertible set to true.
  const char* refused[] = {
      // Name and id.
      R"({"id": "a", "switch": "1P UP", "role": "up"})",
      R"({"name": "", "id": "a", "switch": "1P UP", "role": "up"})",
      R"({"name": "A", "id": "", "switch": "1P UP", "role": "up"})",
      R"({"name": "A", "id": "Up", "switch": "1P UP", "role": "up"})",
      R"({"name": "A", "id": "a-b", "switch": "1P UP", "role": "up"})",
      R"({"name": "A", "id": 1, "switch": "1P UP", "role": "up"})",
      // Kind.
      R"({"name": "A", "id": "a", "role": "up"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "analog": 0, "low": "left", "role": "up"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "positions": [], "role": "up"})",
      // Role.
      R"({"name": "A", "id": "a", "switch": "1P UP"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "jump"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "coin1"})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "coin1"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "board_service"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "steer"})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "gun_offscreen"})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "gear"})",
      // Player.
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "player": 0})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "player": 3})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "player": "1"})",
      // Keys, pad, wheel and port belong to switches.
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "keys": []})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "keys": "X"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "pad": []})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "keys": ["X"]})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "wheel": "gas"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "wheel": 5})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "port": "1.4"})",
      // Ball, span and invertible belong to analog controls.
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "ball": "side"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "span": [0, 1]})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "invertible": false})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "ball": "side", "span": [0, 1]})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "invertible": 1})",
      // Port texts, spans, balls, words.
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "port": "4.0"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "port": "1.8"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "port": "1-4"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "port": "1.40"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "port": 14})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "span": [1]})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "span": [1, 2, 3]})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "span": [1, 256]})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "span": [-1, 2]})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "span": [1.0, 2]})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "left", "role": "steer", "ball": "up"})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "keys": ["X", ""]})",
      R"({"name": "A", "id": "a", "switch": "1P UP", "role": "up", "pad": [5]})",
      // By kind.
      R"({"name": "A", "id": "a", "switch": "1P FOO", "role": "up"})",
      R"({"name": "A", "id": "a", "switch": 1, "role": "up"})",
      R"({"name": "A", "id": "a", "analog": 8, "low": "left", "role": "steer"})",
      R"({"name": "A", "id": "a", "analog": -1, "low": "left", "role": "steer"})",
      R"({"name": "A", "id": "a", "analog": "0", "low": "left", "role": "steer"})",
      R"({"name": "A", "id": "a", "analog": 0, "role": "steer"})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "middle", "role": "steer"})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "released", "role": "accel", "invertible": true})",
      R"({"name": "A", "id": "a", "analog": 0, "low": "pressed", "role": "accel", "invertible": true})",
      R"({"name": "A", "id": "a", "positions": [], "role": "gear"})",
      R"({"name": "A", "id": "a", "positions": {}, "role": "gear"})",
      R"({"name": "A", "id": "a", "positions": [{"name": "N", "switches": []}], "role": "up"})",
      R"({"name": "A", "id": "a", "positions": [{"switches": []}], "role": "gear"})",
      R"({"name": "A", "id": "a", "positions": [{"name": "", "switches": []}], "role": "gear"})",
      R"({"name": "A", "id": "a", "positions": [{"name": "N"}], "role": "gear"})",
      R"({"name": "A", "id": "a", "positions": [{"name": "N", "switches": ["1P UP", "1P FOO"]}], "role": "gear"})",
      R"({"name": "A", "id": "a", "positions": ["N"], "role": "gear"})",
      R"("a")",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_control(Value(text).get())) << text;
}

TEST(ParseControl, TakesEveryMember) {
  // This control has two player numbers, one in the switch name and one in its own member, kept
  // apart as switch_ref.player and player. Both are written from 1 and stored from 0, so 2P and 2
  // each become 1.
  auto control = parse_control(Value(R"({"name": "Left brake", "id": "left_brake", "switch": "2P PUSH1",
      "role": "button1", "player": 2, "port": "1.4", "wheel": "paddle_left", "keys": ["Z", "Left Ctrl"],
      "pad": ["lefttrigger"]})").get());
  ASSERT_TRUE(control);
  EXPECT_EQ(control->name, "Left brake");
  EXPECT_EQ(control->id, "left_brake");
  EXPECT_EQ(control->kind, Control::Kind::Switch);
  EXPECT_EQ(control->switch_ref.player, 1);
  EXPECT_EQ(control->switch_ref.mask, 0x0200);
  // Roles are stored as numbers in one run shared by the kinds of control: button1 is 6, gun_y 33
  // and gear 34. A role put in ahead of these would shift them and fail the test.
  EXPECT_EQ(control->role, 6);
  EXPECT_EQ(control->player, 1);
  ASSERT_TRUE(control->port);
  EXPECT_EQ(control->port->port, 1);
  EXPECT_EQ(control->port->bit, 4);
  EXPECT_EQ(control->wheel, "paddle_left");
  EXPECT_EQ(control->keys, (std::vector<std::string>{"Z", "Left Ctrl"}));
  EXPECT_EQ(control->pad, std::vector<std::string>{"lefttrigger"});
  EXPECT_FALSE(control->span);
  EXPECT_EQ(control->ball, Control::Ball::None);

  // Channel 7 is the last one accepted. Inverting is allowed because low is a direction; the pedal
  // that follows has released there and may only say false. Without a player member the control
  // gets player 0, as if 1 had been written.
  control = parse_control(Value(R"({"name": "V", "id": "v", "analog": 7, "low": "down", "role": "gun_y",
      "invertible": true})").get());
  ASSERT_TRUE(control);
  EXPECT_EQ(control->kind, Control::Kind::Analog);
  EXPECT_EQ(control->channel, 7);
  EXPECT_EQ(control->low, Control::Low::Down);
  EXPECT_EQ(control->role, 33);
  EXPECT_TRUE(control->invertible);
  EXPECT_EQ(control->player, 0);

  control = parse_control(Value(R"({"name": "P", "id": "p", "analog": 0, "low": "released", "role": "accel",
      "invertible": false})").get());
  ASSERT_TRUE(control);
  EXPECT_EQ(control->low, Control::Low::Released);
  EXPECT_FALSE(control->invertible);

  control = parse_control(Value(R"({"name": "K", "id": "k", "analog": 1, "low": "up", "role": "stick2_y",
      "ball": "forward"})").get());
  ASSERT_TRUE(control);
  EXPECT_EQ(control->ball, Control::Ball::Forward);

  // A position may have an empty list of switches, though leaving the list out is refused.
  // Switches keep their order: 2P LEFT comes first with mask 0x0800, then 2P UP.
  control = parse_control(Value(R"({"name": "G", "id": "gear", "positions": [{"name": "N", "switches": []},
      {"name": "1", "switches": ["2P LEFT", "2P UP"]}], "role": "gear"})").get());
  ASSERT_TRUE(control);
  EXPECT_EQ(control->kind, Control::Kind::Positions);
  EXPECT_EQ(control->role, 34);
  ASSERT_EQ(control->positions.size(), 2u);
  EXPECT_EQ(control->positions[0].name, "N");
  EXPECT_TRUE(control->positions[0].switches.empty());
  ASSERT_EQ(control->positions[1].switches.size(), 2u);
  EXPECT_EQ(control->positions[1].switches[0].mask, 0x0800);
  EXPECT_EQ(control->positions[1].switches[1].player, 1);

  // Edges of the role ranges.
  EXPECT_TRUE(parse_control(Value(R"({"name": "O", "id": "o", "switch": "1P PUSH2", "role": "gun_offscreen"})").get()));
  // The refused texts hold the reverse pairs, gun_offscreen on an analog control and steer on a
  // switch, so a boundary moved past either role fails a test.
  EXPECT_TRUE(parse_control(Value(R"({"name": "S", "id": "s", "analog": 0, "low": "left", "role": "steer"})").get()));
}

TEST(ParseOutput, RulesAndMembers) {
  // Outputs run from 1 to 32: 0 and 33 are refused here, and 32 is taken in the loop below. As
  // with controls, an upper-case id or a number written as 1.0 is refused.
  const char* refused[] = {
      R"({"name": "L", "id": "l", "output": 0, "role": "lamp"})",
      R"({"name": "L", "id": "l", "output": 33, "role": "lamp"})",
      R"({"name": "L", "id": "l", "output": "1", "role": "lamp"})",
      R"({"name": "L", "id": "l", "output": 1.0, "role": "lamp"})",
      R"({"name": "L", "id": "l", "role": "lamp"})",
      R"({"name": "L", "id": "l", "output": 1, "role": "light"})",
      R"({"name": "L", "id": "l", "output": 1})",
      R"({"name": "L", "id": "l", "output": 1, "role": "lamp", "player": 3})",
      R"({"name": "", "id": "l", "output": 1, "role": "lamp"})",
      R"({"name": "L", "id": "L", "output": 1, "role": "lamp"})",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_output(Value(text).get())) << text;
  // Keep these names in the order of the role enum, because the loop compares the enum's value
  // with the index: lamp is 0, counter is 4.
  const char* roles[] = {"lamp", "lock", "rumble", "mute", "counter"};
  for (uint32_t i = 0; i < 5; i++) {
    auto output = parse_output(
        Value(std::string(R"({"name": "Seat", "id": "seat_2", "output": 32, "player": 2, "role": ")") + roles[i] + "\"}")
            .get());
    ASSERT_TRUE(output) << roles[i];
    EXPECT_EQ(output->name, "Seat");
    EXPECT_EQ(output->id, "seat_2");
    EXPECT_EQ(output->output, 32u);
    EXPECT_EQ(static_cast<uint32_t>(output->role), i);
    EXPECT_EQ(output->player, 1);
  }
}

TEST(ParseGrounded, SwitchesAndPortBits) {
  std::vector<SwitchRef> switches;
  std::vector<PortBit> ports;
  // An absent list is no error. The counts checked further down would also show anything this call
  // or the refused one had added.
  EXPECT_TRUE(parse_grounded(nullptr, switches, &ports));
  EXPECT_FALSE(parse_grounded(Value(R"("1P START")").get(), switches, &ports));
  // One list feeds two vectors: 1.4 is split into port 1 and bit 4, while 2P PUSH3 goes to
  // switches. Port bits and switches keep no order between them.
  EXPECT_TRUE(parse_grounded(Value(R"(["1.4", "2P PUSH3", "0.0"])").get(), switches, &ports));
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].port, 1);
  EXPECT_EQ(ports[0].bit, 4);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].player, 1);
  EXPECT_EQ(switches[0].mask, 0x0080);
  // A cabinet's list takes switch names only.
  std::vector<SwitchRef> cabinet;
  // A null ports pointer is how a caller forbids port bits: the same 1.4 that was taken above is
  // refused here.
  EXPECT_FALSE(parse_grounded(Value(R"(["1.4"])").get(), cabinet, nullptr));
  EXPECT_FALSE(parse_grounded(Value(R"(["1P START", 5])").get(), cabinet, &ports));
  EXPECT_TRUE(parse_grounded(Value("[]").get(), cabinet, nullptr));
}

TEST(ControlIds, ClaimsOfEachKind) {
  // Parse results are dereferenced unchecked, so pass only texts the parsers accept; another would
  // be undefined behaviour, not a failed expectation.
  auto game_of = [](std::initializer_list<const char*> controls, std::initializer_list<const char*> outputs) {
    Game game;
    game.name = "t";
    for (const char* text : controls) game.controls.push_back(*parse_control(Value(text).get()));
    for (const char* text : outputs) game.outputs.push_back(std::move(*parse_output(Value(text).get())));
    return game;
  };
  const char* gear = R"({"name": "G", "id": "gear", "positions": [{"name": "N", "switches": []}], "role": "gear"})";
  const char* pedal = R"({"name": "P", "id": "pedal", "analog": 1, "low": "pressed", "role": "accel"})";
  // A control with positions claims ids derived from its own, not the plain one: the switch may be
  // called gear too, but gear_down below clashes although it is written only once.
  EXPECT_TRUE(check_control_ids(game_of({gear, R"({"name": "G", "id": "gear", "switch": "1P UP", "role": "up"})"}, {})));
  EXPECT_TRUE(check_control_ids(game_of(
      {pedal, R"({"name": "U", "id": "pedal_up", "switch": "1P UP", "role": "up"})",
       R"({"name": "L", "id": "pedal_left", "switch": "1P UP", "role": "up"})"},
      {})));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(check_control_ids(game_of({gear, R"({"name": "G", "id": "gear_down", "switch": "1P UP", "role": "up"})"}, {})));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: game 't': the id 'gear_down' is used twice\n");
  // These ids count as taken before the game adds its own, so a single output with nothing else to
  // clash with still brings up the used twice message.
  for (const char* reserved : {"1p_service", "2p_service", "coin1", "coin2", "test", "board_test", "board_service"}) {
    testing::internal::CaptureStderr();
    const std::string output = std::string(R"({"name": "X", "output": 1, "role": "lamp", "id": ")") + reserved + "\"}";
    EXPECT_FALSE(check_control_ids(game_of({}, {output.c_str()})));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("ERROR: game 't': the id '") + reserved + "' is used twice\n");
  }
}

TEST(ParseRomItem, RulesAndMembers) {
  // A size must be a positive JSON integer, and a CRC given as a string must have exactly eight
  // hex digits; seven, nine or a stray g refuse the whole item instead of leaving it without a
  // CRC.
  const char* refused[] = {
      R"({"name": "a.bin", "size": 0})",
      R"({"name": "a.bin", "size": -1})",
      R"({"name": "a.bin", "size": "2048"})",
      R"({"name": "a.bin", "size": 2048.0})",
      R"({"size": 2048})",
      R"({"name": 5, "size": 2048})",
      R"({"name": "a.bin", "size": 2048, "crc": "9b197e3"})",
      R"({"name": "a.bin", "size": 2048, "crc": "9b197e355"})",
      R"({"name": "a.bin", "size": 2048, "crc": "9b197e3g"})",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_rom_item(Value(text).get(), "p")) << text;

  // The parent is taken from the second argument, not from the JSON. Upper-case CRC digits are
  // read as well.
  auto item = parse_rom_item(Value(R"({"name": "315-6146.bin", "size": 2048, "crc": "9B197E35", "set": "mie"})").get(), "base");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name, "315-6146.bin");
  EXPECT_EQ(item->size, 2048);
  EXPECT_TRUE(item->has_crc);
  EXPECT_EQ(item->crc, 0x9B197E35u);
  EXPECT_EQ(item->set, "mie");
  EXPECT_EQ(item->parent, "base");

  // A crc or set of the wrong type counts as absent, unlike a badly written CRC string. An empty
  // name passes, while a missing one is refused above.
  item = parse_rom_item(Value(R"({"name": "", "size": 17301504, "crc": 12345, "set": 3})").get(), "");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name, "");
  EXPECT_EQ(item->size, 17301504);
  EXPECT_FALSE(item->has_crc);
  EXPECT_EQ(item->set, "");
  EXPECT_EQ(item->parent, "");
  // Sizes beyond 32 bits are kept whole.
  item = parse_rom_item(Value(R"({"name": "big", "size": 8589934592})").get(), "");
  ASSERT_TRUE(item);
  // This is 2 to the power 33, whose low 32 bits are zero: cut down to 32 bits the size would
  // become 0.
  EXPECT_EQ(item->size, 8589934592);
}

}  // namespace
}  // namespace vesk
