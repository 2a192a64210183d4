// The sending half of a serial line: bytes become frames on a net.
//
// Frames go out back to back, each in the format the format source gives at
// the moment the frame starts (a terminal set to match the UART, or a fixed
// rate). The line is driven push-pull while a frame is on it and released
// in between, so the net's idle level (or a pull-up) holds it high at rest
// and another sender may use the same net while this one is quiet. Used by
// the board's console on RXD0 and by parts that talk serial.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "core/nets.hpp"
#include "core/serial_format.hpp"
#include "core/time.hpp"

namespace sim {

class SerialTx {
 public:
  using FormatSource = std::function<SerialFormat()>;
  // Called as each frame starts, with its byte.
  using FrameListener = std::function<void(std::uint8_t)>;

  SerialTx(Scheduler& sched, Nets& nets, NetId net, std::string driver_name, FormatSource format);
  ~SerialTx();
  SerialTx(const SerialTx&) = delete;
  SerialTx& operator=(const SerialTx&) = delete;

  void send(std::uint8_t byte);
  void send(const std::string& bytes);
  void set_frame_listener(FrameListener listener) { on_frame_ = std::move(listener); }

  bool busy() const { return busy_; }
  std::size_t queued() const { return queue_.size(); }
  // When the frame on the line now (or, if idle, the next one) started.
  Picos frame_start() const { return frame_start_; }

 private:
  void start_frame();
  void on_bit();

  Scheduler& sched_;
  Nets& nets_;
  NetId net_;
  Nets::DriverId driver_;
  FormatSource format_;
  FrameListener on_frame_;
  std::deque<std::uint8_t> queue_;
  SerialFormat frame_format_;
  SerialFormat::Bits bits_;
  unsigned next_bit_ = 0;
  bool busy_ = false;
  Picos frame_start_ = 0;
  Scheduler::Id event_ = 0;
};

}  // namespace sim
