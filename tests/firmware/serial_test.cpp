// Software serial on the wire: the frames SEROUT makes on a board pin (edge
// times in simulated microseconds), the bytes SERIN takes from a sender on
// the pin, its time-outs, and the console port at a re-programmed rate.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"
#include "wire.hpp"

namespace fwtest {
namespace {

constexpr std::uint32_t kList = kScratch;
constexpr std::uint32_t kIODIR = 0xE0028008;
constexpr std::uint32_t kUartBase = 0xE000C000, kUartEnd = 0xE000C040;
constexpr std::uint32_t kU0THR = 0xE000C000, kU0IER = 0xE000C004, kU0IIR = 0xE000C008,
                        kU0LCR = 0xE000C00C, kU0LSR = 0xE000C014;
constexpr std::uint32_t kConsole = 16;
constexpr std::uint8_t kUntouched = 0xEE;

std::uint32_t arg(int v) {
  return static_cast<std::uint32_t>(v);
}

class Serial : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    m.clear_console_output();
  }

  std::int32_t serbauds(unsigned i) { return signed_word(m.read32(sym("SERbauds") + 4 * i)); }

  bool is_output(unsigned pin) { return (m.read32(kIODIR) >> pin) & 1u; }

  // The statement's UART0 register accesses, in order.
  std::vector<sim::RegAccess> uart_accesses() {
    std::vector<sim::RegAccess> out;
    for (const auto& a : m.register_trace())
      if (a.addr >= kUartBase && a.addr < kUartEnd) out.push_back(a);
    return out;
  }

  // Runs SERIN with the list primed, returns the list and the time it took.
  std::vector<std::uint8_t> serin(int pin, int baud, int posTrue, int cnt, std::size_t look,
                                  double* took_us = nullptr) {
    m.write_block(kList, std::vector<std::uint8_t>(look, kUntouched));
    const Picos start = m.now();
    call("SERIN", {arg(pin), arg(baud), arg(posTrue), arg(cnt), kList});
    if (took_us) *took_us = micros(m.now() - start);
    return m.read_block(kList, look);
  }
};

// Checks the ten edges of a frame of 0x55 from e[from] on: the start edge
// follows the frame's reference reading of the microsecond clock, anywhere
// within that microsecond; each later edge lies on the whole-microsecond grid
// one bit time after the previous deadline, give or take the poll loop
// (a fifth of a microsecond).
void expect_frame_grid(const std::vector<sim::Edge>& e, std::size_t from, double bit_us) {
  const auto us = [&](std::size_t i, std::size_t j) {
    return static_cast<double>(e[from + j].time - e[from + i].time) / 1e6;
  };
  EXPECT_GT(us(0, 1), bit_us - 1.0);
  EXPECT_LT(us(0, 1), bit_us + 0.3);
  for (std::size_t k = 2; k < 10; ++k) {
    EXPECT_NEAR(us(1, k), bit_us * (k - 1), 0.3) << "edge " << k;
    EXPECT_NE(e[from + k].level, e[from + k - 1].level);
  }
}

TEST_F(Serial, OutFrameOf0x55At9600InBothLogics) {
  const unsigned pin = port_pin(m, 3);
  for (const int posTrue : {1, 0}) {
    SCOPED_TRACE(posTrue ? "true logic" : "inverted logic");
    m.write32(kIODIR, m.read32(kIODIR) & ~(1u << pin));
    m.nets().set_idle_level(pin, posTrue != 0);  // no edge from taking the pin over
    m.write8(kList, 0x55);
    const Trace t(m, pin);
    const Picos start = m.now();
    call("SEROUT", {3, 9600, arg(posTrue), 1, kList});
    // Start bit, then 1 0 1 0 1 0 1 0, then two stop bits: an edge every
    // 104 us, ten edges, the line back at idle for the last 208 us.
    ASSERT_EQ(t.edges().size(), 10u);
    EXPECT_EQ(t.edges().front().level, posTrue == 0) << "start bit";
    expect_frame_grid(t.edges(), 0, 104);
    EXPECT_NEAR(micros(m.now() - t.edges().front().time), 1144.0, 1.5) << "11 bit times";
    EXPECT_LT(micros(t.edges().front().time - start), 10.0);
    EXPECT_TRUE(is_output(pin));
    EXPECT_EQ(m.nets().level(pin), posTrue != 0) << "left at idle";
    EXPECT_EQ(serbauds(3), 9600);
  }
}

