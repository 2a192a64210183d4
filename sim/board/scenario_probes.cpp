/*
 * Turns a scenario step into the probe that carries it out and judges it. `start_probe` picks the
 * class by the step's kind, and construction already acts or takes a first look: keys are set, the
 * backlog is searched, a net listener is hooked up. After that, console bytes, edges and scheduled
 * samples change the probe's own state and call `wake`, while the verdict is read through `poll`,
 * or `at_limit` once time is up. Several probes keep references to the step, the machine and the
 * backlog, so these must outlive them.
 */
#include "board/scenario_probes.hpp"

#include <cmath>
#include <variant>

#include "core/text_match.hpp"
#include "core/time_text.hpp"
#include "parts/part_options.hpp"

namespace sim {

namespace {

using Kind = ScenarioStep::Kind;

// The console's last line with text in it, for "what was seen".
std::string last_line(const std::string& text) {
  // With "a\r\nNorth\r\n", `end` is 7 (the h) and `start` is 2 (the \n before N), so 5 bytes from
  // 3 are taken: "North". Spaces count as text; an empty text or one of line ends alone gives
  // "nothing".
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "nothing";
  const std::size_t start = text.find_last_of("\r\n", end);
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  std::string line = text.substr(from, end + 1 - from);
  if (line.size() > 80) line = "..." + line.substr(line.size() - 77);
  return quoted(line);
}

// As --input does, nothing is typed before 10 ms: the firmware has had no
// time to set up its UART.
constexpr Picos kFirstKey = 10 * kPicosPerMilli;

// The callback holds a copy of the text, because the step passes at once and may be over before 10
// ms. A step at 3 ms has its text typed at 10 ms, one at 12 ms right away.
void type_text(Machine& m, const std::string& text) {
  if (m.now() >= kFirstKey) return m.console_input(text);
  m.scheduler().schedule(kFirstKey, [&m, text] { m.console_input(text); });
}

class Immediate final : public StepProbe {
 public:
  Verdict poll() override { return Verdict::passed(); }
  Verdict at_limit() override { return Verdict::passed(); }
};

class Elapse final : public StepProbe {  // wait, until: the limit is the point
 public:
  Verdict poll() override { return Verdict::open(); }
  Verdict at_limit() override { return Verdict::passed(); }
};

class ExpectText final : public StepProbe {
 public:
  ExpectText(const ScenarioStep& s, ProbeContext ctx) : ctx_(std::move(ctx)), match_(s.text) {
    // Searches what was sent before this step; the argument is ignored, since bytes are read from
    // the backlog. A text found here lets the first `poll` pass without the machine running.
    on_console(0);
  }
  Verdict poll() override { return found_ ? Verdict::passed() : Verdict::open(); }
  Verdict at_limit() override {
    return Verdict::failed("the console's last line: " + last_line(ctx_.backlog.tail));
  }
  // Takes the backlog's bytes up to the end of the text, if it is there.
  void on_console(char) override {
    std::string& b = ctx_.backlog.bytes;
    // Bytes that did not match are removed too: `match_` carries a partial match from one call to
    // the next, so none is fed twice. For "ok" in "ok go", `used` stops at 2 and " go" stays for
    // the next expect.
    std::size_t used = 0;
    while (!found_ && used < b.size()) found_ = match_.feed(b[used++]);
    b.erase(0, used);
    if (found_) ctx_.wake();
  }

 private:
  ProbeContext ctx_;
  TextMatch match_;
  bool found_ = false;
};

class ExpectNoText final : public StepProbe {
 public:
  // The backlog is not searched, so text sent before the step does not count. Nor is it consumed:
  // a later expect can still find bytes that came during this step.
  ExpectNoText(const ScenarioStep& s, ProbeContext ctx) : ctx_(std::move(ctx)), match_(s.text) {}
  Verdict poll() override {
    return seen_at_ ? Verdict::failed("it appeared at " + seconds_text(*seen_at_))
                    : Verdict::open();
  }
  Verdict at_limit() override { return poll().is_open() ? Verdict::passed() : poll(); }
  void on_console(char c) override {
    if (seen_at_ || !match_.feed(c)) return;
    seen_at_ = ctx_.machine.now();
    ctx_.wake();
  }

