// UART0: bit timing on TXD0, sampling of RXD0 (start bit, mid-bit samples,
// framing, parity and break), the transmit and receive FIFOs, their
// interrupts (receive data, character time-out, THRE, line status) and
// overrun; a second instance built from its own configuration.
#include "chip/uart.hpp"

#include <string>
#include <utility>
#include <vector>

#include "chip/lpc2103_map.hpp"
#include "chip/pads.hpp"
#include "model_fixture.hpp"
#include "parts/serial_tx.hpp"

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
  Uart uart{sim::lpc2103::uart_config("UART0"), sched, clocks, irq, pads, log};
  sim::SerialTx peer{sched, nets, kRxd0, "peer", [this] { return uart.line_format(); }};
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

  // Sends `bytes` back to back on RXD0 in the UART's own format and runs to
  // the middle of the last stop bit: the instant the last one is received.
  void receive(const std::string& bytes) {
    const Picos start = peer.busy() ? peer.frame_start() + bits(10) : sched.now();
    peer.send(bytes);
    run_to(start + (bytes.size() - 1) * bits(10) + uart.line_format().after(19));
  }

  void w(std::uint32_t reg, std::uint32_t v) { uart.write(reg, v, 1); }
  std::uint32_t r(std::uint32_t reg) { return uart.read(reg, 1); }
  bool irq_level() const { return irq.levels[sim::lpc2103::vic_channel::kUart0]; }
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
  receive("0123456");
  EXPECT_EQ(iir_id(), U::kIirNone) << "7 bytes, trigger 8";
  receive("7");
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
  receive("a");
  run_for(bits(30));
  receive("b");
  const Picos t = sched.now();
  run_to(t + bits(40) - 1);
  EXPECT_EQ(iir_id(), U::kIirNone);
  run_to(t + bits(40));
  EXPECT_EQ(iir_id(), U::kIirCti);
}

TEST_F(UartTest, OverrunKeepsTheFifoAndLosesTheNewByte) {
  w(U::IER, U::kIerRda | U::kIerRls);
  receive("abcdefghijklmnopq");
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
  receive("a");
  receive("b");
  w(U::FCR, 0x81 | U::kFcrRxReset);
  EXPECT_EQ(r(U::LSR) & U::kLsrRdr, 0u);

  w(U::FCR, 0);  // FIFOs off: one byte of holding each way
  EXPECT_EQ(r(U::IIR) & U::kIirFifos, 0u);
  receive("x");
  receive("y");
  EXPECT_TRUE(r(U::LSR) & U::kLsrOe);
  EXPECT_EQ(r(U::RBR), 'x');
}

TEST_F(UartTest, BytesArriveOnlyThroughRxd0) {
  pads.set_function(kRxd0, sim::PinFunction::Gpio);
  receive("a");
  receive("b");
  EXPECT_EQ(r(U::LSR) & U::kLsrRdr, 0u);
  EXPECT_FALSE(uart.receiving());
  pads.set_function(kRxd0, sim::PinFunction::Rxd0);
  receive("c");
  EXPECT_EQ(r(U::RBR), 'c');
}

// The receive side, driven bit by bit: a test's own driver on RXD0.
class UartRxTest : public UartTest {
 protected:
  sim::Nets::DriverId wire = nets.add_driver("wire");

  // Holds RXD0 at each level for its number of bit times, then releases it.
  void drive_bits(const std::vector<std::pair<bool, double>>& levels) {
    for (auto [level, n] : levels) {
      nets.drive(kRxd0, wire, level ? sim::Drive::High : sim::Drive::Low);
      run_for(static_cast<Picos>(n * static_cast<double>(bits(1))));
    }
    nets.drive(kRxd0, wire, sim::Drive::Release);
  }
  // Start bit, the eight data bits of `byte`, then `stop` for one bit.
  void frame(std::uint8_t byte, bool stop) {
    std::vector<std::pair<bool, double>> levels{{false, 1}};
    for (int i = 0; i < 8; ++i) levels.emplace_back((byte >> i) & 1, 1);
    levels.emplace_back(stop, 1);
    drive_bits(levels);
  }
};

