/*
 * Ties one I2C device to its two nets: edges of both lines flow into the target, and the target's
 * pulls flow back to SDA through the device's own driver.
 */
#include "parts/i2c_wiring.hpp"

#include "parts/i2c_buses.hpp"

namespace sim {

I2cWiring::I2cWiring(BoardContext& ctx, const std::string& name, NetId sda, NetId scl,
                     I2cTiming timing, I2cDevice& device)
    : nets_(ctx.nets),
      sda_(sda),
      scl_(scl),
      driver_(nets_.add_driver(name)),
      target_(ctx.sched, ctx.log, name, timing, device, [this](bool low) {
        nets_.drive(sda_, driver_, low ? Drive::OpenDrainLow : Drive::Release);
      }) {
  // The target drops an edge to a level it already holds, so it starts from the nets' real levels.
  target_.set_levels(nets_.level(scl_), nets_.level(sda_));
  sda_listener_ = nets_.on_edge(sda_, [this](NetId, bool level) { target_.on_sda(level); });
  scl_listener_ = nets_.on_edge(scl_, [this](NetId, bool level) { target_.on_scl(level); });
  buses_ = ctx.i2c_buses;
  if (buses_) bus_member_ = buses_->add_device(sda_, scl_, driver_, device);
}

I2cWiring::~I2cWiring() {
  if (buses_) buses_->remove_device(bus_member_);
  nets_.remove_listener(sda_listener_);
  nets_.remove_listener(scl_listener_);
  // A pull still in force would outlive the device on SDA.
  nets_.drive(sda_, driver_, Drive::Release);
}

}  // namespace sim
