#include "parts/led.hpp"

#include <memory>

#include "parts/part_options.hpp"

namespace sim {

Led::Led(BoardContext& ctx, NetId net, bool lit_when, std::string name)
    : nets_(ctx.nets), log_(ctx.log), net_(net), lit_when_(lit_when), name_(std::move(name)) {
  listener_ = nets_.on_edge(net_, [this](NetId, bool) {
    ++changes_;
    log_.info("led " + name_ + ": " + (lit() ? "on" : "off"));
  });
}

Led::~Led() {
  nets_.remove_listener(listener_);
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("led", options, {"net", "on", "name"});
  const NetId net = po::net(ctx, "led", options, "net");
  const auto name = options.find("name");
  return std::make_unique<Led>(ctx, net, po::level("led", options, "on", true),
                               name != options.end() ? name->second : ctx.nets.name(net));
}

const PartRegistration kRegistration{{"led", "led:net=NET[,on=high|low][,name=TEXT]", make, "net"}};

}  // namespace

}  // namespace sim