TEST_F(Serial, OutBitTimesAreWholeMicrosecondsAndHoldWhileConsoleKeysArrive) {
  // IRQ is masked for each frame: the console's receive interrupt runs only
  // between frames, never inside one. 0x55 has an edge at every bit.
  struct Case {
    int baud;
    double bit_us;
  };
  const Case cases[] = {{300, 3333}, {9600, 104}, {19200, 52},
                        {38400, 26}, {57600, 17}, {115200, 9}};
  const unsigned pin = port_pin(m, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE("baud " + std::to_string(c.baud));
    const int bytes = c.baud >= 9600 ? 12 : 1;
    m.write_block(kList, std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 0x55));
    call("SEROUT", {9, arg(c.baud), 1, 0, kList});  // pin at idle, nothing sent
    const Trace t(m, pin);
    m.console_input("keys typed meanwhile");
    call("SEROUT", {9, arg(c.baud), 1, arg(bytes), kList});
    const auto& e = t.edges();
    ASSERT_EQ(e.size(), 10u * bytes);
    for (std::size_t f = 0; f < e.size(); f += 10) {
      SCOPED_TRACE("frame " + std::to_string(f / 10));
      expect_frame_grid(e, f, c.bit_us);
    }
    call("WAIT", {30});
    while (signed_word(call("uart0Getch")) >= 0) {
    }
  }
}

TEST_F(Serial, OutWithCountZeroLeavesABoardPinAsItWas) {
  const unsigned pin = port_pin(m, 5);
  const auto dir = m.read32(kIODIR);
  const Trace t(m, pin);
  call("SEROUT", {5, 9600, 1, 0, kList});
  EXPECT_TRUE(t.edges().empty());
  EXPECT_EQ(m.read32(kIODIR), dir);
  EXPECT_EQ(serbauds(5), 9600);
}

TEST_F(Serial, ConsoleAtItsOwnRateIsNotReprogrammed) {
  m.write_block(kList, {'o', 'k'});
  m.trace_registers(true);
  call("SEROUT", {kConsole, 19200, 1, 2, kList});
  m.trace_registers(false);
  for (const auto& a : uart_accesses()) {
    if (a.write) {
      EXPECT_EQ(a.addr, kU0THR) << "only the bytes are written";
    }
  }
  ASSERT_TRUE(m.run_until_output("ok", 5 * kPicosPerMilli));
}

TEST_F(Serial, ConsoleRateChangeTo9600StaysForLaterText) {
  m.write_block(kList, {'A'});
  m.trace_registers(true);
  call("SEROUT", {kConsole, 9600, 1, 1, kList});
  m.trace_registers(false);
  const auto t = uart_accesses();
  // U0IER off, WAIT(1), the three discarding reads, the divisor 98, 8N1,
  // the receive interrupt on, then the byte.
  struct Want {
    std::uint32_t addr;
    bool write;
    std::uint32_t value;
  };
  const Want want[] = {{kU0IER, true, 0},     {kU0IIR, false, 0},   {kUartBase, false, 0},
                       {kU0LSR, false, 0},    {kU0LCR, true, 0x80}, {kU0IER, true, 0},
                       {kUartBase, true, 98}, {kU0LCR, true, 3},    {kU0IER, true, 1}};
  ASSERT_GE(t.size(), std::size(want) + 1);
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(t[i].addr, want[i].addr) << "access " << i;
    EXPECT_EQ(t[i].write, want[i].write) << "access " << i;
    if (want[i].write) {
      EXPECT_EQ(t[i].value & 0xFF, want[i].value) << "access " << i;
    }
  }
  EXPECT_GE(micros(t[1].time - t[0].time), 999.0) << "WAIT(1) before the reads";
  EXPECT_EQ(serbauds(kConsole), 9600);

  // Later console text goes out at 9600: 10 bits x 16 x 98 / 15 MHz apart.
  ASSERT_TRUE(m.run_until_output("A", 5 * kPicosPerMilli));
  m.clear_console_output();
  call("uart0Puts", {put_string("later", 0x100)});
  ASSERT_TRUE(m.run_until_output("later", 10 * kPicosPerMilli));
  const auto& out = m.console_output();
  for (std::size_t i = 1; i < out.size(); ++i)
    EXPECT_NEAR(micros(out[i].time - out[i - 1].time), 1045.33, 0.5);

  // Keys typed now arrive at the new rate and reach the ring intact.
  m.console_input("hi");
  call("WAIT", {10});
  EXPECT_EQ(serin(kConsole, 9600, 1, 3, 3), (std::vector<std::uint8_t>{'h', 'i', 255}));
}

