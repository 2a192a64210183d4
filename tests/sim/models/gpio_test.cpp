// GPIO and the pin connect block: who drives each net, what IOPIN reads,
// open-drain pins, the fast registers and their selection.
#include "chip/gpio.hpp"

#include "chip/pads.hpp"
#include "chip/pin_connect.hpp"
#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::Drive;
using sim::Gpio;
using sim::PinConnect;

// Writes the GPIO and pin connect registers as a guest program would, by offset, value and access
// size, and checks what arrives on the nets. Both models are built on one Pads object, so a
// function chosen in one decides whether the other's output reaches the net; the pads are declared
// first because the models refer to them. A second driver stands for the board, to feed inputs and
// start fights, while driver 0 in the checks is the chip's own.
class GpioTest : public ModelTest {
 protected:
  sim::Pads pads{nets, log};
  PinConnect pinsel{pads, log};
  Gpio gpio{pads, log};
  sim::Nets::DriverId board = nets.add_driver("board");

  void io(std::uint32_t reg, std::uint32_t v) { gpio.legacy().write(reg, v, 4); }
  std::uint32_t io(std::uint32_t reg) { return gpio.legacy().read(reg, 4); }
  // `size` is the access width in bytes; with a byte offset added to `reg` it picks the lane, so
  // FIODIR + 1 with size 1 reaches bits 8 to 15.
  void fio_write(std::uint32_t reg, std::uint32_t v, unsigned size = 4) {
    gpio.fast().write(reg, v, size);
  }
  std::uint32_t fio(std::uint32_t reg, unsigned size = 4) { return gpio.fast().read(reg, size); }
};

TEST_F(GpioTest, OutputsDriveTheirNetsAndIopinReadsTheNets) {
  constexpr std::uint32_t kPin13 = 1u << 13, kPin19 = 1u << 19;
  io(Gpio::IOSET, kPin13);
  EXPECT_FALSE(nets.driven(13)) << "an input is not driven, whatever its latch";
  io(Gpio::IODIR, kPin13);
  EXPECT_EQ(nets.driving(13, 0), Drive::High);
  io(Gpio::IOCLR, kPin13);
  EXPECT_FALSE(nets.level(13));
  io(Gpio::IOPIN, kPin13);  // writes the latch directly
  EXPECT_TRUE(nets.level(13));
  EXPECT_EQ(io(Gpio::IOSET), kPin13);

  nets.drive(19, board, Drive::Low);
  EXPECT_EQ(io(Gpio::IOPIN) & (kPin13 | kPin19), kPin13);
  nets.drive(19, board, Drive::High);
  EXPECT_EQ(io(Gpio::IOPIN) & (kPin13 | kPin19), kPin13 | kPin19);

  io(Gpio::IODIR, 0);
  EXPECT_FALSE(nets.driven(13));
}

TEST_F(GpioTest, OpenDrainPinsOnlyPullLow) {
  // Against a pull-down, a pin really driven high would read high, so the low level shows the
  // release. The later pull-up does the same for the low drive.
  nets.set_pull(2, sim::Pull::Down);
  io(Gpio::IODIR, 1u << 2);
  io(Gpio::IOSET, 1u << 2);
  EXPECT_FALSE(nets.driven(2)) << "P0.2 high is a release";
  EXPECT_FALSE(nets.level(2));
  nets.set_pull(2, sim::Pull::Up);
  io(Gpio::IOCLR, 1u << 2);
  EXPECT_EQ(nets.driving(2, 0), Drive::OpenDrainLow);
  EXPECT_FALSE(nets.level(2));
  EXPECT_EQ(count(sim::Log::Kind::Contention), 0) << "a low against a pull-up is no fight";

  pads.set_open_drain(17, true);  // a board setting for P0.17/P0.18
  io(Gpio::IODIR, 1u << 17);
  io(Gpio::IOSET, 1u << 17);
  EXPECT_FALSE(nets.driven(17));
}

TEST_F(GpioTest, PinFunctionDecidesWhoDrives) {
  io(Gpio::IODIR, 1u << 8);
  io(Gpio::IOSET, 1u << 8);
  ASSERT_TRUE(nets.driven(8));
  // Two bits select each pin's function, so P0.8 sits at bit 16. The GPIO direction and latch
  // survive the change: writing 0 back is enough for the pin to drive again.
  pinsel.write(PinConnect::PINSEL0, 1u << 16, 4);  // P0.8 -> TXD1, not modelled
  EXPECT_FALSE(nets.driven(8)) << "GPIO no longer owns the pin";
  EXPECT_EQ(count(sim::Log::Kind::Unimplemented, "TXD1"), 1);
  pinsel.write(PinConnect::PINSEL0, 0, 4);
  EXPECT_TRUE(nets.driven(8));
  EXPECT_EQ(pinsel.read(PinConnect::PINSEL0, 4), 0u);

  pads.claim_output(sim::PinFunction::Txd0, true);  // as UART0 does
  pinsel.write(PinConnect::PINSEL0, 0x1, 4);
  EXPECT_EQ(nets.driving(0, 0), Drive::High);
  pads.set_output(sim::PinFunction::Txd0, false);
  EXPECT_FALSE(nets.level(0));
}

