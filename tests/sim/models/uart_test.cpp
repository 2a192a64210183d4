// UART0: bit timing on TXD0, the transmit and receive FIFOs, their
// interrupts (receive data, character time-out, THRE, line status) and
// overrun; a second instance built from its own configuration.
#include "chip/uart.hpp"

#include <string>
#include <utility>
#include <vector>

#include "chip/pads.hpp"
#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::Uart;
using U = Uart;

constexpr std::uint64_t kPclk = 15'000'000;
constexpr unsigned kTxd0 = 0, kRxd0 = 1;

// One bit at divisor 49 and 15 MHz: 16 x 49 PCLKs = 52.27 us (19132.65 baud).
constexpr Picos bits(std::uint64_t n) {
  return n * 16 * 49 * kPicosPerSecond / kPclk;
}

class UartTest : public ModelTest {
 protected:
  IrqRecorder irq;
  sim::Pads pads{nets, log};
  Uart uart{Uart::kUart0, sched, clocks, irq, pads, log};
  std::vector<std::pair<Picos, std::uint8_t>> sent;

  UartTest() {
    clocks.set(60'000'000, kPclk);
    pads.set_function(kTxd0, sim::PinFunction::Txd0);
    pads.set_function(kRxd0, sim::PinFunction::Rxd0);
    uart.set_tx_listener([this](std::uint8_t b) { sent.emplace_back(sched.now(), b); });
    // The console's set-up: 19200 8N1, FIFOs on, trigger level 8.
    w(U::LCR, 0x80);
    w(U::DLL, 49);
    w(U::DLM, 0);
    w(U::LCR, 0x03);
    w(U::FCR, 0x81);
  }

  void w(std::uint32_t reg, std::uint32_t v) { uart.write(reg, v, 1); }
  std::uint32_t r(std::uint32_t reg) { return uart.read(reg, 1); }
  bool irq_level() const { return irq.levels[sim::vic_channel::kUart0]; }
  unsigned iir_id() { return r(U::IIR) & 0xF; }
};

TEST_F(UartTest, TransmitDrivesTxd0BitByBitAtTheDivisorRate) {
  // (bit index, level) of every edge: start, data LSB first, stop.
  struct Case {
    std::uint8_t byte;
    std::vector<std::pair<unsigned, bool>> edges;
  };
  const Case cases[] = {
      {0x55, {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}, {7, 1}, {8, 0}, {9, 1}}},
      {0x0F, {{0, 0}, {1, 1}, {5, 0}, {9, 1}}},
      {0xFF, {{0, 0}, {1, 1}}},
      {0x00, {{0, 0}, {9, 1}}},
  };
  nets.keep_history(kTxd0);
  for (const auto& c : cases) {
    nets.clear_history(kTxd0);
    sent.clear();
    const Picos start = sched.now();
    w(U::THR, c.byte);
    run_for(bits(12));
    const auto& h = nets.history(kTxd0);
    ASSERT_EQ(h.size(), c.edges.size()) << std::hex << int{c.byte};
    for (std::size_t i = 0; i < h.size(); ++i) {
      EXPECT_EQ(h[i].time, start + bits(c.edges[i].first))
          << std::hex << int{c.byte} << " edge " << i;
      EXPECT_EQ(h[i].level, c.edges[i].second);
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, start + bits(10)) << "delivered at the end of the stop bit";
    EXPECT_EQ(sent[0].second, c.byte);
  }
  EXPECT_EQ(uart.char_time(), bits(10));
}

TEST_F(UartTest, BackToBackBytesAndTheLineStatus) {
  EXPECT_EQ(r(U::LSR), U::kLsrThre | U::kLsrTemt);
  w(U::THR, 'a');
  EXPECT_EQ(r(U::LSR), U::kLsrThre) << "moved to the shift register at once";
  w(U::THR, 'b');
  EXPECT_EQ(r(U::LSR), 0u);
  run_to(bits(10));
  EXPECT_EQ(r(U::LSR), U::kLsrThre) << "'b' starts when 'a' ends";
  run_to(bits(20));
  EXPECT_EQ(r(U::LSR), U::kLsrThre | U::kLsrTemt);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], std::make_pair(bits(20), std::uint8_t{'b'}));
}

