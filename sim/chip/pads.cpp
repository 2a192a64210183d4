/*
 * Decides what the chip drives on each pin and which level each peripheral input sees. GPIO
 * direction and latch bits and the peripherals' output levels are stored even while another
 * function has the pin; update() turns the state of the pin's present owner into one drive on the
 * net. In the other direction, net edges refresh a local copy of the levels and go to the watcher
 * of the owning function. Outputs computed late are brought up to date through a sync hook before
 * a pin changes function or drive mode.
 */
#include "chip/pads.hpp"

#include <string>

namespace sim {

namespace {

using F = PinFunction;
constexpr F R = F::Reserved;

// PINSEL codes 01, 10, 11 per pin (code 00 is GPIO everywhere).
constexpr F kFunctions[Pads::kPins][3] = {
    {F::Txd0, F::Mat3_1, R},         // P0.0
    {F::Rxd0, F::Mat3_2, R},         // P0.1
    {F::Scl0, F::Cap0_0, R},         // P0.2
    {F::Sda0, F::Mat0_0, R},         // P0.3
    {F::Sck0, F::Cap0_1, R},         // P0.4
    {F::Miso0, F::Mat0_1, R},        // P0.5
    {F::Mosi0, F::Cap0_2, R},        // P0.6
    {F::Ssel0, F::Mat2_0, R},        // P0.7
    {F::Txd1, F::Mat2_1, R},         // P0.8
    {F::Rxd1, F::Mat2_2, R},         // P0.9
    {F::Rts1, F::Cap1_0, F::Ad0_3},  // P0.10
    {F::Cts1, F::Cap1_1, F::Ad0_4},  // P0.11
    {F::Dsr1, F::Mat1_0, F::Ad0_5},  // P0.12
    {R, F::Mat1_1, F::Dtr1},         // P0.13
    {F::Eint1, F::Sck1, F::Dcd1},    // P0.14
    {F::Eint2, R, F::Ri1},           // P0.15
    {F::Eint0, F::Mat0_2, R},        // P0.16
    {F::Scl1, F::Cap1_2, R},         // P0.17
    {F::Sda1, F::Cap1_3, R},         // P0.18
    {F::Miso1, F::Mat1_2, R},        // P0.19
    {F::Mosi1, F::Mat1_3, R},        // P0.20
    {F::Ssel1, F::Mat3_0, R},        // P0.21
    {R, R, F::Ad0_0},                // P0.22
    {R, R, F::Ad0_1},                // P0.23
    {R, R, F::Ad0_2},                // P0.24
    {R, R, F::Ad0_6},                // P0.25
    {R, R, F::Ad0_7},                // P0.26
    {F::Trst, F::Cap2_0, R},         // P0.27
    {F::Tms, F::Cap2_1, R},          // P0.28
    {F::Tck, F::Cap2_2, R},          // P0.29
    {F::Tdi, F::Mat3_3, R},          // P0.30
    {F::Tdo, R, R},                  // P0.31
};

// Indexed by the enum's value, so the order must follow PinFunction; the assertion below catches a
// wrong count but not two names swapped.
constexpr const char* kNames[] = {
    "GPIO",   "reserved", "TXD0",   "RXD0",   "TXD1",   "RXD1",   "RTS1",   "CTS1",
    "DSR1",   "DTR1",     "DCD1",   "RI1",    "SCL0",   "SDA0",   "SCL1",   "SDA1",
    "SCK0",   "MISO0",    "MOSI0",  "SSEL0",  "SCK1",   "MISO1",  "MOSI1",  "SSEL1",
    "EINT0",  "EINT1",    "EINT2",  "MAT0.0", "MAT0.1", "MAT0.2", "MAT1.0", "MAT1.1",
    "MAT1.2", "MAT1.3",   "MAT2.0", "MAT2.1", "MAT2.2", "MAT3.0", "MAT3.1", "MAT3.2",
    "MAT3.3", "CAP0.0",   "CAP0.1", "CAP0.2", "CAP1.0", "CAP1.1", "CAP1.2", "CAP1.3",
    "CAP2.0", "CAP2.1",   "CAP2.2", "AD0.0",  "AD0.1",  "AD0.2",  "AD0.3",  "AD0.4",
    "AD0.5",  "AD0.6",    "AD0.7",  "TRST",   "TMS",    "TCK",    "TDI",    "TDO",
};
static_assert(std::size(kNames) == static_cast<std::size_t>(PinFunction::Count),
              "one name per pin function");

bool is_analog(F f) {
  // Relies on the eight AD0 functions being consecutive in PinFunction.
  return f >= F::Ad0_0 && f <= F::Ad0_7;
}

// The one pin each peripheral function can appear on.
struct HomePins {
  std::array<unsigned, static_cast<std::size_t>(F::Count)> pin{};
  constexpr HomePins() {
    // kPins means "no pin". GPIO and Reserved keep it, as does any function missing from the
    // table; MAT3.1, found in the row of P0.0, gets 0.
    for (auto& p : pin) p = Pads::kPins;
    for (unsigned n = 0; n < Pads::kPins; ++n)
      for (F f : kFunctions[n])
        if (f != R) pin[static_cast<std::size_t>(f)] = n;
  }
};
constexpr HomePins kHome;

unsigned home_pin(F f) {
  return kHome.pin[static_cast<std::size_t>(f)];
}

}  // namespace

PinFunction pin_function(unsigned pin, unsigned code) {
  if (pin >= Pads::kPins || code > 3) return R;
  // Code 0 has no column, hence the minus one: pin 10 with code 3 reads column 2, AD0.3.
  return code == 0 ? F::Gpio : kFunctions[pin][code - 1];
}

std::string_view function_name(PinFunction f) {
  return kNames[static_cast<std::size_t>(f)];
}

Pads::Pads(Nets& nets, Log& log) : nets_(nets), log_(log), driver_(nets.add_driver("chip")) {
  for (unsigned pin = 0; pin < kPins; ++pin) {
    // Edges report only changes, so the levels already on the nets have to be read once at the
    // start.
    if (nets_.level(pin)) levels_ |= 1u << pin;
    listeners_[pin] = nets_.on_edge(
        pin, [this](NetId p, bool level) { on_pin_edge(p, level); }, false);
  }
}

Pads::~Pads() {
  for (unsigned pin = 0; pin < kPins; ++pin) {
    // The hook and the listener both capture this, so they go before the drive is released; the
    // edge that a release may cause then no longer reaches this pin's listener.
    if (late_pins_ & (1u << pin)) nets_.set_sync(pin, driver_, nullptr);
    nets_.remove_listener(listeners_[pin]);
    nets_.drive(pin, driver_, Drive::Release);
  }
}

void Pads::claim_output(PinFunction f, bool level) {
  Claim& c = claims_[static_cast<std::size_t>(f)];
  c.output = true;
  // The level given with the claim is also the one reset() restores.
  c.level = c.reset_level = level;
  if (const unsigned pin = home_pin(f); pin < kPins) update(pin);
}

void Pads::claim_input(PinFunction f) {
  // The flag drives nothing; it tells report_unmodelled that a model stands behind the function.
  claims_[static_cast<std::size_t>(f)].input = true;
}

void Pads::on_pin_edge(unsigned pin, bool level) {
  // The copy is updated before the watcher runs, so a watcher that calls input_level sees the new
  // level.
  levels_ = level ? levels_ | (1u << pin) : levels_ & ~(1u << pin);
  const Claim& c = claims_[static_cast<std::size_t>(function_[pin])];
  if (c.watcher) c.watcher(level);
}

bool Pads::input_level(PinFunction f) const {
  const unsigned pin = home_pin(f);
  // An input without its pin reads high. The tests before the shift also keep it below the number
  // of pins.
  return pin >= kPins || function_[pin] != f || (levels_ >> pin) & 1;
}

void Pads::watch_input(PinFunction f, std::function<void(bool)> on_change) {
  claims_[static_cast<std::size_t>(f)].watcher = std::move(on_change);
}

// Tells the watcher of `f` if giving or taking its pin changed its level.
void Pads::notify_input(PinFunction f, bool before) {
  const Claim& c = claims_[static_cast<std::size_t>(f)];
  // A level has two values, so one that differs from before must be !before.
  if (c.watcher && input_level(f) != before) c.watcher(!before);
}

void Pads::set_function(unsigned pin, PinFunction f) {
  if (pin >= kPins || function_[pin] == f) return;
  const PinFunction old = function_[pin];
  // Brings a late output of the old function up to now while that function still owns the pin.
  nets_.sync(pin);
  // Both levels must be taken before the pin changes hands. Giving a low P0.1 to RXD0, for
  // example, finds new_before high, as RXD0 had no pin; afterwards it reads low, and its watcher
  // is called with false.
  const bool old_before = input_level(old), new_before = input_level(f);
  function_[pin] = f;
  // The hook looks up the owner when it runs, so this second call reaches the new function's late
  // output, before update() drives its level.
  nets_.sync(pin);
  notify_input(old, old_before);
  notify_input(f, new_before);
  analog_ = is_analog(f) ? analog_ | (1u << pin) : analog_ & ~(1u << pin);
  report_unmodelled(pin, f);
  update(pin);
}

unsigned Pads::home(PinFunction f) {
  return home_pin(f);
}

bool Pads::routed(PinFunction f) const {
  const unsigned pin = home_pin(f);
  return pin < kPins && function_[pin] == f;
}

void Pads::set_gpio(std::uint32_t dir, std::uint32_t latch) {
  // A latch bit matters only where the pin is, or was, an output. With dir staying 0x1 and latch
  // going from 0x0 to 0x3, only bit 0 counts as changed.
  std::uint32_t changed = (dir ^ dir_) | ((latch ^ latch_) & (dir | dir_));
  dir_ = dir;
  latch_ = latch;
  while (changed) {
    const unsigned pin = static_cast<unsigned>(__builtin_ctz(changed));
    changed &= changed - 1;
    // A pin lent to a peripheral is skipped, but the stored bits take effect when set_function
    // gives it back to GPIO.
    if (function_[pin] == PinFunction::Gpio) update(pin);
  }
}

void Pads::set_output(PinFunction f, bool level) {
  Claim& c = claims_[static_cast<std::size_t>(f)];
  if (c.level == level) return;
  // Kept even when the function has no pin now, so that a later set_function starts from the right
  // level.
  c.level = level;
  const unsigned pin = home_pin(f);
  if (pin < kPins && function_[pin] == f) update(pin);
}

void Pads::set_late_output(PinFunction f, std::function<void()> sync) {
  const unsigned pin = home_pin(f);
  if (pin >= kPins) return;
  Claim& c = claims_[static_cast<std::size_t>(f)];
  c.sync = std::move(sync);
  // An empty function withdraws the late output and its hook.
  if (!c.sync) {
    late_pins_ &= ~(1u << pin);
    nets_.set_sync(pin, driver_, nullptr);
    return;
  }
  late_pins_ |= 1u << pin;
  nets_.set_sync(pin, driver_, [this, pin] {
    // The hook belongs to the pin and not to f, so it asks who owns the pin at the time of the
    // call; an owner without a sync of its own is left alone.
    const Claim& now_there = claims_[static_cast<std::size_t>(function_[pin])];
    if (now_there.sync) now_there.sync();
  });
}

bool Pads::output_watched(PinFunction f) const {
  // Checking routed first keeps a function without a home pin from reaching the nets with an
  // invalid number.
  return routed(f) && nets_.watched(home_pin(f));
}

void Pads::sync_late_pins() const {
  for (std::uint32_t pins = late_pins_; pins; pins &= pins - 1)
    nets_.sync(static_cast<unsigned>(__builtin_ctz(pins)));
}

void Pads::set_open_drain(unsigned pin, bool on) {
  if (pin >= kPins) return;
  // Changes due up to now must still be driven in the old mode.
  nets_.sync(pin);
  open_drain_ = on ? open_drain_ | (1u << pin) : open_drain_ & ~(1u << pin);
  update(pin);
}

void Pads::reset() {
  // Cleared before the loop, so that update() finds every pin a GPIO input and releases it.
  dir_ = latch_ = 0;
  analog_ = 0;
  for (auto& c : claims_) c.level = c.reset_level;
  for (unsigned pin = 0; pin < kPins; ++pin) {
    function_[pin] = PinFunction::Gpio;
    update(pin);
  }
}

void Pads::update(unsigned pin) {
  const PinFunction f = function_[pin];
  const std::uint32_t bit = 1u << pin;
  // Release stays for GPIO inputs and for functions with no output claim, such as peripheral
  // inputs.
  Drive how = Drive::Release;
  if (f == PinFunction::Gpio) {
    if (dir_ & bit) how = latch_ & bit ? Drive::High : Drive::Low;
  } else if (const Claim& c = claims_[static_cast<std::size_t>(f)]; c.output) {
    how = c.level ? Drive::High : Drive::Low;
  }
  if (open_drain_ & bit) {
    // An open-drain pin never drives high: a latch bit of 1 lets the line go, and a 0 pulls it
    // low.
    if (how == Drive::High) how = Drive::Release;
    if (how == Drive::Low) how = Drive::OpenDrainLow;
  }
  nets_.drive(pin, driver_, how);
}

void Pads::report_unmodelled(unsigned pin, PinFunction f) {
  if (f == PinFunction::Gpio || f == PinFunction::Reserved) return;
  const Claim& c = claims_[static_cast<std::size_t>(f)];
  // Either claim is enough to stay quiet. Since set_function returns early when nothing changes,
  // the message comes once per change and not on every write of the same selection.
  if (c.output || c.input) return;
  log_.unimplemented(Nets::pin_name(pin) + " given to " + std::string(function_name(f)) +
                     ", which is not modelled: the chip leaves the pin undriven");
}

}  // namespace sim
