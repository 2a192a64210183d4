/*
 * Turns the machine's state into JSON for the page and the page's requests into calls on the
 * machine. Between polls, edge listeners feed the wave recorders and console_byte() fills the
 * console buffers. View::poll() applies the waiting requests, then, if a page is open and the last
 * message is old enough, publishes a snapshot or an update built by changes(), which compares with
 * what it sent before. The run loop must act on the returned Turn and keep polling while paused,
 * since a pause only sets a flag here and the request to run again arrives through poll().
 */
#include "view/view.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "board/board_pins.hpp"
#include "chip/pads.hpp"
#include "view/page.hpp"

namespace sim::view {

namespace {

using json = nlohmann::json;
using WallClock = std::chrono::steady_clock;

constexpr std::uint32_t kPinsel0 = 0xE002C000;  // PINSEL1 follows
// Whole microseconds: 1,000,000 / 30 gives 33,333.
constexpr auto kUpdateEvery = std::chrono::microseconds(1'000'000 / kMaxUpdatesPerSecond);
constexpr auto kRatioEvery = std::chrono::milliseconds(500);

// Times go to the page in whole nanoseconds: integers print fast and short.
std::uint64_t ns(Picos t) {
  // Rounds down: 1,999 ps becomes 1 ns.
  return t / 1000;
}

// Console bytes as JSON text: each byte one code point (0-255), which the
// page turns back into bytes for its terminal to decode.
std::string bytes_as_text(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Bytes from 0x80 up become two-byte UTF-8, since dump() throws on a string that is not valid
    // UTF-8. 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

json to_json(const PartValue& v) {
  // The case numbers follow the order of PartValue's alternatives; if that order changes, std::get
  // throws here.
  switch (v.index()) {
    case 0: return std::get<bool>(v);
    case 1: return std::get<double>(v);
    case 2: return std::get<std::string>(v);
    default: return hex(std::get<std::vector<std::uint8_t>>(v));
  }
}

// Every JSON number becomes a double, integers too. Null, arrays and objects give nothing, so a
// byte list cannot be set from the page.
std::optional<PartValue> from_json(const json& v) {
  if (v.is_boolean()) return PartValue(v.get<bool>());
  if (v.is_number()) return PartValue(v.get<double>());
  if (v.is_string()) return PartValue(v.get<std::string>());
  return std::nullopt;
}

std::string_view type_word(PartValueType t) {
  switch (t) {
    case PartValueType::Flag: return "flag";
    case PartValueType::Number: return "number";
    case PartValueType::Text: return "text";
    case PartValueType::ByteList: return "bytes";
  }
  return "";
}

// A piece's times are sent from its start (short numbers); the page adds it.
json piece_json(const WaveRecorder::Piece& p) {
  const std::uint64_t from = ns(p.from);
  json out = {{"from", from}, {"to", ns(p.to)}, {"l0", p.start_level}};
  json edges = json::array();
  for (const Edge& e : p.edges) {
    // Edges go out as a flat list of time and level pairs: in a piece that starts at 5,000 ns, a
    // rise at 5,250 ns adds 250, 1.
    edges.push_back(ns(e.time) - from);
    edges.push_back(e.level ? 1 : 0);
  }
  out["e"] = std::move(edges);
  // A busy piece also carries its buckets, four numbers each: start, end, edge count and the level
  // afterwards.
  if (p.busy()) {
    json buckets = json::array();
    for (const WaveRecorder::Bucket& b : p.buckets) {
      buckets.push_back(ns(b.from) - from);
      buckets.push_back(ns(b.to) - from);
      buckets.push_back(b.edges);
      buckets.push_back(b.level_after ? 1 : 0);
    }
    out["b"] = std::move(buckets);
  }
  return out;
}

}  // namespace

struct View::Impl {
  // Held by reference: the machine must outlive the view, whose destructor still removes listeners
  // from its nets.
  Machine& m;
  ViewServer server;
  bool realtime;
  bool paused = false;
  bool relayout = false;  // the traced nets changed: the next message is a snapshot
  // Empty if no driver is called "chip"; net_state() then reports every port pin as an input.
  std::optional<Nets::DriverId> chip_driver;

  std::vector<NetId> shown;  // every net the page draws, in its order
  // The JSON last built for each net, compared whole with the new one to find changes.
  std::map<NetId, json> sent_nets;
  // Keyed by part index and key name. An entry without a value means the key had none when last
  // read; no entry means it was never read.
  std::map<std::pair<std::size_t, std::string>, std::optional<PartValue>> sent_parts;