TEST_F(UartTest, APclkChangeInMidFrameRetimesTheRestOfIt) {
  // 0x55 changes level at every bit. Half-way through bit 4 PCLK drops to a
  // third (the PLL switched off): each later edge is three times as far,
  // from that instant on, and the next byte runs at the new rate throughout.
  constexpr std::uint64_t kSlow = kPclk / 3;
  constexpr std::uint64_t kTicksPerBit = 16 * 49;
  const auto slow = [](std::uint64_t ticks) { return ticks * kPicosPerSecond / kSlow; };
  nets.keep_history(kTxd0);
  w(U::THR, 0x55);
  w(U::THR, 0x00);
  const Picos change = ticks(kTicksPerBit * 9 / 2, kPclk);
  run_to(change);
  clocks.set(20'000'000, kSlow);
  run_for(slow(kTicksPerBit * 21));

  const auto& h = nets.history(kTxd0);
  ASSERT_EQ(h.size(), 12u);
  for (unsigned bit = 0; bit < 10; ++bit) {
    const Picos want = bit <= 4 ? bits(bit) : change + slow(kTicksPerBit * bit - 3528);
    EXPECT_EQ(h[bit].time, want) << "edge at bit " << bit;
    EXPECT_EQ(h[bit].level, bit % 2 == 1);
  }
  const Picos second = change + slow(kTicksPerBit * 10 - 3528);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, second) << "the first stop bit ends at the slow rate";
  EXPECT_EQ(h[10].time, second) << "the second start bit follows at once";
  EXPECT_EQ(h[11].time, second + slow(kTicksPerBit * 9));
  EXPECT_EQ(sent[1].first, second + slow(kTicksPerBit * 10));
}