TEST_F(UartRxTest, EachBitIsSampledAtItsMiddle) {
  // A sender off the programmed rate by a few per cent still has every
  // sample inside its bit; by 6 % the stop bit's middle (9.5 bits in) lands
  // in the bit next to it.
  struct Case {
    int permille;
    bool clean;
  };
  const Case cases[] = {{0, true}, {-40, true}, {40, true}, {-60, false}, {60, false}};
  for (const auto& c : cases) {
    sim::SerialTx off(sched, nets, kRxd0, "off", [&] {
      sim::SerialFormat f = uart.line_format();
      f.half_bit_num *= static_cast<unsigned>(1000 + c.permille);
      f.half_bit_den *= 1000;
      return f;
    });
    off.send(0x55);
    run_for(bits(20));
    const std::uint32_t lsr = r(U::LSR);
    const bool clean = (lsr & U::kLsrRdr) && !(lsr & U::kLsrFe) && r(U::RBR) == 0x55;
    EXPECT_EQ(clean, c.clean) << c.permille << " per mille, LSR " << std::hex << lsr;
    w(U::FCR, 0x81 | U::kFcrRxReset);
  }
}

TEST_F(UartRxTest, AGlitchShorterThanHalfABitIsNoStartBit) {
  drive_bits({{false, 0.3}, {true, 2}});
  EXPECT_EQ(r(U::LSR) & U::kLsrRdr, 0u);
  frame('k', true);
  run_for(bits(1));
  EXPECT_EQ(r(U::RBR), 'k');
}

TEST_F(UartRxTest, LowStopBitIsAFramingErrorAndTheReceiverResynchronises) {
  w(U::IER, U::kIerRls);
  const Picos t = sched.now();
  frame('A', false);
  drive_bits({{true, 12}});
  // 'A' arrived at the stop bit's middle with FE; the low stop bit was then
  // taken for a start bit, so a second character (all ones) followed.
  EXPECT_EQ(r(U::IIR) & 0xF, U::kIirRls);
  EXPECT_TRUE(irq_level());
  const std::uint32_t lsr = r(U::LSR);
  EXPECT_EQ(lsr & (U::kLsrFe | U::kLsrBi | U::kLsrPe), U::kLsrFe);
  EXPECT_TRUE(lsr & U::kLsrRxfe);
  EXPECT_EQ(r(U::LSR) & U::kLsrFe, 0u) << "the LSR read cleared it";
  EXPECT_FALSE(irq_level());
  EXPECT_EQ(r(U::RBR), 'A');
  EXPECT_EQ(r(U::LSR) & (U::kLsrFe | U::kLsrRdr), U::kLsrRdr) << "the second one is clean";
  EXPECT_EQ(r(U::RBR), 0xFF);
  EXPECT_GT(sched.now(), t);
}

TEST_F(UartRxTest, BreakGivesOneZeroCharacterThenWaitsForTheLineToRise) {
  drive_bits({{false, 35}, {true, 1}});
  const std::uint32_t lsr = r(U::LSR);
  EXPECT_EQ(lsr & (U::kLsrRdr | U::kLsrFe | U::kLsrBi), U::kLsrRdr | U::kLsrFe | U::kLsrBi);
  EXPECT_EQ(r(U::RBR), 0u);
  EXPECT_EQ(r(U::LSR) & U::kLsrRdr, 0u) << "one character for the whole break";
  frame('B', true);
  run_for(bits(1));
  EXPECT_EQ(r(U::LSR) & (U::kLsrRdr | U::kLsrFe | U::kLsrBi), U::kLsrRdr);
  EXPECT_EQ(r(U::RBR), 'B');
}