  struct Trace {
    WaveRecorder recorder;
    Nets::ListenerId listener;
  };
  std::map<NetId, Trace> traces;  // a map: a listener keeps its recorder's address

  // The tail is kept even with no page open, for the next snapshot; the pending bytes are those
  // since the last message and go into updates.
  std::string console_tail, console_pending;
  std::vector<std::pair<Picos, std::uint8_t>> console_times;  // bytes since the last update

  WallClock::time_point last_update{};
  WallClock::time_point ratio_wall = WallClock::now();
  Picos ratio_sim = 0;
  double ratio = 0;

  Impl(Machine& machine, int port, bool rt)
      : m(machine), server(port, std::string(kPage, kPageSize)), realtime(rt) {}

  // Nets keep the order in which they were first shown, and a repeated one is ignored.
  void show(NetId id) {
    if (std::find(shown.begin(), shown.end(), id) == shown.end()) shown.push_back(id);
  }

  // Asking for the state a net already has does nothing, so callers may repeat a net without
  // adding a second listener.
  void trace(NetId id, bool on) {
    auto it = traces.find(id);
    if (on && it == traces.end()) {
      Nets& nets = m.nets();
      // The recorder goes into the map first, with 0 as a placeholder listener, because the
      // callback needs its final address.
      auto [at, added] = traces.emplace(id, Trace{WaveRecorder(m.now(), nets.level(id)), 0});
      WaveRecorder* recorder = &at->second.recorder;
      Scheduler& sched = m.scheduler();
      at->second.listener = nets.on_edge(
          id, [recorder, &sched](NetId, bool level) { recorder->edge(sched.now(), level); });
      (void)added;
    } else if (!on && it != traces.end()) {
      // The listener goes before the entry: its callback points at the recorder that erase()
      // destroys.
      m.nets().remove_listener(it->second.listener);
      traces.erase(it);
    }
  }

  json net_state(NetId id) {
    Nets& nets = m.nets();
    std::string state;
    // The first match wins: a digital driver hides an analog level, and either hides the pull.
    if (nets.driven(id))
      state = nets.level(id) ? "high" : "low";
    else if (nets.analog(id))
      state = "analog";
    else if (nets.pull(id) == Pull::Up)
      state = "pullup";
    else if (nets.pull(id) == Pull::Down)
      state = "pulldown";
    else
      state = "float";
    json out = {{"s", state}, {"l", nets.level(id)}};
    // Rounded to millivolts, 1.23456 to 1.235, so that smaller drifts do not count as a change and
    // resend the net.
    if (state == "analog") out["v"] = std::round(nets.voltage(id) * 1000.0) / 1000.0;
    std::string drivers;
    for (Nets::DriverId d = 0; d < nets.driver_count(); ++d)
      if (nets.driving(id, d) != Drive::Release)
        drivers += (drivers.empty() ? "" : ", ") + nets.driver_name(d);
    out["by"] = drivers;
    if (id < Nets::kPins) {
      // Net ids below kPins serve as port pin numbers. Each register holds sixteen pins at two
      // bits each: pin 19 is in the second one (19 / 16 = 1), shifted by 6 (2 * 3).
      const std::uint32_t pinsel = m.read32(kPinsel0 + 4 * (id / 16));
      out["fn"] = function_name(pin_function(id, (pinsel >> (2 * (id % 16))) & 3));
      out["dir"] = chip_driver && nets.driving(id, *chip_driver) != Drive::Release ? "out" : "in";
    }
    return out;
  }

  json layout() {
    Nets& nets = m.nets();
    json pins = json::array();
    for (int n = 0; n < board::kBoardPinCount; ++n) {
      json pin = {{"pin", n}, {"net", board::kPortPinOf[n]}};
      if (n >= board::kFirstAnalogPin) pin["ad"] = n - board::kFirstAnalogPin;
      pins.push_back(pin);
    }
    json parts = json::array();
    const std::vector<Part*> all = m.parts();
    // The index is the part's place in m.parts(). The page sends it back to name a part in
    // set_part(), and changes() uses it as the key for its values.
    for (std::size_t i = 0; i < all.size(); ++i) {
      json keys = json::array();
      for (const PartKey& k : all[i]->keys())
        keys.push_back({{"name", k.name},
                        {"type", type_word(k.type)},
                        {"settable", k.settable},
                        {"what", k.what}});
      json wires = json::array();
      for (const auto& [key, id] : m.part_nets(*all[i]))
        wires.push_back({{"key", key}, {"net", id}});
      parts.push_back({{"index", i},
                       {"name", all[i]->name()},
                       {"kind", all[i]->kind()},
                       {"keys", keys},
                       {"nets", wires}});
    }
    json names = json::object();
    // Names go out for every net, not just those shown, so the page can offer any of them for
    // tracing. JSON object keys must be strings, hence to_string().
    for (NetId id = 0; id < nets.count(); ++id) names[std::to_string(id)] = nets.user_name(id);
    json traced = json::array();
    for (const auto& [id, t] : traces) traced.push_back(id);
    return {{"pins", pins},
            {"console", {{"txd", board::kConsoleTxdPort}, {"rxd", board::kConsoleRxdPort}}},
            {"isp", board::kIspRequestPort},
            {"parts", parts},
            {"names", names},
            {"shown", shown},
            {"traced", traced}};
  }

