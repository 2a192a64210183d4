/*
 * Presses and releases one net's button from a list of time spans or on direct calls. The
 * constructor passes over spans that have already ended and starts a chain with at most one event
 * pending: each event acts, then schedule_next() books the following one, with next_ marking the
 * span in hand. The chain, outside callers and the "pressed" key all go through press() and
 * release(), which keep pressed_ in step with the drive.
 */
#include "parts/button.hpp"

#include <memory>

namespace sim {

Button::Button(BoardContext& ctx, NetId net, bool level, std::vector<part_options::Span> spans)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      net_(net),
      level_(level),
      driver_(nets_.add_driver("button")),
      spans_(std::move(spans)) {
  while (next_ < spans_.size() && spans_[next_].end <= sched_.now()) ++next_;
  schedule_next();
}

Button::~Button() {
  // The pending event holds this, so it must be gone before the object is.
  sched_.cancel(event_);
  nets_.drive(net_, driver_, Drive::Release);
}

void Button::press() {
  pressed_ = true;
  nets_.drive(net_, driver_, level_ ? Drive::High : Drive::OpenDrainLow);
}

void Button::release() {
  pressed_ = false;
  nets_.drive(net_, driver_, Drive::Release);
}

// Presses at the start of span next_ and releases at its end.
void Button::schedule_next() {
  event_ = 0;
  if (next_ >= spans_.size()) return;
  const part_options::Span& s = spans_[next_];
  // With 10ms-120ms at time 0, press() runs at 10 ms; the event's own call then finds pressed_
  // true and books the release for 120 ms below.
  if (!pressed_ && s.start > sched_.now()) {
    event_ = sched_.schedule(s.start, [this] {
      press();
      schedule_next();
    });
    return;
  }
  if (!pressed_) press();
  event_ = sched_.schedule(s.end, [this] {
    release();
    ++next_;
    schedule_next();
  });
}

std::vector<PartKey> Button::keys() const {
  return {{"pressed", PartValueType::Flag, true, "held down (true) or let go"}};
}

void Button::on_set(const std::string&, const PartValue& value) {
  if (std::get<bool>(value))
    press();
  else
    release();
}

PartValue Button::on_get(const std::string&) const {
  return pressed_;
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("button", options, {"net", "level", "press"});
  const NetId net = po::net(ctx, "button", options, "net");
  return std::make_unique<Button>(ctx, net, po::level("button", options, "level", false),
                                  po::spans("button", options, "press"));
}

const PartRegistration kRegistration{
    {"button", "button:net=NET[,level=low|high][,press=START-END/...]", make, "net"}};

}  // namespace

}  // namespace sim
