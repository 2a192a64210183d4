// The assembled chip: its memory map, the wiring between blocks, the board's
// bring-up through the registers, reset and teardown, and the promise of
// every register read marked side-effect-free.
#include "chip/chip.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "chip/adc.hpp"
#include "chip/gpio.hpp"
#include "chip/lpc2103_map.hpp"
#include "chip/pin_connect.hpp"
#include "chip/rtc.hpp"
#include "chip/scb.hpp"
#include "chip/timer.hpp"
#include "chip/uart.hpp"
#include "chip/unmodelled.hpp"
#include "chip/vic.hpp"
#include "model_fixture.hpp"
#include "parts/serial_tx.hpp"

namespace modeltest {
namespace {

class ChipTest : public ModelTest {
 protected:
  sim::ChipContext ctx{sched, clocks, nets, log};
  std::unique_ptr<sim::Chip> chip = std::make_unique<sim::Chip>(ctx);

  const sim::Chip::Mapping* mapping(std::uint32_t addr) const {
    for (const auto& m : chip->mappings())
      if (addr >= m.base && addr - m.base < m.size) return &m;
    return nullptr;
  }
  void w(std::uint32_t addr, std::uint32_t v) {
    const auto* m = mapping(addr);
    ASSERT_NE(m, nullptr) << std::hex << addr;
    m->device->write(addr - m->base, v, 4);
  }
  std::uint32_t r(std::uint32_t addr) {
    const auto* m = mapping(addr);
    EXPECT_NE(m, nullptr) << std::hex << addr;
    return m ? m->device->read(addr - m->base, 4) : 0;
  }
};

TEST_F(ChipTest, MapDecodesTheChipsBlocksAndNothingElse) {
  struct Block {
    std::uint32_t base;
    bool apb;
    const char* model;  // the model answering there, by its name
  };
  const Block blocks[] = {{0xE0000000, true, "WDT"},        {0xE0004000, true, "TIMER0"},
                          {0xE0008000, true, "TIMER1"},     {0xE000C000, true, "UART0"},
                          {0xE0010000, true, "UART1"},      {0xE001C000, true, "I2C0"},
                          {0xE0020000, true, "SPI0"},       {0xE0024000, true, "RTC"},
                          {0xE0028000, true, "GPIO"},       {0xE002C000, true, "pin connect"},
                          {0xE0034000, true, "ADC"},        {0xE005C000, true, "I2C1"},
                          {0xE0068000, true, "SSP"},        {0xE0070000, true, "TIMER2"},
                          {0xE0074000, true, "TIMER3"},     {0xE01FC000, true, "system control"},
                          {0x3FFFC000, false, "fast GPIO"}, {0xFFFFF000, false, "VIC"}};
  for (const auto& b : blocks) {
    const auto* m = mapping(b.base);
    ASSERT_NE(m, nullptr) << std::hex << b.base;
    EXPECT_EQ(m->base, b.base);
    EXPECT_EQ(m->apb, b.apb) << std::hex << b.base;
    ASSERT_NE(m->device, nullptr) << b.model;
    EXPECT_EQ(m->device->name(), b.model) << std::hex << b.base;
    if (b.apb) {
      EXPECT_EQ(m->size, 0x4000u);
    }
  }
  EXPECT_EQ(chip->mappings().size(), std::size(blocks));
  for (std::uint32_t unassigned : {0xE0014000u, 0xE0018000u, 0xE0030000u, 0xE0038000u, 0xE0078000u,
                                   0xE01F8000u, 0xE0200000u, 0xFFFFE000u})
    EXPECT_EQ(mapping(unassigned), nullptr) << std::hex << unassigned;
}

TEST_F(ChipTest, BoardBringUpThroughTheRegisters) {
  w(0xE01FC084, 0x22);  // PLLCFG
  w(0xE01FC080, 1);     // PLLCON
  w(0xE01FC08C, 0xAA);
  w(0xE01FC08C, 0x55);
  Picos polls = 0;
  while (!(r(0xE01FC088) & (1u << 10))) {  // PLLSTAT.PLOCK
    run_for(kPicosPerMicro);
    ++polls;
  }
  EXPECT_EQ(polls, 200u);
  w(0xE01FC080, 3);
  w(0xE01FC08C, 0xAA);
  w(0xE01FC08C, 0x55);
  w(0xE01FC100, 0);  // VPBDIV
  EXPECT_EQ(clocks.cclk_hz(), 60'000'000u);
  EXPECT_EQ(clocks.pclk_hz(), 15'000'000u);
  EXPECT_EQ(chip->mam().fetch_cycles, 7u);

  // Console at 19200 8N1 on P0.0/P0.1, receive interrupt in VIC slot 0.
  w(0xE002C000, 0x5);  // PINSEL0
  w(0xE000C00C, 0x80);
  w(0xE000C000, 49);
  w(0xE000C004, 0);
  w(0xE000C00C, 0x03);
  w(0xE000C008, 0x81);
  w(0xFFFFF010, 1u << 6);  // VICIntEnable
  w(0xFFFFF200, 0x26);     // VICVectCntl0
  w(0xFFFFF100, 0x1234);   // VICVectAddr0
  w(0xE000C004, 1);        // U0IER

  std::optional<std::pair<Picos, std::uint8_t>> sent;
  chip->console().set_tx_listener([&](std::uint8_t b) { sent = {sched.now(), b}; });
  nets.keep_history(0);
  const Picos t = sched.now();
  w(0xE000C000, 'A');
  run_for(chip->console().char_time());
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->first, t + 10 * 16 * 49 * kPicosPerSecond / 15'000'000);
  EXPECT_EQ(sent->second, 'A');
  EXPECT_EQ(nets.history(0).front().time, t) << "start bit on P0.0";

