/*
 * Pulls one net low through its own open-drain driver. The constructor turns each time span into a
 * pair of scheduler events that call set(), which tests can also call directly; without spans,
 * only such calls move the net.
 */
#include "parts/hold.hpp"

#include <memory>

namespace sim {

Hold::Hold(BoardContext& ctx, NetId net, std::vector<part_options::Span> spans)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      log_(ctx.log),
      net_(net),
      driver_(nets_.add_driver("hold")),
      spans_(std::move(spans)) {
  for (std::size_t i = 0; i < spans_.size(); ++i) schedule(i);
}

Hold::~Hold() {
  for (const auto id : events_) sched_.cancel(id);
  nets_.drive(net_, driver_, Drive::Release);
}

void Hold::set(bool holding) {
  // The driver's state on the net is the only record of holding, so a repeated request changes and
  // logs nothing.
  if ((nets_.driving(net_, driver_) == Drive::OpenDrainLow) == holding) return;
  nets_.drive(net_, driver_, holding ? Drive::OpenDrainLow : Drive::Release);
  log_.info("hold: " + nets_.name(net_) + (holding ? " held low" : " let go"));
}

void Hold::schedule(std::size_t index) {
  const part_options::Span& s = spans_[index];
  // A span that is already over, or ends right now, gets no events.
  if (s.end <= sched_.now()) return;
  events_.push_back(sched_.schedule(s.start, [this] { set(true); }));
  events_.push_back(sched_.schedule(s.end, [this] { set(false); }));
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("hold", options, {"net", "at"});
  const NetId net = po::net(ctx, "hold", options, "net");
  return std::make_unique<Hold>(ctx, net, po::spans("hold", options, "at"));
}

const PartRegistration kRegistration{{"hold", "hold:net=NET[,at=START-END[/START-END...]]", make}};

}  // namespace

}  // namespace sim
