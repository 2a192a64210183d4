// The board in the browser (lpc2103-sim --view): serves the page, samples
// the machine between the run's slices and sends what changed, applies what
// the page asks for.
//
// Sampled: every board pin, the console pins and every net a part is wired
// to (drive, level, pull, analog voltage; the port pin's function and
// direction), each part's keys through Part::get(), the console's bytes,
// and the edges of the traced nets (the run's --trace/board file nets, the
// nets of the parts and the console, and any the page picks) as
// WaveRecorder pieces. Sent as changes against what was last sent, at most
// kMaxUpdatesPerSecond times a second of wall time; a page that opens (or
// fell behind) gets a snapshot: the board's layout, the whole state and the
// console's last kConsoleTail bytes.
//
// The page asks (JSON over the WebSocket): keys for the console, a part's
// key set (through Part::set(), as a scenario sets it: errors go back to
// the page), run, pause, reset, the pace (real time or flat out), a net to
// trace or not. The simulation thread does all of it inside poll(); the
// server's thread only moves messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/machine.hpp"
#include "view/view_server.hpp"
#include "view/wave_recorder.hpp"

namespace sim::view {

inline constexpr int kMaxUpdatesPerSecond = 30;
inline constexpr std::size_t kConsoleTail = 16 * 1024;

// What the run loop is to do after a poll.
struct Turn {
  std::string keys;       // typed on the page, for the console (as --console keys)
  bool paused = false;    // run nothing now; poll again shortly
  bool realtime = false;  // the pace the page asks for
  bool repaced = false;   // pause ended or the pace changed: pace from now on
};

class View {
 public:
  // Serves on 127.0.0.1:`port` (0: any free port); throws std::runtime_error.
  // `traced`: the nets the run traces (names as given).
  View(Machine& m, int port, const std::vector<std::string>& traced, bool realtime);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  std::string address() const;
  void console_byte(std::uint8_t b);  // each byte the board sends on its console
  Turn poll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::view