  sim::SerialTx terminal(sched, nets, 1, "terminal", [&] { return chip->console().line_format(); });
  terminal.send('x');  // on P0.1
  run_for(5 * chip->console().char_time());
  EXPECT_TRUE(chip->interrupts().irq_line()) << "character time-out on channel 6";
  EXPECT_EQ(r(0xFFFFF030), 0x1234u);
  EXPECT_EQ(r(0xE000C000), 'x');
  w(0xFFFFF030, 0);
  EXPECT_FALSE(chip->interrupts().irq_line());
  EXPECT_EQ(guest_errors(), 0);
}

TEST_F(ChipTest, ScsSelectsTheGpioRegisterSet) {
  w(0x3FFFC000, 1u << 13);  // FIODIR while legacy selected: ignored
  EXPECT_EQ(r(0xE0028008), 0u);
  w(0xE01FC1A0, 1);  // SCS.GPIO0M
  w(0x3FFFC000, 1u << 13);
  w(0x3FFFC018, 1u << 13);
  EXPECT_EQ(r(0xE0028008), 1u << 13) << "one direction register behind both views";
  EXPECT_TRUE(nets.driven(13));
}

TEST_F(ChipTest, ResetAndPowerControl) {
  w(0xE002C000, 0x5);
  w(0xE01FC100, 1);
  w(0xE01FC040, 1);
  w(0xE01FC0C0, 1);
  EXPECT_TRUE(chip->power().idle_requested());
  EXPECT_TRUE(chip->power().wake(true));
  EXPECT_FALSE(chip->power().idle_requested());
  EXPECT_EQ(chip->power().memmap(), 1u);
  EXPECT_EQ(clocks.pclk_hz(), 20'000'000u);
  chip->reset();
  EXPECT_EQ(chip->power().memmap(), 0u);
  EXPECT_EQ(clocks.pclk_hz(), 5'000'000u);
  EXPECT_EQ(r(0xE002C000), 0u);
  EXPECT_FALSE(nets.driven(0));
}

TEST_F(ChipTest, TeardownLeavesNothingBehind) {
  w(0xE0004004, 1);  // a timer counting
  w(0xE002C000, 0x5);
  w(0xE000C000, 'A');  // a byte on the wire
  w(0xE01FC080, 1);
  w(0xE01FC08C, 0xAA);
  w(0xE01FC08C, 0x55);  // a lock under way
  chip.reset();
  run_for(kPicosPerSecond);
  clocks.set(60'000'000, 15'000'000);
  EXPECT_FALSE(nets.driven(0));
}

// The chip with every modelled block busy: clocks from the PLL, timers
// counting with matches, interrupts and a FIQ, the RTC running with its
// interrupts, the ADC converting in burst mode, UART0 sending and holding
// received bytes with its time-out running, the VIC with vectors enabled and
// requests up. Two of these built alike are alike: the simulation is
// deterministic.
class BusyChip {
 public:
  using Peripheral = sim::Peripheral;
  // A register as the bus decodes it: its block's place in mappings() and
  // its offset.
  struct Register {
    std::size_t block;
    std::uint32_t offset;
  };
  // What a read without side effect must leave alone: every register the
  // firmware can read without side effect (nullopt where a read would have
  // one now), the interrupt lines, the pins, the next event and the events
  // scheduled so far.
  struct State {
    std::vector<std::optional<std::uint32_t>> registers;
    bool irq = false, fiq = false;
    std::vector<bool> pins;
    Picos next_event = 0;
    std::uint64_t scheduled = 0;
  };