TEST_F(GpioTest, AnalogPinsReadZeroAndReservedCodesAreReported) {
  nets.set_pull(22, sim::Pull::Up);
  EXPECT_TRUE(io(Gpio::IOPIN) & (1u << 22));
  // PINSEL1 starts at P0.16, which puts P0.22 at bit (22 - 16) * 2 = 12 and P0.23 at bit 14.
  pinsel.write(PinConnect::PINSEL1, 3u << 12, 4);  // P0.22 -> AD0.0
  EXPECT_FALSE(io(Gpio::IOPIN) & (1u << 22)) << "the digital receiver is off";

  pinsel.write(PinConnect::PINSEL1, (3u << 12) | (1u << 14), 4);  // P0.23 code 01
  EXPECT_EQ(guest_errors("P0.23"), 1);
  pinsel.write(PinConnect::PINSEL1, (3u << 12) | (1u << 14), 4);
  EXPECT_EQ(guest_errors("P0.23"), 1) << "reported when chosen, not on every rewrite";
}

TEST_F(GpioTest, FastRegistersMaskAndByteLanes) {
  io(Gpio::IODIR, 0xFF);
  EXPECT_EQ(guest_errors(), 0);
  fio_write(Gpio::FIOSET, 0xFF);
  EXPECT_EQ(io(Gpio::IOSET), 0u) << "fast registers not selected: no effect";
  EXPECT_EQ(guest_errors("FIOSET written"), 1);

  gpio.select_fast(true);
  io(Gpio::IOSET, 0xFF);
  EXPECT_EQ(guest_errors(), 2) << "now the legacy set is the one refused";
  // A set mask bit shields its pin: 0xFF written through mask 0x0F changes bits 4 to 7, giving
  // 0xF0.
  fio_write(Gpio::FIOMASK, 0x0F);
  fio_write(Gpio::FIOSET, 0xFF);
  EXPECT_EQ(fio(Gpio::FIOSET), 0xF0u) << "masked bits are left alone";
  EXPECT_EQ(fio(Gpio::FIOPIN) & 0xFF, 0xF0u) << "and read 0";
  EXPECT_EQ(io(Gpio::IOPIN) & 0xFF, 0xF0u) << "the legacy view is unmasked";

  fio_write(Gpio::FIOMASK, 0);
  fio_write(Gpio::FIODIR + 1, 0xFF, 1);  // FIODIR1: P0.8-15 outputs
  EXPECT_EQ(fio(Gpio::FIODIR), 0xFFFFu);
  fio_write(Gpio::FIOSET + 1, 0x01, 1);  // FIOSET1 bit 0 = P0.8
  EXPECT_TRUE(nets.level(8));
  // The halfword replaces the low 16 latch bits: 0x01F0 becomes 0x0100, so P0.4 to P0.7 go low
  // while P0.8 stays high.
  fio_write(Gpio::FIOPIN, 0x0100, 2);  // FIOPINL: P0.0-15 = 0x0100
  EXPECT_EQ(fio(Gpio::FIOPIN, 2), 0x0100u);
  EXPECT_EQ(fio(Gpio::FIOSET) & 0xFFFF, 0x0100u);
  fio_write(Gpio::FIOCLR + 1, 0x01, 1);
  EXPECT_FALSE(nets.level(8));
}

TEST_F(GpioTest, ContentionWithAPartIsReported) {
  io(Gpio::IODIR, 1u << 13);
  io(Gpio::IOSET, 1u << 13);
  nets.drive(13, board, Drive::Low);
  EXPECT_EQ(count(sim::Log::Kind::Contention, "P0.13"), 1);
}

TEST_F(GpioTest, ResetReleasesEveryPin) {
  // Code 3 for P0.22 to P0.26, so the reset starts with pins that GPIO does not own.
  pinsel.write(PinConnect::PINSEL1, 0x003FF000, 4);
  io(Gpio::IODIR, 0xFFFFFFFF);
  // Giving the pins back first lets GPIO drive them again, as IODIR is still all ones; the GPIO
  // reset then has to release them.
  pinsel.reset();
  gpio.reset();
  EXPECT_EQ(pinsel.read(PinConnect::PINSEL1, 4), 0u);
  EXPECT_EQ(io(Gpio::IODIR), 0u);
  for (unsigned pin = 0; pin < 32; ++pin) EXPECT_FALSE(nets.driven(pin)) << pin;
}

}  // namespace
}  // namespace modeltest