 private:
  ProbeContext ctx_;
  TextMatch match_;
  std::optional<Picos> seen_at_;
};

class SetKeys final : public StepProbe {
 public:
  SetKeys(const ScenarioStep& s, ProbeContext ctx) {
    Part& part = ctx.machine.part(s.part);
    // Keys are set one by one, so when a value is refused by a throw, the keys before it stay set.
    for (const auto& [key, value] : s.keys) part.set(key, value_for_key(part, key, value));
  }
  Verdict poll() override { return Verdict::passed(); }
  Verdict at_limit() override { return Verdict::passed(); }
};

// Compares the part's keys now, and every millisecond until the limit.
class CheckKeys final : public StepProbe {
 public:
  static constexpr Picos kSampleEvery = kPicosPerMilli;

  CheckKeys(const ScenarioStep& s, ProbeContext ctx)
      : step_(s), ctx_(std::move(ctx)), part_(ctx_.machine.part(s.part)) {
    sample();
  }
  // The pending sample holds `this`, so it must be cancelled before the probe goes.
  ~CheckKeys() override { ctx_.machine.scheduler().cancel(event_); }
  Verdict poll() override { return mismatch_.empty() ? Verdict::passed() : Verdict::open(); }
  // With a limit of 2.5 ms the samples fall at 0, 1 and 2 ms, so a change at 2.3 ms is caught
  // here.
  Verdict at_limit() override {  // one more look, at the limit itself
    return matches() ? Verdict::passed() : Verdict::failed(mismatch_);
  }

 private:
  void sample() {
    event_ = 0;
    if (matches()) {
      ctx_.wake();
      return;
    }
    event_ = ctx_.machine.scheduler().schedule_in(kSampleEvery, [this] { sample(); });
  }

  bool matches() {
    mismatch_.clear();
    for (const auto& [key, want] : step_.keys) {
      try {
        mismatch_ = compare(key, value_for_key(part_, key, want), part_.get(key));
      } catch (const std::invalid_argument& e) {
        mismatch_ = e.what();  // no value yet (a servo before its first pulse)
      }
      // Stops at the first key that differs, so that a later key that agrees does not clear its
      // message.
      if (!mismatch_.empty()) break;
    }
    return mismatch_.empty();
  }

  std::string compare(const std::string& key, const PartValue& want, const PartValue& got) const {
    if (const double* w = std::get_if<double>(&want); w && std::holds_alternative<double>(got)) {
      const double g = std::get<double>(got);
      // Without a tolerance, rounding is allowed for: 47000 may be off by 0.000047, and values up
      // to 1 by 1e-9. A NaN fails the comparison below and so counts as a mismatch.
      const double tol = step_.tolerance ? *step_.tolerance : 1e-9 * std::max(1.0, std::fabs(*w));
      if (std::fabs(g - *w) <= tol) return {};
      return key + " is " + describe(got) + " (expected " + describe(want) +
             (step_.tolerance ? " +-" + describe(PartValue{tol}) : "") + ")";
    }
    if (const auto* w = std::get_if<std::vector<std::uint8_t>>(&want)) {
      const auto* g = std::get_if<std::vector<std::uint8_t>>(&got);
      if (!g) return key + " is " + describe(got) + ", not bytes";
      // Must come before the loop, whose indexing is unchecked. With `at` 7 and 2 wanted bytes, a
      // value of 8 bytes is refused (9 > 8); at 6 it fits, and bytes 6 and 7 are compared.
      if (step_.at + w->size() > g->size())
        return key + ": " + std::to_string(w->size()) + " bytes at " + std::to_string(step_.at) +
               " go past its " + std::to_string(g->size()) + " bytes";
      for (std::size_t i = 0; i < w->size(); ++i) {
        const std::uint8_t b = (*g)[step_.at + i];
        if (b != (*w)[i])
          return key + " at " + std::to_string(step_.at + i) + " is " + std::to_string(b) +
                 " (expected " + std::to_string((*w)[i]) + ")";
      }
      return {};
    }
    if (want == got) return {};
    return key + " is " + describe(got) + " (expected " + describe(want) + ")";
  }