TEST_F(UartTest, WithoutPinSelectionTheByteIsSentButTxd0StaysIdle) {
  pads.set_function(kTxd0, sim::PinFunction::Gpio);
  nets.keep_history(kTxd0);
  w(U::THR, 0x00);
  run_for(bits(11));
  EXPECT_TRUE(nets.history(kTxd0).empty());
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(UartTest, TransmitEnableAndBreak) {
  w(U::TER, 0);
  w(U::THR, 'x');
  run_for(bits(20));
  EXPECT_TRUE(sent.empty()) << "TXEN off: the byte waits";
  EXPECT_FALSE(r(U::LSR) & U::kLsrThre);
  w(U::TER, U::kTerTxen);
  run_for(bits(10));
  EXPECT_EQ(sent.size(), 1u);

  w(U::LCR, 0x03 | U::kLcrBreak);
  EXPECT_FALSE(nets.level(kTxd0));
  w(U::LCR, 0x03);
  EXPECT_TRUE(nets.level(kTxd0));
}

TEST_F(UartTest, ThreInterruptWaitsAfterASingleByteButNotAfterAFullFifo) {
  w(U::IER, U::kIerThre);
  EXPECT_EQ(iir_id(), U::kIirThre) << "enabling it with THR empty raises it";
  EXPECT_EQ(iir_id(), U::kIirNone) << "the IIR read that reported it cleared it";

  // One byte: THRE is 1 at once, its interrupt one character minus the stop
  // bit later.
  const Picos t = sched.now();
  w(U::THR, 'a');
  run_to(t + bits(9) - 1);
  EXPECT_FALSE(irq_level());
  run_to(t + bits(9));
  EXPECT_TRUE(irq_level());
  w(U::THR, 'b');
  EXPECT_FALSE(irq_level()) << "a THR write clears it";

  // Three bytes while 'b' is on the wire, so the FIFO held two: the
  // interrupt comes the moment the FIFO empties.
  run_to(t + bits(20));
  const Picos u = sched.now();
  w(U::THR, '1');
  w(U::THR, '2');
  w(U::THR, '3');
  run_to(u + bits(20) - 1);
  EXPECT_FALSE(irq_level());
  run_to(u + bits(20));
  EXPECT_TRUE(irq_level());
}

TEST_F(UartTest, ReceiveTriggerLevelAndCharacterTimeOut) {
  w(U::IER, U::kIerRda);
  for (int i = 0; i < 7; ++i) uart.receive(static_cast<std::uint8_t>('0' + i));
  EXPECT_EQ(iir_id(), U::kIirNone) << "7 bytes, trigger 8";
  uart.receive('7');
  EXPECT_EQ(iir_id(), U::kIirRda);
  EXPECT_TRUE(irq_level());
  EXPECT_EQ(r(U::RBR), '0');
  EXPECT_EQ(iir_id(), U::kIirNone) << "below the trigger again";

  // Seven left: the time-out fires 4 character times after the last read.
  const Picos t = sched.now();
  run_to(t + bits(40) - 1);
  EXPECT_FALSE(irq_level());
  run_to(t + bits(40));
  EXPECT_EQ(iir_id(), U::kIirCti);
  EXPECT_TRUE(irq_level());
  std::string got;
  while (r(U::LSR) & U::kLsrRdr) got += static_cast<char>(r(U::RBR));
  EXPECT_EQ(got, "1234567");
  EXPECT_FALSE(irq_level());
  run_for(bits(100));
  EXPECT_FALSE(irq_level()) << "no time-out with the FIFO empty";
}

TEST_F(UartTest, EachArrivalRestartsTheTimeOut) {
  w(U::IER, U::kIerRda);
  uart.receive('a');
  run_for(bits(30));
  uart.receive('b');
  const Picos t = sched.now();
  run_to(t + bits(40) - 1);
  EXPECT_EQ(iir_id(), U::kIirNone);
  run_to(t + bits(40));
  EXPECT_EQ(iir_id(), U::kIirCti);
}

TEST_F(UartTest, OverrunKeepsTheFifoAndLosesTheNewByte) {
  w(U::IER, U::kIerRda | U::kIerRls);
  for (int i = 0; i < 17; ++i) uart.receive(static_cast<std::uint8_t>('a' + i));
  EXPECT_EQ(iir_id(), U::kIirRls) << "line status outranks receive data";
  EXPECT_EQ(uart.read_kind(U::LSR), sim::Peripheral::ReadKind::SideEffect);
  EXPECT_EQ(r(U::LSR) & (U::kLsrOe | U::kLsrRdr), U::kLsrOe | U::kLsrRdr);
  EXPECT_EQ(r(U::LSR) & U::kLsrOe, 0u) << "the LSR read cleared OE";
  EXPECT_EQ(uart.read_kind(U::LSR), sim::Peripheral::ReadKind::Stable);
  EXPECT_EQ(iir_id(), U::kIirRda);
  std::string got;
  while (r(U::LSR) & U::kLsrRdr) got += static_cast<char>(r(U::RBR));
  EXPECT_EQ(got, "abcdefghijklmnop") << "the 17th byte is the one lost";
}

TEST_F(UartTest, FifoResetAndFifosOff) {
  uart.receive('a');
  uart.receive('b');
  w(U::FCR, 0x81 | U::kFcrRxReset);
  EXPECT_EQ(r(U::LSR) & U::kLsrRdr, 0u);

  w(U::FCR, 0);  // FIFOs off: one byte of holding each way
  EXPECT_EQ(r(U::IIR) & U::kIirFifos, 0u);
  uart.receive('x');
  uart.receive('y');
  EXPECT_TRUE(r(U::LSR) & U::kLsrOe);
  EXPECT_EQ(r(U::RBR), 'x');
}

TEST_F(UartTest, BytesArriveOnlyThroughRxd0) {
  pads.set_function(kRxd0, sim::PinFunction::Gpio);
  uart.receive('a');
  uart.receive('b');
  EXPECT_EQ(r(U::LSR) & U::kLsrRdr, 0u);
  EXPECT_EQ(count(sim::Log::Kind::Info, "RXD0"), 1) << "said once";
}

TEST_F(UartTest, FrameLengthFollowsTheLineControl) {
  struct Case {
    std::uint32_t lcr;
    std::uint64_t half_bits;
  };
  const Case cases[] = {
      {0x03, 20},  // 8N1
      {0x1E, 22},  // 7 data, even parity, 2 stop
      {0x04, 15},  // 5 data, 1.5 stop
      {0x0F, 24},  // 8 data, odd parity, 2 stop
  };
  for (const auto& c : cases) {
    w(U::LCR, c.lcr);
    EXPECT_EQ(uart.char_time(), c.half_bits * 8 * 49 * kPicosPerSecond / kPclk)
        << std::hex << c.lcr;
  }
  // 7E1 'C' (0x43: three ones, so the even parity bit is 1) on the wire.
  w(U::LCR, 0x1A);
  nets.keep_history(kTxd0);
  const Picos t = sched.now();
  w(U::THR, 0x43);
  run_for(bits(10));
  std::vector<std::pair<Picos, bool>> edges;
  for (const auto& e : nets.history(kTxd0)) edges.emplace_back(e.time - t, e.level);
  // Start, data 1100001 (LSB first), parity 1, stop 1.
  const std::vector<std::pair<Picos, bool>> want = {
      {bits(0), false}, {bits(1), true}, {bits(3), false}, {bits(7), true}};
  EXPECT_EQ(edges, want);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, t + bits(10));
}

