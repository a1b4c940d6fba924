// The master's port A: switch bytes, the serial converter, the kick sensor,
// the output shift register and latches, and the slave's release permit.
#include "gaelco/cabinet_port.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

constexpr uint32_t all_outputs = 0x55555555;  // every pin drives

TEST(CabinetPort, SwitchBytesShowWhileSelected) {
  CabinetPort p;
  p.write(0x7000, all_outputs);  // sel 14: only byte 0 selected
  EXPECT_EQ(p.read(), 0xFFFF);
  p.switches[1] = 0x80;
  EXPECT_EQ(p.read(), 0xFFFF);
  p.write(0x6800, all_outputs);  // bit 12 clear: byte 1 selected too
  EXPECT_EQ(p.read(), 0xFFFF & ~(1u << 10));
  // Several selected bytes combine.
  p.switches[0] = 0x01;
  p.switches[3] = 0x02;
  p.write(0x0000, all_outputs);
  EXPECT_EQ(p.read(), 0xFFFF & ~(1u << 10) & ~(1u << 3) & ~(1u << 4));
}

TEST(CabinetPort, KickSensorOnlyWhenPresent) {
  struct Case {
    uint32_t count;
    uint16_t bits;  // bits 9 and 10
  };
  CabinetPort p;
  p.kick_busy = {true, false};
  p.kick_bytes[0] = {0x01, 0x00, 0x80};
  p.kick_bytes[1] = {0x02, 0xFF, 0x00};
  const Case cases[] = {{0, 0x600}, {1, 0x000}, {2, 0x200}, {3, 0x200}, {4, 0x400},
                        {11, 0x400}, {26, 0x200}, {27, 0x600}};
  p.write(0x7000, all_outputs);
  for (const Case& c : cases) {
    p.kick_count = c.count;
    p.kick_present = false;
    EXPECT_EQ(p.read(), 0xFFFF) << c.count;
    p.kick_present = true;
    EXPECT_EQ(p.read(), 0xF9FF | c.bits) << c.count;
  }
  // Counting: sel 15 with bit 1 clear counts bit 10 edges; sel 7 restarts.
  p.kick_count = 0;
  p.write(0x7800 | 0x400, all_outputs);
  p.write(0x7800 | 0x400, all_outputs);
  p.write(0x7800, all_outputs);
  p.write(0x7800 | 0x402, all_outputs);  // bit 1 set: no edge taken
  EXPECT_EQ(p.kick_count, 2u);
  p.write(0x3800, all_outputs);
  EXPECT_EQ(p.kick_count, 0u);
}

TEST(CabinetPort, ConverterShiftsTheChosenChannelOut) {
  CabinetPort p;
  p.analog = {0x11, 0xA5, 0x33, 0x44};
  const uint16_t base = 0xF800;  // sel 31
  p.write(base | 0x40, all_outputs);  // chip select: counters restart
  for (int b : {0, 0, 1, 0, 0}) {
    p.write(uint16_t(base | (b << 3)), all_outputs);
    p.write(uint16_t(base | 0x20 | (b << 3)), all_outputs);
  }
  EXPECT_EQ(p.converter_input, 4u);
  EXPECT_EQ(p.converter_value, 0xA5u);
  // With bit 11 clear the data line is port bit 9, most significant bit first.
  for (int k = 7; k >= 0; k--) {
    p.port_value = 0xF000;
    EXPECT_EQ((p.read() >> 9) & 1, (0xA5 >> k) & 1) << k;
    p.port_value = 0xF800;
    EXPECT_EQ((p.read() >> 9) & 1, 1) << k;  // bit 11 set: not shown
    p.write(base, all_outputs);
    p.write(base | 0x20, all_outputs);
  }
  EXPECT_EQ(p.converter_count, 13u);
  p.port_value = 0xF000;
  EXPECT_EQ((p.read() >> 9) & 1, 1);
}

TEST(CabinetPort, SerialRegisterSetsAnOutputLevel) {
  CabinetPort p;
  const uint16_t base = 0xF800;
  for (int b : {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}) {
    p.write(base | 0x20, all_outputs);  // bit 5: register enable
    p.write(uint16_t(base | 0x40 | (b << 4)), all_outputs);
  }
  EXPECT_EQ(p.serial_register, 0x2AA);
  p.write(base | 0x80, all_outputs);
  EXPECT_EQ(p.output_levels[1], 0xAA);
  EXPECT_EQ(p.output_levels[0], 0);
  // Shifts need pins 4 to 6 driving.
  p.write(base | 0x20, all_outputs);
  p.write(base | 0x50, all_outputs & ~(1u << 8));
  EXPECT_EQ(p.serial_register, 0x2AA);
}

TEST(CabinetPort, MotorBitsAndOutputLatchFollowTheDrivenPins) {
  CabinetPort p;
  const uint32_t pins_8_and_9 = (1u << 16) | (1u << 18);
  p.write(0xFF00, pins_8_and_9);
  EXPECT_EQ(p.motor_bits, 0x300);
  // The output latch takes only with pins 11-15 all driving, sel 15, bit 1 clear.
  p.write(0x7ABC, all_outputs);
  EXPECT_EQ(p.output_bits, 0x7ABC);
  p.write(0x7801, all_outputs & ~(1u << 30));
  EXPECT_EQ(p.output_bits, 0x7ABC);
  p.write(0x7802, all_outputs);
  EXPECT_EQ(p.output_bits, 0x7ABC);
}

TEST(CabinetPort, PermitWithOrWithoutAKickSensor) {
  for (bool kick : {false, true}) {
    CabinetPort p;
    p.kick_present = kick;
    p.write(0x7000, all_outputs);
    EXPECT_FALSE(p.slave_release_permit);
    p.write(0xF100, all_outputs);  // bit 15 set: no permit
    EXPECT_FALSE(p.slave_release_permit);
    p.write(0x7100, all_outputs);
    EXPECT_TRUE(p.slave_release_permit);
    p.reset();
    EXPECT_FALSE(p.slave_release_permit);
  }
}

TEST(CabinetPort, ResetKeepsLevelsAndLatches) {
  CabinetPort p;
  p.port_value = 0x1234;
  p.converter_count = 7;
  p.converter_value = 0x55;
  p.output_levels = {1, 2, 3, 4};
  p.serial_register = 0x123;
  p.motor_bits = 0x500;
  p.output_bits = 0x3FF;
  p.kick_count = 9;
  p.reset();
  EXPECT_EQ(p.port_value, 0);
  EXPECT_EQ(p.converter_count, 0u);
  EXPECT_EQ(p.kick_count, 0u);
  EXPECT_EQ(p.converter_value, 0x55u);
  EXPECT_EQ(p.output_levels[3], 4);
  EXPECT_EQ(p.serial_register, 0x123);
  EXPECT_EQ(p.motor_bits, 0x500);
  EXPECT_EQ(p.output_bits, 0x3FF);
}

}  // namespace
}  // namespace vesk