  // The state that changed since the last message (all of it if `whole`).
  json changes(bool whole) {
    json out = {{"t", ns(m.now())}, {"ratio", ratio}, {"running", !paused}, {"realtime", realtime}};
    json nets = json::object();
    for (const NetId id : shown) {
      json s = net_state(id);
      // A net seen for the first time gets a null entry here, which differs from any state, so it
      // is sent even in an update.
      auto& last = sent_nets[id];
      if (whole || last != s) nets[std::to_string(id)] = s;
      last = std::move(s);
    }
    out["nets"] = std::move(nets);
    json parts = json::object();
    const std::vector<Part*> all = m.parts();
    for (std::size_t i = 0; i < all.size(); ++i) {
      json values = json::object();
      for (const PartKey& k : all[i]->keys()) {
        std::optional<PartValue> v;
        try {
          v = all[i]->get(std::string(k.name));
        } catch (const PartKeyError&) {
          // none yet (a servo before its first pulse): shown as such
        }
        // try_emplace() stores a copy of `v` when the key is new, so the comparison below would
        // find them equal; `added` makes sure that first value is sent.
        auto [it, added] = sent_parts.try_emplace({i, std::string(k.name)}, v);
        if (whole || added || !(it->second == v))
          values[std::string(k.name)] = v ? to_json(*v) : json(nullptr);
        it->second = std::move(v);
      }
      // A part with nothing new is left out of the message.
      if (!values.empty()) parts[std::to_string(i)] = std::move(values);
    }
    out["parts"] = std::move(parts);
    json waves = json::object();
    // Each traced net sends a piece up to now, even one without edges, so the page's waveforms
    // advance with the message's time.
    for (auto& [id, t] : traces) waves[std::to_string(id)] = piece_json(t.recorder.take(m.now()));
    out["waves"] = std::move(waves);
    // The tail already holds the pending bytes, so a snapshot sends it alone. Clearing the pending
    // bytes below keeps the next update from repeating them.
    out["console"] = bytes_as_text(whole ? console_tail : console_pending);
    json times = json::array();
    for (const auto& [t, b] : console_times) {
      times.push_back(ns(t));
      times.push_back(b);
    }
    out["bytes"] = std::move(times);
    out["char_ns"] = ns(m.chip().console().char_time());
    console_pending.clear();
    console_times.clear();
    return out;
  }

  void send_error(const std::string& text) {
    server.publish(json{{"type", "error"}, {"text", text}}.dump(), false);
  }

  void set_part(const json& request) {
    const std::vector<Part*> all = m.parts();
    const auto index = request.value("part", std::size_t{0});
    const std::string key = request.value("key", "");
    const auto value = request.contains("value") ? from_json(request["value"]) : std::nullopt;
    // A missing value and one of an unusable type are refused alike, before the part is touched.
    if (index >= all.size() || !value) return send_error("no such part or value");
    try {
      all[index]->set(key, *value);
    } catch (const std::exception& e) {
      send_error(e.what());
    }
  }

  void handle(const std::string& text, Turn& turn) {
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object and is dropped in silence.
    const json request = json::parse(text, nullptr, false);
    if (!request.is_object()) return;
    const std::string cmd = request.value("cmd", "");
    if (cmd == "keys") {
      // Appended, because one poll may handle several requests and their keys must stay in order.
      turn.keys += request.value("text", "");
    } else if (cmd == "set") {
      set_part(request);
    } else if (cmd == "pause") {
      paused = true;
    } else if (cmd == "run") {
      // Set from the old `paused` before it is cleared: a run request while already running does
      // not restart the pacing. The speed request compares with the old pace in the same way.
      turn.repaced = turn.repaced || paused;
      paused = false;
    } else if (cmd == "reset") {
      m.reset();
    } else if (cmd == "speed") {
      const bool rt = request.value("realtime", true);
      turn.repaced = turn.repaced || rt != realtime;
      realtime = rt;
    } else if (cmd == "trace") {
      const auto id = request.value("net", NetId{0});
      if (id >= m.nets().count()) return;
      // The net stays on the page when its trace is turned off later; only the recorder goes.
      show(id);
      trace(id, request.value("on", true));
      relayout = true;
    }
  }