TEST_F(UartTest, FractionalDividerAndItsRules) {
  w(U::FDR, 0x21);  // MULVAL 2, DIVADDVAL 1: x 1.5
  EXPECT_EQ(uart.char_time(), 10 * 16 * 49 * 3 * kPicosPerSecond / (2 * kPclk));
  EXPECT_EQ(guest_errors(), 0);
  w(U::FDR, 0x13);  // DIVADDVAL >= MULVAL
  EXPECT_EQ(guest_errors("FDR"), 1);
  EXPECT_EQ(uart.char_time(), bits(10)) << "an invalid fraction is ignored";
}

TEST_F(UartTest, DivisorLatchAndRegisterChecks) {
  w(U::LCR, 0x83);
  EXPECT_EQ(r(U::DLL), 49u);
  EXPECT_EQ(r(U::DLM), 0u);
  EXPECT_EQ(uart.read_kind(U::RBR), sim::Peripheral::ReadKind::Stable) << "DLL, not RBR";
  w(U::DLL, 0);
  w(U::LCR, 0x03);
  EXPECT_EQ(guest_errors("divisor 0"), 1);
  EXPECT_EQ(uart.read_kind(U::RBR), sim::Peripheral::ReadKind::SideEffect);
  EXPECT_EQ(uart.read_kind(U::IIR), sim::Peripheral::ReadKind::SideEffect);
  w(U::LSR, 0);
  r(0x10);
  EXPECT_EQ(guest_errors(), 3);
}

// A second UART is one more configuration: its own pins, VIC channel and name.
TEST_F(UartTest, ASecondInstanceUsesItsOwnPinsChannelAndName) {
  constexpr unsigned kTxd1 = 8, kRxd1 = 9;
  const Uart::Config uart1_config{"UART1", 0xE0010000, sim::vic_channel::kUart1,
                                  sim::PinFunction::Txd1, sim::PinFunction::Rxd1};
  Uart uart1{uart1_config, sched, clocks, irq, pads, log};
  pads.set_function(kTxd1, sim::PinFunction::Txd1);
  pads.set_function(kRxd1, sim::PinFunction::Rxd1);
  EXPECT_EQ(uart1.name(), "UART1");
  uart1.write(U::LCR, 0x80, 1);
  uart1.write(U::DLL, 49, 1);
  uart1.write(U::LCR, 0x03, 1);
  uart1.write(U::IER, U::kIerThre, 1);
  EXPECT_TRUE(irq.levels[sim::vic_channel::kUart1]) << "THRE on UART1's channel";
  EXPECT_FALSE(irq_level()) << "not on UART0's";
  nets.keep_history(kTxd1);
  nets.keep_history(kTxd0);
  uart1.write(U::THR, 0x00, 1);
  run_for(bits(12));
  EXPECT_EQ(nets.history(kTxd1).size(), 2u) << "start bit and stop bit on P0.8";
  EXPECT_TRUE(nets.history(kTxd0).empty()) << "UART0's pin stays idle";
  uart1.read(0x40, 1);
  EXPECT_EQ(guest_errors("UART1: read of reserved offset"), 1);
}

TEST_F(UartTest, ResetValues) {
  uart.reset();
  EXPECT_EQ(r(U::IIR), 0x01u);
  EXPECT_EQ(r(U::LSR), 0x60u);
  EXPECT_EQ(r(U::FDR), 0x10u);
  EXPECT_EQ(r(U::TER), 0x80u);
  w(U::LCR, 0x80);
  EXPECT_EQ(r(U::DLL), 1u);
}

}  // namespace
}  // namespace modeltest