TEST_F(Serial, InOnTheConsoleWithAnEmptyRingReturnsTheMarkAtOnce) {
  double took = 0;
  EXPECT_EQ(serin(kConsole, 19200, 1, 5, 2, &took), (std::vector<std::uint8_t>{255, kUntouched}));
  EXPECT_LT(took, 50.0);
}

TEST_F(Serial, InTakesFramesFromASenderInBothLogics) {
  struct Case {
    int board_pin, baud, posTrue;
  };
  const Case cases[] = {{3, 9600, 1},   {3, 9600, 0},   {0, 300, 1},   {15, 300, 0},
                        {7, 115200, 1}, {8, 115200, 0}, {12, 38400, 1}};
  const std::vector<std::uint8_t> text = {'G', 0x00, 0xFF, 0x81, 0x7E};
  for (const auto& c : cases) {
    SCOPED_TRACE("pin " + std::to_string(c.board_pin) + " baud " + std::to_string(c.baud) +
                 (c.posTrue ? " true" : " inverted"));
    const unsigned pin = port_pin(m, c.board_pin);
    FrameSender peer(m, pin, c.posTrue != 0);
    peer.send(m.now() + 2 * kPicosPerMilli, c.baud, text);
    EXPECT_EQ(serin(c.board_pin, c.baud, c.posTrue, 5, 6),
              (std::vector<std::uint8_t>{'G', 0x00, 0xFF, 0x81, 0x7E, kUntouched}));
    EXPECT_FALSE(is_output(pin));
  }
}

TEST_F(Serial, InTimeOutsOnAnIdleLineAndOnALineHeldAtTheStartLevel) {
  const unsigned pin = port_pin(m, 3);
  FrameSender peer(m, pin, true);
  double took = 0;
  EXPECT_EQ(serin(3, 9600, 1, 5, 2, &took), (std::vector<std::uint8_t>{255, kUntouched}));
  EXPECT_GT(took, 500000.0);
  EXPECT_LT(took, 500050.0);

  // Two bytes, then silence: the list holds them and the mark.
  const Picos end = peer.send(m.now() + kPicosPerMilli, 9600, {0x31, 0x32});
  EXPECT_EQ(serin(3, 9600, 1, 5, 5, &took),
            (std::vector<std::uint8_t>{0x31, 0x32, 255, kUntouched, kUntouched}));
  EXPECT_GT(micros(m.now() - end), 500000.0 - 2 * 104);

  // A line stuck at the start level (a break): 62,500 us.
  peer.hold(m.now(), false);
  call("WAIT", {1});
  EXPECT_EQ(serin(3, 9600, 1, 1, 2, &took), (std::vector<std::uint8_t>{255, kUntouched}));
  EXPECT_GT(took, 62500.0);
  EXPECT_LT(took, 62550.0);

  // SERINtimeout is read once per byte: a shorter one takes effect.
  peer.hold(m.now(), true);
  m.write32(sym("SERINtimeout"), 8000);
  EXPECT_EQ(serin(3, 9600, 1, 1, 1, &took), (std::vector<std::uint8_t>{255}));
  EXPECT_GT(took, 8000.0);
  EXPECT_LT(took, 8050.0);
}

