// SLEEP on the RTC alarm and count_the_days, on the booted image: the RTC
// counts simulated time from a date each test sets, so every time below is
// exact.
#include <chrono>
#include <cstdint>
#include <string>

#include "chip/rtc_calendar.hpp"
#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

namespace rtc = sim::rtc;

constexpr std::uint32_t kRtc = 0xE0024000;
constexpr std::uint32_t kSEC = kRtc + 0x20, kDOM = kRtc + 0x2C, kDOW = kRtc + 0x30,
                        kDOY = kRtc + 0x34, kMONTH = kRtc + 0x38, kYEAR = kRtc + 0x3C;
constexpr std::uint32_t kALSEC = kRtc + 0x60;
constexpr std::uint32_t kVICIntEnable = 0xFFFFF010, kIODIR = 0xE0028008, kIOPIN = 0xE0028000;
constexpr std::uint32_t kAfterSleepPins = 0x0001A000;

class Sleep : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
  }

  // Sets the RTC; its seconds counter ticks every whole second from now on.
  void set_clock(const rtc::Counters& c) {
    m.chip().set_rtc_time(c);
    tick0_ = m.now();
  }

  // SLEEP(n), started `offset` after the last whole tick, with `keys` typed
  // from the start of the call; the time it took. (The walkthrough reads
  // keys whenever it runs, so keys for the sleep are typed here.)
  Picos sleep(std::int32_t n, Picos offset = 300 * kPicosPerMilli, const std::string& keys = "") {
    m.run_for(tick0_ + offset - m.now());
    const Picos start = m.now();
    m.console_input(keys);
    const Picos longest = n < 0 || n > 86400 * 3 ? 86400 * 3 : static_cast<Picos>(n);
    call("SLEEP", {static_cast<std::uint32_t>(n)}, (longest + 3) * kPicosPerSecond);
    return m.now() - start;
  }

  // ALSEC, ALMIN, ALHOUR, ALDOY, ALYEAR.
  std::array<std::uint32_t, 5> alarm() {
    return {m.read32(kALSEC), m.read32(kALSEC + 4), m.read32(kALSEC + 8), m.read32(kALSEC + 0x14),
            m.read32(kALSEC + 0x1C)};
  }
  static std::array<std::uint32_t, 5> fields(const rtc::Counters& c) {
    return {c[rtc::kSec], c[rtc::kMin], c[rtc::kHour], c[rtc::kDoy], c[rtc::kYear]};
  }

  Picos tick0_ = 0;
};

TEST_F(Sleep, WakesOnTheTickSleepSecPlusOneAfterTheReading) {
  for (std::int32_t n : {0, 1, 7, 59, 3600}) {
    set_clock(rtc::from_date(2026, 12, 20, 12, 0, 0));
    const Picos took = sleep(n);
    // Read at 300 ms into second 0: the alarm tick is n + 1 seconds after tick 0.
    const Picos wake = tick0_ + static_cast<Picos>(n + 1) * kPicosPerSecond;
    EXPECT_GE(m.now(), wake) << "SLEEP(" << n << ")";
    EXPECT_LT(m.now(), wake + 100 * kPicosPerMicro) << "SLEEP(" << n << ")";
    EXPECT_GT(took, static_cast<Picos>(n) * kPicosPerSecond);
    EXPECT_LE(took, static_cast<Picos>(n + 1) * kPicosPerSecond);
  }
}

TEST_F(Sleep, AfterTheWakeTheConsoleWorksAndTheVicIsAsBefore) {
  set_clock(rtc::from_date(2026, 12, 20, 12, 0, 0));
  sleep(2, 300 * kPicosPerMilli, "k");  // arrives while the board sleeps
  EXPECT_EQ(m.read32(kVICIntEnable), 0x40u) << "console receive on, RTC off";
  EXPECT_EQ(m.read32(kIODIR) & kAfterSleepPins, kAfterSleepPins);
  EXPECT_EQ(m.read32(kIOPIN) & kAfterSleepPins, 0u);
  EXPECT_EQ(signed_word(call("uart0Getch")), 'k') << "the key typed during the sleep is kept";
  EXPECT_EQ(signed_word(call("uart0Getch")), -1);
  m.clear_console_output();
  call("uart0Puts", {put_string("awake\n")});
  EXPECT_TRUE(m.run_until_output("awake\n", 10 * kPicosPerMilli));
}

TEST_F(Sleep, KeysBeyondTheReceiveFifoAreLostWhileAsleep) {
  set_clock(rtc::from_date(2026, 12, 20, 12, 0, 0));
  sleep(1, 300 * kPicosPerMilli, "abcdefghijklmnopqrst");  // 20 keys, 16 fit the FIFO
  std::string got;
  for (int c; (c = signed_word(call("uart0Getch"))) >= 0;) got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, "abcdefghijklmnop");
}

