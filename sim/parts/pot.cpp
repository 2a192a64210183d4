#include "parts/pot.hpp"

#include <memory>

#include "parts/part_options.hpp"

namespace sim {

Pot::Pot(BoardContext& ctx, NetId net, double volts)
    : nets_(ctx.nets), net_(net), driver_(nets_.add_driver("pot")), volts_(volts) {
  nets_.set_voltage(net_, driver_, volts_);
}

Pot::~Pot() {
  nets_.set_source(net_, driver_, nullptr);
}

void Pot::set_volts(double volts) {
  volts_ = volts;
  nets_.set_voltage(net_, driver_, volts_);
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("pot", options, {"net", "volts"});
  const NetId net = po::net(ctx, "pot", options, "net");
  if (!options.count("volts")) throw OptionError("volts", "pot: option 'volts' is required");
  return std::make_unique<Pot>(ctx, net, po::number("pot", options, "volts", 0, 0, kSupplyVolts));
}

const PartRegistration kRegistration{{"pot", "pot:net=NET,volts=0..3.3", make}};

}  // namespace

}  // namespace sim