  const ScenarioStep& step_;
  ProbeContext ctx_;
  Part& part_;
  std::string mismatch_;
  Scheduler::Id event_ = 0;
};

// Listens to a net's edges for as long as the step runs.
class NetProbe : public StepProbe {
 public:
  NetProbe(const ScenarioStep& s, ProbeContext ctx)
      : step_(s), ctx_(std::move(ctx)), net_(ctx_.machine.nets().existing(s.net)) {
    listener_ = ctx_.machine.nets().on_edge(net_, [this](NetId, bool level) { on_edge(level); });
  }
  // The listener holds `this`; left in place, the next edge would call into a destroyed probe.
  ~NetProbe() override { ctx_.machine.nets().remove_listener(listener_); }

 protected:
  virtual void on_edge(bool level) = 0;
  const char* level_name(bool level) const { return level ? "high" : "low"; }

  const ScenarioStep& step_;
  ProbeContext ctx_;
  NetId net_;

 private:
  Nets::ListenerId listener_ = 0;
};

class ExpectLevel final : public NetProbe {
 public:
  using NetProbe::NetProbe;
  Verdict poll() override {
    // Reads the net itself, so a net already at the level passes without an edge.
    return ctx_.machine.nets().level(net_) == step_.level ? Verdict::passed() : Verdict::open();
  }
  Verdict at_limit() override {
    return Verdict::failed(step_.net + " is " + level_name(!step_.level));
  }

 private:
  void on_edge(bool level) override {
    if (level == step_.level) ctx_.wake();
  }
};

// Pulses of the step's level: a pulse already under way when the step
// starts is not counted (its start is not known).
class ExpectPulse final : public NetProbe {
 public:
  using NetProbe::NetProbe;
  Verdict poll() override { return matched_ >= step_.count ? Verdict::passed() : Verdict::open(); }
  Verdict at_limit() override {
    const std::string kind = std::string(level_name(step_.level)) + " pulse";
    if (pulses_ == 0) return Verdict::failed("no " + kind + " on " + step_.net);
    std::string seen = "saw " + std::to_string(pulses_) + " " + kind + (pulses_ > 1 ? "s" : "") +
                       ", " + std::to_string(matched_) + " matching; the last " +
                       span_text(last_width_) + " at " + seconds_text(last_start_);
    if (last_period_) seen += ", " + describe(PartValue{hz_of(*last_period_)}) + " Hz";
    return Verdict::failed(seen);
  }

 private:
  static double hz_of(Picos period) { return double(kPicosPerSecond) / double(period); }

  // A leading edge opens a pulse, the next opposite edge closes and judges it. For high pulses
  // rising at 10 and 30 ms and falling at 11.5 and 31.5 ms, the first has width 1.5 ms and no
  // period, the second the same width and a period of 20 ms (50 Hz).
  void on_edge(bool level) override {
    const Picos now = ctx_.machine.now();
    if (level == step_.level) {
      last_period_.reset();
      if (started_) last_period_ = now - start_;
      start_ = now;
      started_ = true;
      in_pulse_ = true;
      return;
    }
    if (!in_pulse_) return;
    in_pulse_ = false;
    ++pulses_;
    last_width_ = now - start_;
    last_start_ = start_;
    if (!matches()) return;
    if (++matched_ >= step_.count) ctx_.wake();
  }

