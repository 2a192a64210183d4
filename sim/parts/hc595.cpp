#include "parts/hc595.hpp"

#include <bitset>
#include <memory>

#include "parts/part_options.hpp"

namespace sim {

Hc595::Hc595(BoardContext& ctx, Config config)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      log_(ctx.log),
      config_(std::move(config)),
      driver_(ctx.nets.add_driver("hc595 " + config_.name)) {
  listeners_.push_back(nets_.on_edge(config_.srclk, [this](NetId, bool rising) {
    if (rising) on_shift_clock();
  }));
  listeners_.push_back(nets_.on_edge(config_.rclk, [this](NetId, bool rising) {
    if (rising) on_latch_clock();
  }));
  if (config_.srclr) {
    listeners_.push_back(nets_.on_edge(*config_.srclr, [this](NetId, bool level) {
      if (level) return;
      stages_ = 0;
      after_delay(kChain);
    }));
  }
  if (config_.oe) {
    listeners_.push_back(
        nets_.on_edge(*config_.oe, [this](NetId, bool) { after_delay(kOutputs); }));
  }
  drive_chain_output();
  drive_outputs();
}

Hc595::~Hc595() {
  for (const auto id : listeners_) nets_.remove_listener(id);
  for (const auto id : pending_) sched_.cancel(id);
  // The outputs keep their last levels: parts go with the board, and
  // releasing them here would show every LED on them change as the run ends.
}

// SER is taken at the edge; QH' moves a propagation delay later.
void Hc595::on_shift_clock() {
  if (clearing()) return;
  before_shift_ = stages_;
  shifted_at_ = sched_.now();
  stages_ = static_cast<std::uint8_t>((stages_ << 1) | (nets_.level(config_.ser) ? 1 : 0));
  after_delay(kChain);
}

// The latch takes the stages' outputs, which a shift at this same instant
// (RCLK tied to SRCLK) has not moved yet.
void Hc595::on_latch_clock() {
  latch_ = shifted_at_ == sched_.now() ? before_shift_ : stages_;
  log_.info("hc595 " + config_.name + ": latch QH..QA " + std::bitset<8>(latch_).to_string());
  after_delay(kOutputs);
}

// A newer change of the same outputs within the delay replaces the pending
// one: the outputs then move once, to the newer state.
void Hc595::after_delay(Update which) {
  sched_.cancel(pending_[which]);
  pending_[which] = sched_.schedule_in(kPropagation, [this, which] {
    pending_[which] = 0;
    if (which == kChain) {
      drive_chain_output();
    } else {
      drive_outputs();
    }
  });
}

void Hc595::drive_chain_output() {
  if (config_.qh2) nets_.drive(*config_.qh2, driver_, stages_ & 0x80 ? Drive::High : Drive::Low);
}

void Hc595::drive_outputs() {
  for (unsigned i = 0; i < 8; ++i) {
    if (!config_.q[i]) continue;
    const Drive how = !enabled() ? Drive::Release : (latch_ >> i) & 1u ? Drive::High : Drive::Low;
    nets_.drive(*config_.q[i], driver_, how);
  }
}

std::vector<PartKey> Hc595::keys() const {
  return {{"latch", PartValueType::Number, false,
           "the output latch, QA as bit 0 (what QA..QH show while /OE is low)"},
          {"enabled", PartValueType::Flag, false, "/OE low: the outputs drive"}};
}

PartValue Hc595::on_get(const std::string& key) const {
  if (key == "enabled") return enabled();
  return static_cast<double>(latch_);
}

namespace {

constexpr const char* kPart = "hc595";
constexpr std::array<const char*, 8> kOutputs = {"qa", "qb", "qc", "qd", "qe", "qf", "qg", "qh"};

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys(kPart, options,
                 {"ser", "srclk", "rclk", "oe", "srclr", "qh2", "qa", "qb", "qc", "qd", "qe", "qf",
                  "qg", "qh", "name"});
  Hc595::Config c;
  c.ser = po::net(ctx, kPart, options, "ser");
  c.srclk = po::net(ctx, kPart, options, "srclk");
  c.rclk = po::net(ctx, kPart, options, "rclk");
  c.oe = po::optional_net(ctx, kPart, options, "oe");
  c.srclr = po::optional_net(ctx, kPart, options, "srclr");
  c.qh2 = po::optional_net(ctx, kPart, options, "qh2");
  // RCLK may share SRCLK's net (the storage register then shows the shift
  // register one clock behind); every other pin needs a net of its own.
  const std::optional<NetId> rclk = c.rclk == c.srclk ? std::nullopt : std::optional<NetId>(c.rclk);
  std::vector<po::KeyedNet> nets = {{"ser", c.ser}, {"srclk", c.srclk}, {"rclk", rclk},
                                    {"oe", c.oe},   {"srclr", c.srclr}, {"qh2", c.qh2}};
  c.q = po::port_nets(ctx, kPart, options, kOutputs, nets);
  po::distinct_nets(ctx, kPart, nets);
  c.name = po::text(options, "name", ctx.nets.name(c.ser));
  return std::make_unique<Hc595>(ctx, std::move(c));
}

const PartRegistration kRegistration{
    {kPart,
     "hc595:ser=NET,srclk=NET,rclk=NET[,oe=NET][,srclr=NET][,qh2=NET][,qa=NET..qh=NET]"
     "[,name=TEXT]",
     make}};

}  // namespace

}  // namespace sim
