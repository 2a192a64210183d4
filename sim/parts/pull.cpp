/*
 * Puts a pull on a net for as long as the part exists; both registered kinds share one factory,
 * which checks for an opposing pull before the constructor sets its own.
 */
#include "parts/pull.hpp"

#include <memory>
#include <string>

#include "parts/part_options.hpp"

namespace sim {

PullResistor::PullResistor(BoardContext& ctx, NetId net, Pull pull)
    : nets_(ctx.nets), net_(net), pull_(pull) {
  nets_.set_pull(net_, pull_);
}

PullResistor::~PullResistor() {
  // Clears the pull only while it is still this part's value, so a different setting made since
  // then stays.
  if (nets_.pull(net_) == pull_) nets_.set_pull(net_, Pull::None);
}

namespace {

PartRegistry::Factory factory(const char* kind, Pull pull) {
  return [kind, pull](BoardContext& ctx, const PartOptions& options) -> std::unique_ptr<Part> {
    namespace po = part_options;
    po::check_keys(kind, options, {"net"});
    const NetId net = po::net(ctx, kind, options, "net");
    // Only the opposite direction is refused; a second pull the same way passes.
    const Pull other = pull == Pull::Up ? Pull::Down : Pull::Up;
    if (ctx.nets.pull(net) == other)
      throw OptionError("net", std::string(kind) + ": " + ctx.nets.name(net) +
                                   " already has a pull resistor the other way");
    return std::make_unique<PullResistor>(ctx, net, pull);
  };
}

const PartRegistration kPullUp{{"pullup", "pullup:NET", factory("pullup", Pull::Up), "net"}};
const PartRegistration kPullDown{
    {"pulldown", "pulldown:NET", factory("pulldown", Pull::Down), "net"}};

}  // namespace

}  // namespace sim