  bool matches() const {
    if (step_.width) {
      const Picos w = *step_.width;
      const Picos d = last_width_ > w ? last_width_ - w : w - last_width_;
      if (d > step_.width_tolerance) return false;
    }
    if (step_.hz) {
      // The first pulse has no earlier start to measure from, so with a frequency set it takes two
      // pulses to get one match.
      if (!last_period_) return false;
      if (std::fabs(hz_of(*last_period_) - *step_.hz) > step_.hz_tolerance) return false;
    }
    return true;
  }

  bool started_ = false, in_pulse_ = false;
  Picos start_ = 0, last_start_ = 0, last_width_ = 0;
  std::optional<Picos> last_period_;
  unsigned long long pulses_ = 0;
  unsigned matched_ = 0;
};

class ExpectEdges final : public NetProbe {
 public:
  using NetProbe::NetProbe;
  Verdict poll() override {
    return edges_ > most() ? Verdict::failed(seen("already")) : Verdict::open();
  }
  Verdict at_limit() override {
    // Wanting 10 with a tolerance of 2 passes 8 to 12 edges. The tolerance is added to the count
    // instead of taken from the wanted number, which could go below zero.
    if (edges_ > most() || edges_ + step_.edges_tolerance < step_.edges)
      return Verdict::failed(seen("in all"));
    return Verdict::passed();
  }

 private:
  unsigned long long most() const { return step_.edges + step_.edges_tolerance; }
  std::string seen(const char* when) const {
    return std::to_string(edges_) + " edges on " + step_.net + " " + when;
  }
  void on_edge(bool) override {
    // Equality wakes the machine once, at the first edge too many (the 13th for 10 +-2); `poll`
    // then fails the step without waiting for the limit.
    if (++edges_ == most() + 1) ctx_.wake();
  }
  unsigned long long edges_ = 0;
};

// The runner hands a fault to this step or fails the step it came in.
class ExpectFault final : public StepProbe {
 public:
  Verdict poll() override { return Verdict::open(); }
  Verdict at_limit() override { return Verdict::failed("no fault"); }
};

}  // namespace

// A text for a key the part does not list, or for one that is not a number, comes back unchanged,
// and judging it is left to the caller. "47k" for a number key becomes 47000.
PartValue value_for_key(const Part& part, const std::string& key, const PartValue& v) {
  const std::string* text = std::get_if<std::string>(&v);
  if (!text) return v;
  for (const PartKey& k : part.keys()) {
    if (k.name != key || k.type != PartValueType::Number) continue;
    if (const auto q = part_options::parse_quantity(*text, "")) return *q;
    throw std::invalid_argument(key + ": '" + *text + "' is not a number (such as 47k or 1.2)");
  }
  return v;
}

std::unique_ptr<StepProbe> start_probe(const ScenarioStep& s, ProbeContext ctx) {
  switch (s.kind) {
    case Kind::Expect: return std::make_unique<ExpectText>(s, std::move(ctx));
    case Kind::ExpectNo: return std::make_unique<ExpectNoText>(s, std::move(ctx));
    // Acts first, then hands back a probe that passes on its first `poll`.
    case Kind::Type: type_text(ctx.machine, s.text); return std::make_unique<Immediate>();
    case Kind::Wait:
    case Kind::Until: return std::make_unique<Elapse>();
    case Kind::Set: return std::make_unique<SetKeys>(s, std::move(ctx));
    case Kind::Check: return std::make_unique<CheckKeys>(s, std::move(ctx));
    case Kind::ExpectLevel: return std::make_unique<ExpectLevel>(s, std::move(ctx));
    case Kind::ExpectPulse: return std::make_unique<ExpectPulse>(s, std::move(ctx));
    case Kind::ExpectEdges: return std::make_unique<ExpectEdges>(s, std::move(ctx));
    case Kind::ExpectFault: return std::make_unique<ExpectFault>();
    case Kind::Reset: ctx.machine.reset(); return std::make_unique<Immediate>();
  }
  return std::make_unique<Immediate>();
}

}  // namespace sim