// The limits are compared unsigned: a negative time-out is a long one.
// -2 is 2^32 - 2 us (71.6 minutes) of waiting for a start bit; -1 never
// ends, as the clock's difference never exceeds 2^32 - 1. Rather than run
// 71.6 simulated minutes, the microsecond clock (T0TC) is moved on 1 ms into
// the wait to 2,000 us before the limit.
TEST_F(Serial, InANegativeTimeOutIsALongOne) {
  constexpr std::uint32_t kT0TC = 0xE0004008;
  const unsigned pin = port_pin(m, 3);
  FrameSender peer(m, pin, true);
  peer.hold(m.now(), true);
  const auto serin_with = [&](std::int32_t timeout, Picos limit) {
    m.write32(sym("SERINtimeout"), static_cast<std::uint32_t>(timeout));
    m.write_block(kList, {kUntouched});
    const Picos start = m.now();
    m.scheduler().schedule(start + kPicosPerMilli, [this] {
      m.write32(kT0TC, m.read32(kT0TC) + (0xFFFFFFFEu - 1000 - 2000));
    });
    const auto done = m.call("SERIN", {3, 9600, 1, 1, kList}, limit);
    return done ? std::optional<double>(micros(m.now() - start)) : std::nullopt;
  };
  const auto took = serin_with(-2, 100 * kPicosPerMilli);
  ASSERT_TRUE(took.has_value()) << "-2 waits until the clock has moved on 2^32 - 2 us";
  EXPECT_NEAR(*took, 3000.0, 20.0);
  EXPECT_EQ(m.read8(kList), 255);
  EXPECT_FALSE(serin_with(-1, 100 * kPicosPerMilli).has_value()) << "-1 waits past the wrap";
}

TEST_F(Serial, InWithCountZeroStillTakesOneByte) {
  const unsigned pin = port_pin(m, 3);
  FrameSender peer(m, pin, true);
  peer.send(m.now() + kPicosPerMilli, 9600, {0x41, 0x42});
  EXPECT_EQ(serin(3, 9600, 1, 0, 2), (std::vector<std::uint8_t>{0x41, kUntouched}));
}

TEST_F(Serial, PinsWithoutARateEntryAndRatesBelowOneAreRefused) {
  // Neither statement touches a pin, SERbauds or the console; SERIN stores
  // only the mark.
  struct Case {
    int pin, baud;
  };
  const Case cases[] = {{17, 9600}, {23, 9600}, {-1, 9600}, {24, 9600},
                        {3, 0},     {3, -9600}, {16, 0},    {16, -1}};
  const unsigned watched[] = {port_pin(m, 3), port_pin(m, 17), port_pin(m, 23), 0, 1};
  for (const auto& c : cases) {
    SCOPED_TRACE("pin " + std::to_string(c.pin) + " baud " + std::to_string(c.baud));
    std::vector<Trace> traces;
    for (const unsigned p : watched) traces.emplace_back(m, p);
    const auto dir = m.read32(kIODIR);
    m.write_block(kList, {'x', 'y'});
    m.trace_registers(true);
    call("SEROUT", {arg(c.pin), arg(c.baud), 1, 2, kList});
    double took = 0;
    EXPECT_EQ(serin(c.pin, c.baud, 1, 3, 2, &took), (std::vector<std::uint8_t>{255, kUntouched}));
    m.trace_registers(false);
    EXPECT_LT(took, 50.0);
    EXPECT_TRUE(uart_accesses().empty());
    m.clear_register_trace();
    for (const auto& t : traces) EXPECT_TRUE(t.edges().empty());
    EXPECT_EQ(m.read32(kIODIR), dir);
    EXPECT_EQ(serbauds(3), 0);
    EXPECT_EQ(serbauds(kConsole), 19200);
  }
}

}  // namespace
}  // namespace fwtest