TEST_F(Sleep, AlarmCarriesAcrossMinuteHourDayAndYear) {
  struct Case {
    const char* what;
    rtc::Counters from;
    std::int32_t n;
  };
  const Case cases[] = {
      {"second 30 + 59 s", rtc::from_date(2026, 5, 4, 10, 20, 30), 59},
      {"into the next hour", rtc::from_date(2026, 5, 4, 10, 59, 30), 45},
      {"a day and a second ahead", rtc::from_date(2026, 5, 4, 10, 20, 30), 86400},
      {"the example: 23:59:50 on day 365 of 2023", rtc::from_date(2023, 12, 31, 23, 59, 50), 3725},
      {"end of a leap year: day 366 wraps", rtc::from_date(2024, 12, 31, 23, 59, 58), 3},
      {"end of a common year: day 365 wraps", rtc::from_date(2025, 12, 31, 23, 59, 58), 3},
      {"past February 29", rtc::from_date(2024, 2, 28, 12, 0, 0), 2 * 86400},
  };
  for (const auto& c : cases) {
    set_clock(c.from);
    rtc::Counters want = c.from;
    rtc::advance(want, static_cast<std::uint64_t>(c.n) + 1);
    const Picos took = sleep(c.n);
    EXPECT_EQ(alarm(), fields(want)) << c.what;
    EXPECT_EQ(fields(m.chip().rtc_time()), fields(want)) << c.what << ": woke at the alarm";
    EXPECT_LE(took, static_cast<Picos>(c.n + 1) * kPicosPerSecond) << c.what;
  }
  EXPECT_EQ(fields(rtc::from_date(2024, 1, 1, 1, 1, 56)), fields([] {
              rtc::Counters t = rtc::from_date(2023, 12, 31, 23, 59, 50);
              rtc::advance(t, 3726);
              return t;
            }()))
      << "the worked example's alarm, 01:01:56 on day 1 of 2024";
}

TEST_F(Sleep, NegativeAndUnreachableSleepsReturnAtOnce) {
  set_clock(rtc::from_date(2026, 5, 4, 10, 20, 30));
  const auto before = alarm();
  EXPECT_LT(sleep(-5), 10 * kPicosPerMicro) << "a negative count returns at once";
  EXPECT_EQ(alarm(), before);

  EXPECT_LT(sleep(800 * 86400), 2 * kPicosPerMilli) << "beyond the end of next year";
  EXPECT_EQ(alarm(), before);

  rtc::Counters unset = rtc::from_date(2026, 5, 4, 10, 20, 30);
  unset[rtc::kDoy] = 0;  // a day the counters never show
  set_clock(unset);
  EXPECT_LT(sleep(5), 2 * kPicosPerMilli) << "an RTC that describes no real day";
  EXPECT_EQ(m.read32(kVICIntEnable), 0x40u);
}

TEST_F(Sleep, ATickDuringArmingNeverLeavesTheBoardIdle) {
  // The reading comes about 1 ms after the call (after WAIT(1)): start the
  // call at every quarter microsecond around the tick, so that the tick
  // falls before, inside and after the reading and the arming.
  for (Picos lead = 980 * kPicosPerMicro; lead <= 1040 * kPicosPerMicro;
       lead += kPicosPerMicro / 4) {
    m.chip().set_rtc_time(rtc::from_date(2026, 12, 20, 12, 0, 58), kPicosPerSecond - lead);
    const Picos start = m.now();
    call("SLEEP", {0}, 3 * kPicosPerSecond);
    const Picos took = m.now() - start;
    ASSERT_LE(took, kPicosPerSecond + 2 * kPicosPerMilli)
        << "SLEEP(0) started " << micros(lead) << " us before the tick";
  }
}

TEST_F(Sleep, CountTheDaysAgreesWithTheCalendarFrom2006To2099) {
  using namespace std::chrono;
  set_clock(rtc::from_date(2030, 6, 15, 12, 0, 0));  // far from midnight
  const sys_days first = year{2006} / January / 1, last = year{2099} / December / 31;
  for (sys_days d = first; d <= last; d += days{37}) {
    const year_month_day ymd{d};
    m.write32(kDOM, static_cast<unsigned>(ymd.day()));
    m.write32(kMONTH, static_cast<unsigned>(ymd.month()));
    m.write32(kYEAR, static_cast<std::uint32_t>(static_cast<int>(ymd.year())));
    call("count_the_days");
    const auto day_of_year = (d - sys_days{ymd.year() / January / 1}).count() + 1;
    const std::string date = std::to_string(static_cast<int>(ymd.year())) + "-" +
                             std::to_string(static_cast<unsigned>(ymd.month())) + "-" +
                             std::to_string(static_cast<unsigned>(ymd.day()));
    EXPECT_EQ(m.read32(kDOY), static_cast<std::uint32_t>(day_of_year)) << date;
    EXPECT_EQ(m.read32(kDOW), weekday{d}.c_encoding()) << date;
  }
}

TEST_F(Sleep, CountTheDaysWithAMonthThatIsNoMonth) {
  set_clock(rtc::from_date(2030, 6, 15, 12, 0, 0));
  struct Case {
    std::uint32_t dom, month, year, doy;
  };
  const Case cases[] = {{5, 0, 2024, 5}, {31, 13, 2023, 365}, {1, 15, 2024, 336}, {0, 1, 2006, 0}};
  for (const auto& c : cases) {
    m.write32(kDOM, c.dom);
    m.write32(kMONTH, c.month);
    m.write32(kYEAR, c.year);
    call("count_the_days");
    EXPECT_EQ(m.read32(kDOY), c.doy) << "month " << c.month;
    EXPECT_LE(m.read32(kDOW), 6u) << "month " << c.month;
  }
}

}  // namespace
}  // namespace fwtest
