// Pin statements on the real image: HIGH, LOW, TOGGLE, INPUT and IN on every
// board pin's net, the order that keeps an input from glitching as it
// becomes an output, the claim of a pin another function had, and pin
// numbers outside 0..23.
#include <climits>
#include <cstdint>
#include <string>

#include "board/board_pins.hpp"
#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

using sim::Drive;

constexpr std::uint32_t kIoset = 0xE0028004, kIodir = 0xE0028008, kPinsel1 = 0xE002C004;

class Pins : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    outside = m.nets().add_driver("test");
  }

  void statement(const char* name, int pin) { call(name, {static_cast<std::uint32_t>(pin)}); }
  int in(int pin) { return signed_word(call("IN", {static_cast<std::uint32_t>(pin)})); }
  static unsigned net(int pin) { return board::kPortPinOf[pin]; }

  sim::Nets::DriverId outside = 0;
};

TEST_F(Pins, EveryBoardPinFollowsTheStatements) {
  for (int pin = 0; pin < static_cast<int>(board::kBoardPinCount); ++pin) {
    const std::string at = "board pin " + std::to_string(pin);
    statement("HIGH", pin);
    EXPECT_TRUE(m.nets().driven(net(pin)) && m.nets().level(net(pin))) << at;
    EXPECT_EQ(in(pin), 1) << at << ": IN reads back what the pin drives";
    statement("LOW", pin);
    EXPECT_TRUE(m.nets().driven(net(pin)) && !m.nets().level(net(pin))) << at;
    EXPECT_EQ(in(pin), 0) << at;
    statement("TOGGLE", pin);
    EXPECT_TRUE(m.nets().level(net(pin))) << at << ": low toggles to high";
    statement("TOGGLE", pin);
    EXPECT_FALSE(m.nets().level(net(pin))) << at << ": and back";

    statement("INPUT", pin);
    EXPECT_FALSE(m.nets().driven(net(pin))) << at << ": an input drives nothing";
    m.nets().drive(net(pin), outside, Drive::High);
    EXPECT_EQ(in(pin), 1) << at;
    m.nets().drive(net(pin), outside, Drive::Low);
    EXPECT_EQ(in(pin), 0) << at;
    m.nets().drive(net(pin), outside, Drive::Release);
  }
}

TEST_F(Pins, AnInputBecomesAnOutputAtItsNewLevelWithoutAGlitch) {
  // Board pin 3 (P0.21) with a pull-up reads high as an input, its latch
  // low: setting the direction before the latch would pull it low first.
  m.nets().set_pull(net(3), sim::Pull::Up);
  m.nets().keep_history(net(3));
  statement("HIGH", 3);
  EXPECT_TRUE(m.nets().driven(net(3)));
  EXPECT_TRUE(m.nets().history(net(3)).empty()) << "the pin never left high";

  statement("INPUT", 3);
  m.nets().set_pull(net(3), sim::Pull::Down);
  m.nets().clear_history(net(3));
  statement("LOW", 3);  // latch high from HIGH, pin pulled low
  EXPECT_TRUE(m.nets().history(net(3)).empty()) << "the pin never left low";
}

TEST_F(Pins, TogglingAnInputDrivesTheOppositeOfItsLatch) {
  m.nets().set_pull(net(5), sim::Pull::Up);  // the level says high, the latch low
  statement("TOGGLE", 5);
  EXPECT_TRUE(m.nets().driven(net(5)) && m.nets().level(net(5)));
  EXPECT_NE(m.read32(kIoset) & (1u << net(5)), 0u);
}

TEST_F(Pins, AnAnalogPinIsTakenForGpioAndGivenBackByConfigAd) {
  // Board pin 16 (P0.22) starts in its analog function, PINSEL1 bits 13:12,
  // where its digital receiver is off.
  m.nets().drive(net(16), outside, Drive::High);
  ASSERT_EQ(m.read32(kPinsel1) & (3u << 12), 3u << 12);
  EXPECT_EQ(in(16), 0) << "an analog input reads 0, and IN leaves it so";
  EXPECT_EQ(m.read32(kPinsel1) & (3u << 12), 3u << 12);
  const std::uint32_t others = m.read32(kPinsel1) & ~(3u << 12);
  statement("INPUT", 16);
  EXPECT_EQ(m.read32(kPinsel1), others) << "only its own field cleared";
  EXPECT_EQ(in(16), 1);
  m.nets().drive(net(16), outside, Drive::Release);

  call("configAD", {0});
  statement("HIGH", 16);
  EXPECT_EQ(m.read32(kPinsel1), others);
  EXPECT_TRUE(m.nets().driven(net(16)) && m.nets().level(net(16)));
  statement("INPUT", 16);
  call("configAD", {0});
  EXPECT_EQ(m.read32(kPinsel1), others | (3u << 12)) << "configAD takes it back";
}

TEST_F(Pins, PinNumbersOutsideTheBoardTouchNoRegister) {
  m.write32(kIodir, 0);
  for (const int pin : {24, 25, 32, 1000, -1, INT_MIN, INT_MAX}) {
    m.trace_registers(true);
    for (const char* name : {"HIGH", "LOW", "TOGGLE", "INPUT"}) statement(name, pin);
    m.trace_registers(false);
    for (const auto& a : m.register_trace())
      ADD_FAILURE() << "pin " << pin << ": register " << std::hex << a.addr << " accessed";
    m.clear_register_trace();
    EXPECT_EQ(in(pin), 0) << pin;
  }
  EXPECT_EQ(m.read32(kIodir), 0u);
}

// The first program of the README, examples/blink.c: the LED on board pin 0
// toggles every 500 ms, every 125 ms while the button pulls board pin 1 low.
TEST(BlinkExample, BlinksAndHurriesWhileTheButtonIsHeld) {
  std::string elf = FIRMWARE_ELF;
  elf.replace(elf.rfind("compass.elf"), std::string::npos, "examples/blink.elf");
  sim::Machine m;
  m.load(elf);
  m.reset();
  const unsigned led = board::kPortPinOf[0], button = board::kPortPinOf[1];
  m.nets().keep_history(led);
  m.run_for(2200 * kPicosPerMilli);
  const auto slow = m.nets().history(led);
  ASSERT_GE(slow.size(), 4u);
  for (std::size_t i = 1; i < slow.size(); ++i)
    EXPECT_NEAR(static_cast<double>(slow[i].time - slow[i - 1].time) / kPicosPerMilli, 500, 0.05);

  m.nets().drive(button, m.nets().add_driver("button"), Drive::Low);
  m.nets().clear_history(led);
  m.run_for(1000 * kPicosPerMilli);
  const auto fast = m.nets().history(led);
  ASSERT_GE(fast.size(), 6u);
  for (std::size_t i = 2; i < fast.size(); ++i)  // the wait under way ends first
    EXPECT_NEAR(static_cast<double>(fast[i].time - fast[i - 1].time) / kPicosPerMilli, 125, 0.05);
}

}  // namespace
}  // namespace fwtest
