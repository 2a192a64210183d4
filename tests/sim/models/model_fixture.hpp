// What a model needs around it in a test: the clock, the clock tree, the
// nets and a log whose messages the test can inspect; plus a recording
// interrupt sink and a way to step time through scheduled events.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/nets.hpp"
#include "core/time.hpp"

namespace modeltest {

using sim::kPicosPerMicro;
using sim::kPicosPerMilli;
using sim::kPicosPerSecond;
using sim::Picos;

struct Message {
  sim::Log::Kind kind;
  Picos time;
  std::string text;
};

class IrqRecorder : public sim::IrqSink {
 public:
  void set_source(unsigned channel, bool level) override { levels[channel] = level; }
  std::array<bool, 32> levels{};
};

class ModelTest : public ::testing::Test {
 protected:
  sim::Scheduler sched;
  sim::ClockTree clocks{20'000'000};  // the board's crystal
  sim::Log log{sched};
  sim::Nets nets{sched, log};
  std::vector<Message> messages;

  ModelTest() {
    log.set_verbose(true);
    log.set_sink([this](sim::Log::Kind k, Picos t, const std::string& s) {
      messages.push_back({k, t, s});
    });
  }

  // Runs every event up to and including `t`, each at its own time.
  void run_to(Picos t) {
    for (Picos next = sched.next_time(); next <= t; next = sched.next_time()) {
      sched.advance_to(next);
      sched.run_due();
    }
    sched.advance_to(t);
    sched.run_due();
  }
  void run_for(Picos dt) { run_to(sched.now() + dt); }

  // Messages of one kind whose text contains `part`.
  int count(sim::Log::Kind kind, const std::string& part = "") const {
    int n = 0;
    for (const auto& m : messages) n += m.kind == kind && m.text.find(part) != std::string::npos;
    return n;
  }
  int guest_errors(const std::string& part = "") const {
    return count(sim::Log::Kind::GuestError, part);
  }
};

// Picoseconds of `n` ticks of a clock of `hz` (exact for whole divisions).
inline Picos ticks(std::uint64_t n, std::uint64_t hz) {
  return sim::time_of_ticks(n, hz);
}

}  // namespace modeltest
