/*
 * Models a one-wire thermometer on top of OneWireTarget. Edges on the pin go to the base through
 * on_line(), and the base is given a lambda to pull the line low. reset() goes back to waiting for
 * a command; function_byte() then runs one command, or gathers the three bytes of a scratchpad
 * write, and ignores further bytes until the next reset. temp_ is the temperature around the part,
 * reading_ the last converted one, and a conversion carries one into the other when its time is
 * up.
 */
#include "parts/ds18b20.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "core/hex.hpp"
#include "parts/part_options.hpp"

namespace sim {

namespace {

constexpr std::uint8_t kFamily = 0x28;
constexpr std::uint8_t kConvert = 0x44, kWriteScratchpad = 0x4E, kReadScratchpad = 0xBE,
                       kCopyScratchpad = 0x48, kRecall = 0xB8, kReadPower = 0xB4;
constexpr Picos kCopyTime = 10 * kPicosPerMilli;
constexpr std::uint8_t kConfigFixedBits = 0x1F;  // read as 1; bit 7 reads 0
constexpr std::uint8_t kConfigResolution = 0x60;

// 93.75 ms at 9 bits, doubling with each bit.
Picos conversion_time(unsigned bits) {
  // At 12 bits that is 93.75 ms << 3 = 750 ms. bits must not be below 9, since a negative shift is
  // undefined.
  return (93'750 * kPicosPerMicro) << (bits - 9);
}

std::string serial_name(std::uint64_t serial) {
  char text[40];
  std::snprintf(text, sizeof text, "ds18b20 28-%012llx", static_cast<unsigned long long>(serial));
  return text;
}

}  // namespace

std::uint64_t Ds18b20::rom_code(std::uint64_t serial) {
  std::uint8_t code[8];
  code[0] = kFamily;
  for (int i = 0; i < 6; ++i) code[1 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  code[7] = onewire_crc8(code, 7);
  std::uint64_t rom = 0;
  // Shifting in from byte 7 down leaves the family code in the lowest eight bits and the CRC in
  // the highest.
  for (int i = 7; i >= 0; --i) rom = (rom << 8) | code[i];
  return rom;
}

Ds18b20::Ds18b20(BoardContext& ctx, unsigned pin, std::uint64_t serial, double temp,
                 Picos read0_hold)
    : OneWireTarget(
          ctx.sched, ctx.log, rom_code(serial),
          [this](bool low) {
            // The base is built before nets_, pin_ and driver_, so this may run only once those
            // are set; it reads them through this at each call.
            nets_.drive(pin_, driver_, low ? Drive::OpenDrainLow : Drive::Release);
          },
          read0_hold),
      nets_(ctx.nets),
      pin_(pin),
      driver_(nets_.add_driver(serial_name(serial))),
      temp_(temp) {
  OneWireTarget::set_name(serial_name(serial));
  listener_ = nets_.on_edge(pin_, [this](NetId, bool level) { on_line(level); });
}

Ds18b20::~Ds18b20() {
  sched_.cancel(conversion_);
  nets_.remove_listener(listener_);
  nets_.drive(pin_, driver_, Drive::Release);
}

void Ds18b20::scratchpad(std::uint8_t out[9]) const {
  // Low byte first: 21.5 C is 344 sixteenths, 0x0158, placed as 0x58 then 0x01.
  const auto raw = static_cast<std::uint16_t>(reading_);
  const std::uint8_t bytes[8] = {static_cast<std::uint8_t>(raw),
                                 static_cast<std::uint8_t>(raw >> 8),
                                 th_,
                                 tl_,
                                 config_,
                                 0xFF,
                                 0x0C,
                                 0x10};
  for (int i = 0; i < 8; ++i) out[i] = bytes[i];
  out[8] = onewire_crc8(bytes, 8);
}

void Ds18b20::reset() {
  fn_ = Fn::Command;
  status_ = Status::None;
}

bool Ds18b20::status_bit() const {
  // Reads 0 until busy_until_ and 1 from then on; a power query answers 1 whatever the time.
  return status_ == Status::Power ? true : sched_.now() >= busy_until_;
}

// The flag of the last conversion: the limits it was compared with then.
bool Ds18b20::alarmed() const {
  return alarm_;
}

bool Ds18b20::outside_limits() const {
  // The shift drops the sixteenths and rounds down, so -0.5 C (-8) compares as -1. A value equal
  // to a limit counts as outside.
  const int whole = reading_ >> 4;  // bits 11..4
  return whole >= static_cast<std::int8_t>(th_) || whole <= static_cast<std::int8_t>(tl_);
}

void Ds18b20::busy_for(Picos t) {
  busy_until_ = sched_.now() + t;
  status_ = Status::Busy;
}

void Ds18b20::convert() {
  const unsigned bits = resolution_bits();
  busy_for(conversion_time(bits));
  char text[96];
  std::snprintf(text, sizeof text, "%s: convert, %.2f C", name_.c_str(), temp_);
  log_.info(text);
  sched_.cancel(conversion_);  // a new Convert T starts over
  // The resolution is fixed at the start, but temp_ is read when the event runs, so a temperature
  // set during the conversion is the one that counts. reset() does not cancel the event.
  conversion_ = sched_.schedule(busy_until_, [this, bits] {
    const int unused = static_cast<int>(12 - bits);
    const long sixteenths = std::lround(temp_ * 16.0);
    // Clears the bits below the resolution: at 9 bits, 21.4 C is 342 sixteenths, and 342 >> 3 << 3
    // = 336, which is 21.0 C.
    reading_ = static_cast<std::int16_t>((sixteenths >> unused) << unused);
    alarm_ = outside_limits();
  });
}

void Ds18b20::function_byte(std::uint8_t byte) {
  if (fn_ == Fn::Done) return;
  if (fn_ == Fn::WriteScratchpad) {
    if (written_ == 0) th_ = byte;
    if (written_ == 1) tl_ = byte;
    if (written_ == 2) {
      config_ = static_cast<std::uint8_t>((byte & kConfigResolution) | kConfigFixedBits);
      char text[96];
      std::snprintf(text, sizeof text, "%s: write scratchpad TH %d, TL %d, %u bits", name_.c_str(),
                    static_cast<std::int8_t>(th_), static_cast<std::int8_t>(tl_),
                    resolution_bits());
      log_.info(text);
      fn_ = Fn::Done;
    }
    ++written_;
    return;
  }
  // Set before the switch, so a command is finished unless it asks for more bytes; only the
  // scratchpad write does.
  fn_ = Fn::Done;
  switch (byte) {
    case kConvert: convert(); return;
    case kWriteScratchpad:
      fn_ = Fn::WriteScratchpad;
      written_ = 0;
      return;
    case kReadScratchpad: {
      std::uint8_t pad[9];
      scratchpad(pad);
      send_bytes(pad, 9);
      char text[96];
      std::snprintf(text, sizeof text, "%s: read scratchpad, %.4f C", name_.c_str(),
                    reading_ / 16.0);
      log_.info(text);
      return;
    }
    case kCopyScratchpad:
      eeprom_[0] = th_, eeprom_[1] = tl_, eeprom_[2] = config_;
      busy_for(kCopyTime);
      log_.info(name_ + ": copy scratchpad");
      return;
    case kRecall:
      th_ = eeprom_[0], tl_ = eeprom_[1], config_ = eeprom_[2];
      // The recall takes no time: with busy_until_ at the present, the status bit reads 1 at once.
      busy_for(0);
      return;
    case kReadPower: status_ = Status::Power; return;
    default: log_.protocol(name_ + ": unknown function command " + hex(byte, 2));
  }
}

std::vector<PartKey> Ds18b20::keys() const {
  return {{"temp", PartValueType::Number, true, "the temperature the next conversion reads (C)"}};
}

void Ds18b20::on_set(const std::string& key, const PartValue& value) {
  const double t = std::get<double>(value);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(t >= kMinTemp && t <= kMaxTemp)) bad_value(key, "must be from -55 to 125 C");
  set_temperature(t);
}

PartValue Ds18b20::on_get(const std::string&) const {
  return temp_;
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("ds18b20", options, {"pin", "serial", "temp", "hold"});
  const NetId pin = po::net(ctx, "ds18b20", options, "pin");
  const auto serial =
      po::integer("ds18b20", options, "serial", 1, 0, 0xFFFFFFFFFFFFLL, po::Shown::Hex);
  const double temp =
      po::number("ds18b20", options, "temp", 21.5, Ds18b20::kMinTemp, Ds18b20::kMaxTemp);
  const Picos hold = po::duration("ds18b20", options, "hold", Ds18b20::kReadZeroHoldTypical);
  if (hold < Ds18b20::kReadValid || hold > Ds18b20::kReadZeroHoldMax)
    throw OptionError("hold",
                      "ds18b20: hold= must be from 15us to 60us (the data is valid for 15 "
                      "us; the slot may end at 60 us)");
  return std::make_unique<Ds18b20>(ctx, pin, static_cast<std::uint64_t>(serial), temp, hold);
}

const PartRegistration kRegistration{
    {"ds18b20", "ds18b20:pin=NET[,serial=0x1a2b3c][,temp=21.5][,hold=30us]", make}};

}  // namespace

}  // namespace sim
