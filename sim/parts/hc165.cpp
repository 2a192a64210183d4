/*
 * Models the chip by reacting to net edges. A low load net or a change on a wired input while it
 * is low runs load(), which copies inputs() into stages_; clock edges run on_clock_input(), which
 * shifts them. Both end in update_qh(), which drives QH from the top stage after the propagation
 * delay. Loading takes priority over shifting. The factory at the end builds the Config from the
 * attach options.
 */
#include "parts/hc165.hpp"

#include <bitset>
#include <memory>

#include "parts/part_options.hpp"

namespace sim {

Hc165::Hc165(BoardContext& ctx, Config config)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      log_(ctx.log),
      config_(std::move(config)),
      driver_(ctx.nets.add_driver("hc165 " + config_.name)) {
  // Starts from the real level: if CLK INH is already high, a later CLK rise leaves the OR
  // unchanged and must not count as a clock edge.
  clock_ = clock_level();
  listeners_.push_back(nets_.on_edge(config_.pl, [this](NetId, bool level) {
    if (!level) load();
  }));
  listeners_.push_back(nets_.on_edge(config_.clk, [this](NetId, bool) { on_clock_input(); }));
  if (config_.clkinh) {
    listeners_.push_back(nets_.on_edge(*config_.clkinh, [this](NetId, bool) { on_clock_input(); }));
  }
  for (const auto& in : config_.inputs) {
    if (!in) continue;
    listeners_.push_back(nets_.on_edge(*in, [this](NetId, bool) {
      if (loading()) load();
    }));
  }
  if (loading()) {
    load();
  } else {
    nets_.drive(config_.qh, driver_, Drive::Low);
  }
}

Hc165::~Hc165() {
  for (const auto id : listeners_) nets_.remove_listener(id);
  sched_.cancel(pending_);
  nets_.drive(config_.qh, driver_, Drive::Release);
}

void Hc165::set_value(std::uint8_t value) {
  config_.value = value;
  if (loading()) load();
}

std::uint8_t Hc165::inputs() const {
  std::uint8_t v = config_.value;
  for (unsigned i = 0; i < 8; ++i) {
    if (!config_.inputs[i]) continue;
    // A wired input replaces its bit of the value: 0xA5 with net A low gives 0xA4.
    v = static_cast<std::uint8_t>((v & ~(1u << i)) | (nets_.level(*config_.inputs[i]) << i));
  }
  return v;
}

bool Hc165::clock_level() const {
  return nets_.level(config_.clk) || (config_.clkinh && nets_.level(*config_.clkinh));
}

void Hc165::on_clock_input() {
  const bool was = clock_;
  clock_ = clock_level();
  // clock_ is updated before this test, even while loading, so a rise during a load is not counted
  // later. With 0xA5 in the stages and SER high, a shift gives 0x4B.
  if (was || !clock_ || loading()) return;
  const bool ser = config_.ser && nets_.level(*config_.ser);
  stages_ = static_cast<std::uint8_t>((stages_ << 1) | (ser ? 1 : 0));
  update_qh();
}

void Hc165::load() {
  stages_ = inputs();
  log_.info("hc165 " + config_.name + ": load H..A " + std::bitset<8>(stages_).to_string());
  update_qh();
}

void Hc165::update_qh() {
  // Keeps at most one change pending. The event reads stages_ when it runs, so a newer load or
  // shift within the delay restarts the wait and only the latest state reaches QH.
  sched_.cancel(pending_);
  pending_ = sched_.schedule_in(kPropagation, [this] {
    pending_ = 0;
    nets_.drive(config_.qh, driver_, stages_ & 0x80 ? Drive::High : Drive::Low);
  });
}

namespace {

constexpr const char* kPart = "hc165";
constexpr std::array<const char*, 8> kInputs = {"a", "b", "c", "d", "e", "f", "g", "h"};

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys(kPart, options,
                 {"pl", "clk", "clkinh", "ser", "qh", "value", "a", "b", "c", "d", "e", "f", "g",
                  "h", "name"});
  Hc165::Config c;
  c.pl = po::net(ctx, kPart, options, "pl");
  c.clk = po::net(ctx, kPart, options, "clk");
  c.qh = po::net(ctx, kPart, options, "qh");
  c.clkinh = po::optional_net(ctx, kPart, options, "clkinh");
  c.ser = po::optional_net(ctx, kPart, options, "ser");
  c.value =
      static_cast<std::uint8_t>(po::integer(kPart, options, "value", 0, 0, 255, po::Shown::Hex));
  std::vector<po::KeyedNet> nets = {
      {"pl", c.pl}, {"clk", c.clk}, {"qh", c.qh}, {"clkinh", c.clkinh}, {"ser", c.ser}};
  c.inputs = po::port_nets(ctx, kPart, options, kInputs, nets);
  po::distinct_nets(ctx, kPart, nets);
  c.name = po::text(options, "name", ctx.nets.name(c.qh));
  return std::make_unique<Hc165>(ctx, std::move(c));
}

const PartRegistration kRegistration{
    {kPart,
     "hc165:pl=NET,clk=NET,qh=NET[,clkinh=NET][,ser=NET][,value=0xA5][,a=NET..h=NET]"
     "[,name=TEXT]",
     make}};

}  // namespace

}  // namespace sim
