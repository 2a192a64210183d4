// The statements that wait on a pin and the clock at once (SERIN's time-outs,
// COUNT's edge loop, over two blocks each) are fast-forwarded, and the
// firmware cannot tell: a board that skips and one that runs every
// instruction end each statement with the same time, cycles, registers, RAM
// and pins.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/skip_pair.hpp"
#include "board/machine.hpp"

namespace fwtest {
namespace {

using sim::kPicosPerMicro;
using sim::kPicosPerMilli;
using sim::kPicosPerSecond;
using sim::Picos;

constexpr unsigned kNet = 4;  // P0.4, board pin 6
constexpr std::uint32_t IOPIN = 0xE0028000, IODIR = 0xE0028008;

struct Board {
  explicit Board(bool skip) : m(testsupport::skipping(skip)) {
    m.load(FIRMWARE_ELF);
    EXPECT_TRUE(m.run_to("main", kPicosPerSecond));
    EXPECT_TRUE(m.call("init_velmora", {}).has_value());
    driver = m.nets().add_driver("test");
  }
  // Drives P0.4 to `level` now and flips it at each of `flips` from now.
  void drive(bool level, const std::vector<Picos>& flips) {
    m.nets().drive(kNet, driver, level ? sim::Drive::High : sim::Drive::Low);
    for (const Picos at : flips) {
      level = !level;
      m.scheduler().schedule(m.now() + at, [this, level] {
        m.nets().drive(kNet, driver, level ? sim::Drive::High : sim::Drive::Low);
      });
    }
  }
  sim::Machine m;
  sim::Nets::DriverId driver;
};

class StatementWaits : public testsupport::SkipPair<Board> {
 protected:
  void expect_same(const std::string& where) {
    SCOPED_TRACE(where);
    testsupport::expect_same_state(fast.m, slow.m, 0x2000);
    EXPECT_EQ(fast.m.read32(IOPIN), slow.m.read32(IOPIN));
    EXPECT_EQ(fast.m.read32(IODIR), slow.m.read32(IODIR));
  }

  // Calls `fn` on both boards; returns the fast board's result.
  std::optional<std::uint32_t> call_both(const std::string& fn, std::vector<std::uint32_t> args,
                                         Picos limit = 10 * kPicosPerSecond) {
    const auto a = fast.m.call(fn, args, limit);
    const auto b = slow.m.call(fn, args, limit);
    EXPECT_EQ(a, b) << fn;
    expect_same(fn);
    return a;
  }

  std::uint32_t list() { return fast.m.symbol_or_throw("uart0_rx_buffer"); }
};

// 9600 baud, true logic: the line idles high, a frame starts with a low bit.
constexpr Picos kBit = 104 * kPicosPerMicro + 166667;
// A frame of 0x55 (start, 1 0 1 0 1 0 1 0, stop) starting `at`: the times its
// level changes.
std::vector<Picos> frame_at(Picos at) {
  std::vector<Picos> flips;
  for (int i = 0; i < 10; ++i) flips.push_back(at + i * kBit);
  return flips;
}

TEST_F(StatementWaits, SerinTimeOutsEndAlike) {
  struct Case {
    const char* what;
    std::int32_t timeout;  // SERINtimeout, us
    bool idle;             // the line's level at the call
    std::vector<Picos> flips;
  };
  const Case cases[] = {
      {"nothing on an idle line", 500000, true, {}},
      {"a line held at its start level", 500000, false, {}},
      {"a frame after 230 ms", 500000, true, frame_at(230 * kPicosPerMilli + 3)},
      {"a line that comes to rest after 40 ms", 300000, false, {40 * kPicosPerMilli}},
      // (after the default time-out of 500 ms)
      {"waiting for ever, a frame after 0.7 s", -1, true, frame_at(700 * kPicosPerMilli + 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    both([&](Board& b) {
      b.m.write32(b.m.symbol_or_throw("SERINtimeout"), static_cast<std::uint32_t>(c.timeout));
      b.drive(c.idle, c.flips);
      b.m.clear_stats();
    });
    ASSERT_TRUE(call_both("SERIN", {6, 9600, 1, 1, list()}).has_value());
    EXPECT_LT(fast.m.stats().blocks * 100, slow.m.stats().blocks) << "fast-forwarded";
    both([](Board& b) { b.m.run_for(2 * kPicosPerMilli); });
  }
}

TEST_F(StatementWaits, CountEndsAlike) {
  struct Case {
    const char* what;
    std::vector<Picos> flips;
    std::uint32_t ms;
    std::uint32_t want;
  };
  std::vector<Picos> wave;  // 1 kHz, from 100 us on
  for (int i = 0; i < 400; ++i) wave.push_back(100 * kPicosPerMicro + i * 500 * kPicosPerMicro);
  const Case cases[] = {
      {"a still line", {}, 150, 0},
      {"a 1 kHz wave", wave, 180, 180},
      {"three pulses",
       {kPicosPerMilli, 2 * kPicosPerMilli, 50 * kPicosPerMilli, 51 * kPicosPerMilli + 7,
        90 * kPicosPerMilli, 95 * kPicosPerMilli},
       120,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    both([&](Board& b) {
      b.drive(false, c.flips);
      b.m.clear_stats();
    });
    const auto got = call_both("COUNT", {6, c.ms});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    EXPECT_LT(fast.m.stats().blocks * 10, slow.m.stats().blocks) << "fast-forwarded";
    // Past the flips a case has left after its window (the wave's last 20 ms).
    both([](Board& b) { b.m.run_for(50 * kPicosPerMilli); });
  }
}

// A SERIN that waits for ever, stopped at odd times and run on.
TEST_F(StatementWaits, StoppingInsideAWaitLeavesTheSameState) {
  both([](Board& b) {
    b.m.write32(b.m.symbol_or_throw("SERINtimeout"), 0xFFFFFFFFu);
    b.drive(true, frame_at(900 * kPicosPerMilli));
  });
  const std::uint32_t at = list();
  EXPECT_FALSE(fast.m.call("SERIN", {6, 9600, 1, 1, at}, 333 * kPicosPerMilli + 7).has_value());
  EXPECT_FALSE(slow.m.call("SERIN", {6, 9600, 1, 1, at}, 333 * kPicosPerMilli + 7).has_value());
  expect_same("stopped inside the wait");
  for (const Picos step : {Picos{1}, 17 * kPicosPerMicro + 3, 250 * kPicosPerMilli + 12345}) {
    both([&](Board& b) { b.m.run_for(step); });
    expect_same("after a further " + std::to_string(step) + " ps");
  }
}

}  // namespace
}  // namespace fwtest
