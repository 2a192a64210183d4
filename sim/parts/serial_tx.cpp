#include "parts/serial_tx.hpp"

namespace sim {

SerialTx::SerialTx(Scheduler& sched, Nets& nets, NetId net, std::string driver_name,
                   FormatSource format)
    : sched_(sched),
      nets_(nets),
      net_(net),
      driver_(nets.add_driver(std::move(driver_name))),
      format_(std::move(format)) {}

SerialTx::~SerialTx() {
  sched_.cancel(event_);
  nets_.drive(net_, driver_, Drive::Release);
}

void SerialTx::send(std::uint8_t byte) {
  queue_.push_back(byte);
  if (!busy_) {
    frame_start_ = sched_.now();
    start_frame();
  }
}

void SerialTx::send(const std::string& bytes) {
  for (char c : bytes) send(static_cast<std::uint8_t>(c));
}

void SerialTx::start_frame() {
  const std::uint8_t byte = queue_.front();
  queue_.pop_front();
  busy_ = true;
  frame_format_ = format_();
  bits_ = frame_format_.bits(frame_format_.mask(byte));
  next_bit_ = 0;
  if (on_frame_) on_frame_(byte);
  on_bit();
}

// Puts bit `next_bit_` and the equal bits after it on the line (the stop
// bits count as one more high bit), then waits for the next change.
void SerialTx::on_bit() {
  event_ = 0;
  const SerialFormat& f = frame_format_;
  const unsigned stop = bits_.count;  // index of the stop bits
  const auto level_of = [&](unsigned i) { return i >= stop || bits_.level[i]; };
  if (next_bit_ <= stop) {
    const bool level = level_of(next_bit_);
    nets_.drive(net_, driver_, level ? Drive::High : Drive::Low);
    while (next_bit_ <= stop && level_of(next_bit_) == level) ++next_bit_;
    const Picos until = next_bit_ > stop ? f.frame_time() : f.after(2 * next_bit_);
    event_ = sched_.schedule(frame_start_ + until, [this] { on_bit(); });
    return;
  }
  frame_start_ += f.frame_time();
  if (!queue_.empty()) {
    start_frame();
    return;
  }
  busy_ = false;
  nets_.drive(net_, driver_, Drive::Release);
}

}  // namespace sim