TEST_F(UartRxTest, ParityErrorBelongsToItsCharacter) {
  w(U::LCR, 0x1A);  // 7 data bits, even parity
  sim::SerialTx odd(sched, nets, kRxd0, "odd", [&] {
    sim::SerialFormat f = uart.line_format();
    f.parity = sim::Parity::Odd;
    return f;
  });
  odd.send('C');
  run_for(bits(10));
  peer.send('D');  // with the right parity
  run_for(bits(12));
  EXPECT_EQ(r(U::LSR) & (U::kLsrPe | U::kLsrRxfe), U::kLsrPe | U::kLsrRxfe);
  EXPECT_EQ(r(U::RBR), 'C');
  EXPECT_EQ(r(U::LSR) & (U::kLsrPe | U::kLsrRdr | U::kLsrRxfe), U::kLsrRdr);
  EXPECT_EQ(r(U::RBR), 'D');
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
  Uart uart1{sim::lpc2103::uart_config("UART1"), sched, clocks, irq, pads, log};
  pads.set_function(kTxd1, sim::PinFunction::Txd1);
  pads.set_function(kRxd1, sim::PinFunction::Rxd1);
  EXPECT_EQ(uart1.name(), "UART1");
  uart1.write(U::LCR, 0x80, 1);
  uart1.write(U::DLL, 49, 1);
  uart1.write(U::LCR, 0x03, 1);
  uart1.write(U::IER, U::kIerThre, 1);
  EXPECT_TRUE(irq.levels[sim::lpc2103::vic_channel::kUart1]) << "THRE on UART1's channel";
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

// UART1's modem lines: DTR and RTS from MCR, active low on P0.13 and P0.10;
// CTS, DSR, DCD and RI read in MSR, each change flagged until MSR is read and
// raising the modem status interrupt while IER enables it.
TEST_F(UartTest, Uart1ModemLinesFollowMcrAndFlagInputChangesInMsr) {
  using F = sim::PinFunction;
  constexpr unsigned kRts1 = 10, kCts1 = 11, kDsr1 = 12, kDtr1 = 13, kDcd1 = 14, kRi1 = 15;
  Uart uart1{sim::lpc2103::uart_config("UART1"), sched, clocks, irq, pads, log};
  const std::pair<unsigned, F> pins[] = {{kRts1, F::Rts1}, {kCts1, F::Cts1}, {kDsr1, F::Dsr1},
                                         {kDtr1, F::Dtr1}, {kDcd1, F::Dcd1}, {kRi1, F::Ri1}};
  for (const auto& [pin, f] : pins) pads.set_function(pin, f);
  const auto msr = [&] { return uart1.read(U::MSR, 1); };
  const bool& irq1 = irq.levels[sim::lpc2103::vic_channel::kUart1];

  EXPECT_TRUE(nets.level(kDtr1));
  EXPECT_TRUE(nets.level(kRts1));
  uart1.write(U::MCR, U::kMcrDtr, 1);
  EXPECT_FALSE(nets.level(kDtr1)) << "DTR asserted: its pin low";
  EXPECT_TRUE(nets.level(kRts1));
  uart1.write(U::MCR, U::kMcrRts, 1);
  EXPECT_TRUE(nets.level(kDtr1));
  EXPECT_FALSE(nets.level(kRts1));
  EXPECT_EQ(uart1.read(U::MCR, 1), U::kMcrRts);

  EXPECT_EQ(msr(), 0u) << "inputs idle high: inactive, unchanged";
  uart1.write(U::IER, U::kIerMsi, 1);
  EXPECT_FALSE(irq1);
  const sim::Nets::DriverId modem = nets.add_driver("modem");
  struct Case {
    unsigned pin;
    sim::Drive drive;
    std::uint32_t msr;  // read once the pin has changed
  };
  const Case cases[] = {
      {kCts1, sim::Drive::Low, U::kMsrDeltaCts | U::kMsrCts},
      {kDsr1, sim::Drive::Low, U::kMsrDeltaDsr | U::kMsrDsr | U::kMsrCts},
      {kDcd1, sim::Drive::Low, U::kMsrDeltaDcd | U::kMsrDcd | U::kMsrDsr | U::kMsrCts},
      {kRi1, sim::Drive::Low, U::kMsrRi | U::kMsrDcd | U::kMsrDsr | U::kMsrCts},
      {kRi1, sim::Drive::High, U::kMsrTeri | U::kMsrDcd | U::kMsrDsr | U::kMsrCts},
      {kCts1, sim::Drive::High, U::kMsrDeltaCts | U::kMsrDcd | U::kMsrDsr},
  };
  for (const Case& c : cases) {
    nets.drive(c.pin, modem, c.drive);
    const bool flagged = (c.msr & 0xF) != 0;
    EXPECT_EQ(irq1, flagged) << "P0." << c.pin;
    if (flagged) {
      EXPECT_EQ(uart1.read(U::IIR, 1), U::kIirModem) << "P0." << c.pin;
    }
    EXPECT_EQ(msr(), c.msr) << "P0." << c.pin;
    EXPECT_EQ(msr(), c.msr & 0xF0) << "the read cleared the change bits";
    EXPECT_FALSE(irq1);
  }
  nets.drive(kCts1, modem, sim::Drive::Low);
  msr();
  pads.set_function(kCts1, F::Gpio);
  EXPECT_EQ(msr(), U::kMsrDeltaCts | U::kMsrDcd | U::kMsrDsr) << "CTS1 without its pin: inactive";

  uart1.write(U::MCR, U::kMcrLoopback, 1);
  EXPECT_EQ(count(sim::Log::Kind::Unimplemented, "UART1: MCR"), 1);
  uart.read(U::MSR, 1);
  EXPECT_EQ(guest_errors("UART0: read of reserved offset"), 1) << "UART0 has no modem lines";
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

// Two UARTs fed the same register accesses at the same instants, one with
// TXD0 watched from the start and one that nobody watches (a frame is then
// one event and its edges are worked out when the pin is read): the bytes,
// their times, every register read, the interrupt line and the pin's level
// wherever it is read must agree. A pseudo-random script mixes THR writes,
// LSR and IIR reads, the THRE interrupt switched on and off, break, PCLK
// changes, power-down and pin reads; the quiet board starts to watch
// half-way through.
class LoneUart {
 public:
  // The interrupt line's changes, with their times.
  struct IrqLog : sim::IrqSink {
    const sim::Scheduler& sched;
    std::vector<std::pair<Picos, bool>> changes;
    explicit IrqLog(const sim::Scheduler& s) : sched(s) {}
    void set_source(unsigned, bool level) override {
      if (changes.empty() || changes.back().second != level)
        changes.emplace_back(sched.now(), level);
    }
  };
  sim::Scheduler sched;
  sim::ClockTree clocks{20'000'000};
  sim::Log log{sched};
  sim::Nets nets{sched, log};
  IrqLog irq{sched};
  sim::Pads pads{nets, log};
  Uart uart{sim::lpc2103::uart_config("UART0"), sched, clocks, irq, pads, log};
  std::vector<std::pair<Picos, std::uint8_t>> sent;
  unsigned events = 0;

  LoneUart() {
    log.set_sink([](sim::Log::Kind, Picos, const std::string&) {});
    clocks.set(60'000'000, kPclk);
    pads.set_function(kTxd0, sim::PinFunction::Txd0);
    uart.set_tx_listener([this](std::uint8_t b) { sent.emplace_back(sched.now(), b); });
    for (auto [reg, v] :
         {std::pair{U::LCR, 0x80u}, {U::DLL, 49u}, {U::LCR, 0x03u}, {U::FCR, 0x81u}})
      uart.write(reg, v, 1);
  }
  void run_to(Picos t) {
    for (Picos next = sched.next_time(); next <= t; next = sched.next_time()) {
      sched.advance_to(next);
      events += sched.run_due();
    }
    sched.advance_to(t);
    events += sched.run_due();
  }
};

struct Script {
  unsigned steps;
  bool look;        // read the pin, switch the THRE interrupt, break, PCLK
  unsigned attach;  // the step at which the quiet board starts watching
};

// Runs the script on `b`; returns what each step read.
std::vector<std::uint32_t> run_script(LoneUart& b, const Script& s) {
  std::vector<std::uint32_t> seen;
  std::uint32_t state = 12345;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (unsigned step = 0; step < s.steps; ++step) {
    if (step == s.attach) b.nets.keep_history(kTxd0);
    b.run_to(b.sched.now() + bits(1) / 3 + next() % 1000 * kPicosPerMicro / 100);
    const unsigned op = next() % (s.look ? 10 : 4);
    std::uint32_t v = 0;
    switch (op) {
      case 0:
      case 1:
        if (b.uart.read(U::LSR, 1) & U::kLsrThre) b.uart.write(U::THR, next() & 0xFF, 1);
        break;
      case 2: v = b.uart.read(U::LSR, 1); break;
      case 3: v = b.uart.read(U::IIR, 1); break;
      case 4:
      case 5: v = b.nets.level(kTxd0); break;
      case 6: v = b.pads.levels(); break;
      case 7: b.uart.write(U::IER, next() % 2 ? U::kIerThre : 0, 1); break;
      case 8: b.uart.write(U::LCR, next() % 8 ? 0x03 : 0x03 | U::kLcrBreak, 1); break;
      case 9:
        if (next() % 8 == 0) b.clocks.set(60'000'000, next() % 2 ? kPclk : kPclk / 4);
        if (next() % 16 == 0) {  // power-down for a while: the frame on the wire holds
          const std::uint32_t pclk = b.clocks.pclk_hz();
          b.clocks.set(0, 0);
          b.run_to(b.sched.now() + bits(3));
          v = b.nets.level(kTxd0);
          b.clocks.set(60'000'000, pclk);
        }
        break;
    }
    seen.push_back(v);
  }
  b.run_to(b.sched.now() + bits(40));
  return seen;
}

TEST(UartLateFrames, NothingWatchingTxd0ChangesNothingTheChipOrABoardSees) {
  for (const Script s : {Script{3000, true, 1500}, Script{3000, false, 1500}}) {
    LoneUart watched, quiet;
    watched.nets.keep_history(kTxd0);
    EXPECT_EQ(run_script(watched, s), run_script(quiet, s)) << "look " << s.look;
    EXPECT_EQ(watched.sent, quiet.sent);
    EXPECT_GT(quiet.sent.size(), 50u);
    EXPECT_GT(quiet.irq.changes.size(), s.look ? 10u : 0u);
    EXPECT_EQ(watched.irq.changes, quiet.irq.changes);
    std::vector<sim::Edge> from_attach;
    for (const sim::Edge& e : watched.nets.history(kTxd0))
      if (e.time >= quiet.nets.history(kTxd0).front().time) from_attach.push_back(e);
    const auto& late = quiet.nets.history(kTxd0);
    ASSERT_EQ(from_attach.size(), late.size());
    for (std::size_t i = 0; i < late.size(); ++i) {
      EXPECT_EQ(from_attach[i].time, late[i].time) << i;
      EXPECT_EQ(from_attach[i].level, late[i].level) << i;
    }
  }
}

TEST(UartLateFrames, AFrameNobodyWatchesIsOneEvent) {
  LoneUart watched, quiet;
  watched.nets.keep_history(kTxd0);
  const Script s{1000, false, ~0u};
  run_script(watched, s);
  run_script(quiet, s);
  ASSERT_EQ(watched.sent, quiet.sent);
  EXPECT_EQ(quiet.events, quiet.sent.size()) << "the frame's end only";
  EXPECT_GT(watched.events, 4 * watched.sent.size()) << "edges and the THRE delay";
}

}  // namespace
}  // namespace modeltest