  // `fast_traffic`: the ADC and UART0 busy too, so that the next event is
  // microseconds away; without, it is tens of microseconds away and the
  // slow counters move within the look-ahead.
  explicit BusyChip(bool fast_traffic) {
    log.set_verbose(true);
    log.set_sink([this](sim::Log::Kind, Picos, const std::string&) { ++messages; });
    bring_up();
    if (fast_traffic) start_fast_traffic();
  }

  const std::vector<sim::BusMapping>& blocks() const { return chip.mappings(); }
  Peripheral::ReadKind kind(const Register& r) const {
    return blocks()[r.block].device->read_kind(r.offset);
  }
  std::uint32_t read(const Register& r) { return blocks()[r.block].device->read(r.offset, 4); }

  // Every word offset of the modelled blocks whose read the block answers
  // without complaint (reserved and write-only offsets are reported).
  std::vector<Register> readable_registers() {
    std::vector<Register> found;
    for (std::size_t b = 0; b < blocks().size(); ++b) {
      if (dynamic_cast<sim::Unmodelled*>(blocks()[b].device)) continue;  // no state
      for (std::uint32_t off = 0; off < blocks()[b].size; off += 4) {
        const Register r{b, off};
        if (kind(r) == Peripheral::ReadKind::SideEffect) continue;
        const unsigned before = messages;
        read(r);
        if (messages == before) found.push_back(r);
      }
    }
    return found;
  }

  State state(const std::vector<Register>& registers) {
    State s;
    for (const Register& r : registers)
      s.registers.push_back(kind(r) == Peripheral::ReadKind::SideEffect
                                ? std::nullopt
                                : std::optional<std::uint32_t>(read(r)));
    s.irq = chip.interrupts().irq_line();
    s.fiq = chip.interrupts().fiq_line();
    for (unsigned pin = 0; pin < 32; ++pin) s.pins.push_back(nets.level(pin));
    s.next_event = sched.next_time();
    s.scheduled = sched.scheduled();
    return s;
  }

  // What differs between two states, one line each ("" if nothing).
  std::string differences(const State& a, const State& b,
                          const std::vector<Register>& registers) const {
    std::string text;
    for (std::size_t i = 0; i < registers.size(); ++i) {
      if (a.registers[i] == b.registers[i]) continue;
      const Register& r = registers[i];
      const auto shown = [](const std::optional<std::uint32_t>& v) {
        return v ? sim::hex(*v) : std::string("(a read has a side effect)");
      };
      text += std::string(blocks()[r.block].device->name()) + " offset " + sim::hex(r.offset) +
              ": " + shown(a.registers[i]) + " -> " + shown(b.registers[i]) + "\n";
    }
    if (a.irq != b.irq) text += "IRQ line\n";
    if (a.fiq != b.fiq) text += "FIQ line\n";
    for (unsigned pin = 0; pin < a.pins.size(); ++pin)
      if (a.pins[pin] != b.pins[pin]) text += "P0." + std::to_string(pin) + "\n";
    if (a.next_event != b.next_event)
      text += "next event " + std::to_string(a.next_event) + " -> " + std::to_string(b.next_event) +
              " ps\n";
    if (a.scheduled != b.scheduled)
      text += std::to_string(b.scheduled - a.scheduled) + " events scheduled\n";
    return text;
  }

  void run_to(Picos t) {
    for (Picos next = sched.next_time(); next <= t; next = sched.next_time()) {
      sched.advance_to(next);
      sched.run_due();
    }
    sched.advance_to(t);
    sched.run_due();
  }

  sim::Scheduler sched;
  sim::ClockTree clocks{20'000'000};  // the board's crystal
  sim::Log log{sched};
  sim::Nets nets{sched, log};
  sim::ChipContext ctx{sched, clocks, nets, log};
  sim::Chip chip{ctx};
  sim::SerialTx terminal{sched, nets, 1, "terminal",
                         [this] { return chip.console().line_format(); }};
  unsigned messages = 0;