  void measure_ratio(WallClock::time_point now) {
    // Until half a second of wall time has passed the old ratio stands, so it does not jump with
    // every poll.
    if (now - ratio_wall < kRatioEvery) return;
    const double wall = std::chrono::duration<double>(now - ratio_wall).count();
    // Simulated seconds per wall second: 250 ms simulated in 500 ms gives 0.5. While paused the
    // simulated time stands still and the ratio falls to 0.
    ratio = static_cast<double>(m.now() - ratio_sim) / static_cast<double>(kPicosPerSecond) / wall;
    ratio_wall = now;
    ratio_sim = m.now();
  }
};

View::View(Machine& m, int port, const std::vector<std::string>& traced, bool realtime)
    : impl_(std::make_unique<Impl>(m, port, realtime)) {
  Impl& d = *impl_;
  Nets& nets = m.nets();
  for (Nets::DriverId id = 0; id < nets.driver_count(); ++id)
    if (nets.driver_name(id) == "chip") d.chip_driver = id;
  // The order of these calls is the page's order: board pins, console and boot request pins, the
  // parts' nets, then further traced ones.
  for (int n = 0; n < board::kBoardPinCount; ++n) d.show(board::kPortPinOf[n]);
  for (const int pin : {board::kConsoleTxdPort, board::kConsoleRxdPort, board::kIspRequestPort})
    d.show(static_cast<NetId>(pin));
  std::vector<NetId> wave_nets;
  for (const std::string& name : traced) wave_nets.push_back(nets.existing(name));
  for (const Part* p : m.parts())
    for (const auto& [key, id] : m.part_nets(*p)) {
      d.show(id);
      wave_nets.push_back(id);
    }
  wave_nets.push_back(board::kConsoleTxdPort);
  wave_nets.push_back(board::kConsoleRxdPort);
  // The list may name a net twice, as when a part is wired to a console pin; show() and trace()
  // ignore the repeat.
  for (const NetId id : wave_nets) {
    d.show(id);
    d.trace(id, true);
  }
  // Time the machine ran before the view existed must not count in the first ratio.
  d.ratio_sim = m.now();
}

View::~View() {
  // Runs before impl_ frees the recorders, so no listener is left in the machine with a pointer to
  // one.
  for (auto& [id, t] : impl_->traces) impl_->m.nets().remove_listener(t.listener);
}

std::string View::address() const {
  return impl_->server.address();
}

void View::console_byte(std::uint8_t b) {
  Impl& d = *impl_;
  d.console_tail.push_back(static_cast<char>(b));
  // Trimmed in large steps so that most bytes cost only an append: at 32,769 bytes the oldest
  // 16,384 go and 16,385 stay.
  if (d.console_tail.size() > 2 * kConsoleTail) d.console_tail.erase(0, kConsoleTail);
  // With no page open nothing is queued for an update; a page that opens later gets the tail in
  // its snapshot.
  if (d.server.pages() == 0) return;
  d.console_pending.push_back(static_cast<char>(b));
  if (d.console_pending.size() > kConsoleTail) d.console_pending.erase(0, kConsoleTail / 2);
  if (d.console_times.size() < kConsoleTail) d.console_times.emplace_back(d.m.now(), b);
}

Turn View::poll() {
  Impl& d = *impl_;
  Turn turn;
  // Handled before the flags are copied below, so a pause or a new pace holds from this very turn.
  for (const std::string& request : d.server.take_requests()) d.handle(request, turn);
  turn.paused = d.paused;
  turn.realtime = d.realtime;
  const auto now = WallClock::now();
  d.measure_ratio(now);
  // Requests and keys are served on every poll; only sending is limited. The snapshot request is
  // taken after this test, so one that comes too early waits for the next message.
  if (d.server.pages() == 0 || now - d.last_update < kUpdateEvery) return turn;
  d.last_update = now;
  const bool asked = d.server.take_snapshot_request();
  // The exchange reads and clears the flag in one step, so a changed set of traces brings one
  // snapshot and updates follow.
  if (asked || std::exchange(d.relayout, false)) {
    json message = {{"type", "snapshot"}, {"board", d.layout()}, {"state", d.changes(true)}};
    d.server.publish(message.dump(), true);
  } else {
    d.server.publish(json{{"type", "update"}, {"state", d.changes(false)}}.dump(), false);
  }
  return turn;
}

}  // namespace sim::view