 private:
  void w(std::uint32_t addr, std::uint32_t v) {
    for (const auto& m : blocks())
      if (addr - m.base < m.size) return m.device->write(addr - m.base, v, 4);
    ADD_FAILURE() << "nothing at " << std::hex << addr;
  }
  void pll_feed() {
    w(base("system control") + sim::SystemControl::PLLFEED, 0xAA);
    w(base("system control") + sim::SystemControl::PLLFEED, 0x55);
  }
  void timer(const char* name, std::uint32_t reg, std::uint32_t v) { w(base(name) + reg, v); }
  static constexpr std::uint32_t base(std::string_view name) {
    return sim::lpc2103::device(name).base;
  }

  void bring_up() {
    using sim::Timer;
    using sim::Uart;
    constexpr std::uint32_t scb = base("system control");
    w(scb + sim::SystemControl::PLLCFG, 0x22);
    w(scb + sim::SystemControl::PLLCON, sim::SystemControl::kPLLE);
    pll_feed();
    run_to(sched.now() + sim::SystemControl::kDefaultLockTime);
    w(scb + sim::SystemControl::PLLCON, sim::SystemControl::kPLLE | sim::SystemControl::kPLLC);
    pll_feed();
    w(scb + sim::SystemControl::APBDIV, 0);  // 60 MHz, PCLK 15 MHz

    w(base("GPIO") + sim::Gpio::IODIR, 1u << 13);
    w(base("GPIO") + sim::Gpio::IOSET, 1u << 13);

    // Timer0: microseconds, an interrupt and a reset every millisecond, a
    // toggling match output. Timer1: an interrupt pending (routed to FIQ),
    // counting on. Timer2: PWM. Timer3: stopped on a match.
    timer("TIMER0", Timer::PR, 14);
    timer("TIMER0", Timer::MR0, 999);
    timer("TIMER0", Timer::MR1, 300);
    timer("TIMER0", Timer::MCR, Timer::mcr_interrupt(0) | Timer::mcr_reset(0));
    timer("TIMER0", Timer::EMR, 3u << 6);  // MAT0.1 toggles
    timer("TIMER1", Timer::MR0, 100);
    timer("TIMER1", Timer::MCR, Timer::mcr_interrupt(0));
    timer("TIMER2", Timer::MR3, 4999);
    timer("TIMER2", Timer::MR0, 1200);
    timer("TIMER2", Timer::MCR, Timer::mcr_reset(3));
    timer("TIMER2", Timer::PWMCON, 1);
    timer("TIMER3", Timer::MR2, 50'000);
    timer("TIMER3", Timer::MCR, Timer::mcr_stop(2));
    for (const char* t : {"TIMER0", "TIMER1", "TIMER2", "TIMER3"})
      timer(t, Timer::TCR, Timer::kTcrEnable);

    // RTC on the 32 kHz oscillator, an interrupt every second and an alarm.
    w(base("RTC") + sim::Rtc::CIIR, 1);
    w(base("RTC") + sim::Rtc::AMR, 0xFE);  // compare seconds only
    w(base("RTC") + sim::Rtc::ALSEC, 1);
    w(base("RTC") + sim::Rtc::CCR, sim::Rtc::kCcrClkEn | sim::Rtc::kCcrClkSrc32k);

    // VIC: UART0 and Timer0 vectored, Timer1 on FIQ, the rest non-vectored.
    constexpr std::uint32_t vic = base("VIC");
    namespace ch = sim::lpc2103::vic_channel;
    w(vic + sim::Vic::VICVectAddr0, 0x1000);
    w(vic + sim::Vic::VICVectCntl0, sim::Vic::kCntlEnable | ch::kUart0);
    w(vic + sim::Vic::VICVectAddr0 + 4, 0x1100);
    w(vic + sim::Vic::VICVectCntl0 + 4, sim::Vic::kCntlEnable | ch::kTimer0);
    w(vic + sim::Vic::VICDefVectAddr, 0x2000);
    w(vic + sim::Vic::VICIntSelect, 1u << ch::kTimer1);
    w(vic + sim::Vic::VICIntEnable, (1u << ch::kUart0) | (1u << ch::kTimer0) | (1u << ch::kTimer1) |
                                        (1u << ch::kRtc) | (1u << ch::kAdc) | (1u << ch::kTimer2));

    // Console at 19200 8N1, FIFOs on, every interrupt enabled.
    const std::uint32_t u0 = base("UART0");
    w(base("pin connect") + sim::PinConnect::PINSEL0, 0x5);
    w(u0 + Uart::LCR, Uart::kLcrDlab | 0x03);
    w(u0 + Uart::DLL, 49);
    w(u0 + Uart::DLM, 0);
    w(u0 + Uart::LCR, 0x03);
    w(u0 + Uart::FCR, 0x81);  // FIFOs on, trigger at 8 bytes
    w(u0 + Uart::IER, Uart::kIerRda | Uart::kIerThre | Uart::kIerRls);

    run_to(sched.now() + 1'100 * kPicosPerMilli + 437 * kPicosPerMicro);  // between events
  }

  // The ADC in burst mode over two inputs, bytes out and in on UART0,
  // stopped mid-way.
  void start_fast_traffic() {
    using sim::Uart;
    const std::uint32_t u0 = base("UART0");
    w(base("ADC") + sim::Adc::AD0INTEN, 0x100);
    w(base("ADC") + sim::Adc::AD0CR, 0x3 | (3u << 8) | sim::Adc::kCrBurst | sim::Adc::kCrPdn);
    w(u0 + Uart::THR, 'A');
    w(u0 + Uart::THR, 'B');
    w(u0 + Uart::THR, 'C');
    terminal.send("xyz");
    run_to(sched.now() + 1'700 * kPicosPerMicro);
  }
};

void side_effect_free_reads_change_nothing(bool fast_traffic) {
  const std::vector<BusyChip::Register> registers = BusyChip(fast_traffic).readable_registers();
  ASSERT_GT(registers.size(), 100u);

  BusyChip busy(fast_traffic);
  BusyChip untouched(fast_traffic);
  const BusyChip::State before = busy.state(registers);
  ASSERT_EQ(busy.differences(before, busy.state(registers), registers), "")
      << "reading each register once changed the chip";
  EXPECT_TRUE(before.irq);
  EXPECT_TRUE(before.fiq);
  ASSERT_NE(before.next_event, sim::kNever);
  const Picos now = busy.sched.now();
  const Picos ahead = before.next_event - 1;
  // The chip is compared after each register's reads, and after each run of
  // reserved offsets (their reads complain, and may not change it either).
  std::set<std::pair<std::size_t, std::uint32_t>> is_register;
  for (const BusyChip::Register& r : registers) is_register.emplace(r.block, r.offset);
  for (std::size_t b = 0; b < busy.blocks().size(); ++b) {
    const sim::BusMapping& block = busy.blocks()[b];
    for (std::uint32_t off = 0; off < block.size; off += 4) {
      const BusyChip::Register r{b, off};
      const auto kind = busy.kind(r);
      if (kind == sim::Peripheral::ReadKind::SideEffect) continue;
      const std::uint32_t value = busy.read(r);
      busy.sched.set_now_for_lookahead(ahead);
      const std::uint32_t value_ahead = busy.read(r);
      busy.sched.set_now_for_lookahead(now);
      const std::string where = std::string(block.device->name()) + " offset " + sim::hex(off);
      if (kind == sim::Peripheral::ReadKind::Stable) {
        EXPECT_EQ(value_ahead, value) << where;
      }
      EXPECT_EQ(busy.read(r), value) << where << ": read again now";
      const bool run_ends = off + 4 >= block.size || is_register.count({b, off + 4}) != 0;
      if (is_register.count({b, off}) == 0 && !run_ends) continue;
      ASSERT_EQ(busy.differences(before, busy.state(registers), registers), "")
          << where << (is_register.count({b, off}) ? "" : " (or a reserved offset before it)")
          << ": the reads changed the chip";
    }
  }
  // Past the RTC's next second (it counts from 0 on the 32 kHz oscillator):
  // a read that upset its prescaler shows in when the second turns.
  for (const Picos later : {now + 3 * kPicosPerMilli, 2'050 * kPicosPerMilli}) {
    busy.run_to(later);
    untouched.run_to(later);
    EXPECT_EQ(busy.differences(untouched.state(registers), busy.state(registers), registers), "")
        << "the chip that was read runs on differently, at " << later << " ps";
  }
}

// The core's loop fast-forwarders read registers marked side-effect-free
// (Stable, TimeVarying) as often as they like, at the time now and at
// look-ahead instants before the next event. Every such register of every
// block of the chip, in motion, is read both ways: nothing may change, and a
// Stable one reads the same ahead. The same chip left unread must then run
// on exactly as this one does.
TEST(ChipReads, SideEffectFreeReadsChangeNothingNowOrAhead) {
  for (const bool fast_traffic : {false, true}) {
    SCOPED_TRACE(fast_traffic ? "with the ADC and UART0 busy" : "timers and RTC only");
    side_effect_free_reads_change_nothing(fast_traffic);
  }
}
}  // namespace
}  // namespace modeltest
