/*
 * Plays the device end of a 1-Wire line from its edges and a few scheduled events. A falling edge
 * settles whether the slot is a read or a write, and a 0 to send is pulled at once; the rising
 * edge measures the low time and takes it as a reset or a written bit. Written bits go to the
 * current layer, which handles ROM commands, matching, searching or function bytes. Answers wait
 * in a queue that read slots empty one bit at a time.
 */
#include "parts/onewire_target.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "core/hex.hpp"

namespace sim {

namespace {

constexpr double kResetMinUs = 480, kSlotMaxLowUs = 120, kSlotMinUs = 60, kRecoveryMinUs = 1;
constexpr double kWriteOneMaxUs = 15, kShortLowMinUs = 1;
constexpr Picos kPresenceDelay = 30 * kPicosPerMicro, kPresenceLength = 120 * kPicosPerMicro;

constexpr std::uint8_t kReadRom = 0x33, kMatchRom = 0x55, kSkipRom = 0xCC, kSearchRom = 0xF0,
                       kAlarmSearch = 0xEC;

double micros(Picos t) {
  return static_cast<double>(t) / kPicosPerMicro;
}

}  // namespace

// Shifts right with the reflected polynomial 0x8C from a start of 0, taking each byte's least
// significant bit first. The single byte 0x01 gives 0x5E, no bytes give 0, and data followed by
// its own CRC gives 0.
std::uint8_t onewire_crc8(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ b) & 1) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (mix) crc ^= 0x8C;
      b = static_cast<std::uint8_t>(b >> 1);
    }
  }
  return crc;
}

OneWireTarget::OneWireTarget(Scheduler& sched, Log& log, std::uint64_t rom,
                             std::function<void(bool)> pull, Picos read0_hold)
    : sched_(sched),
      log_(log),
      rom_(rom),
      pull_(std::move(pull)),
      read0_hold_(read0_hold),
      tally_(sched, log, "") {}

OneWireTarget::~OneWireTarget() {
  for (const Scheduler::Id id : {hold_end_, presence_start_, presence_end_}) sched_.cancel(id);
}

void OneWireTarget::pull(bool low) {
  if (low == pulling_) return;
  pulling_ = low;
  pull_(low);
}

void OneWireTarget::check(const char* what, double measured_us, double limit_us, bool below) {
  tally_.check(what, measured_us, limit_us, below, {2, 0});
}

void OneWireTarget::set_name(std::string name) {
  name_ = std::move(name);
  tally_.set_name(name_);
}

void OneWireTarget::send_bytes(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    for (int bit = 0; bit < 8; ++bit) tx_.push_back(((bytes[i] >> bit) & 1) != 0);
}

void OneWireTarget::on_line(bool level) {
  if (level == level_) return;
  level_ = level;
  if (ignoring_) return;
  const Picos now = sched_.now();
  if (!level) {
    if (pulling_) return;
    if (seen_slot_) {
      check("slot length", micros(now - fall_), kSlotMinUs, true);
      check("recovery between slots", micros(now - rise_), kRecoveryMinUs, true);
    }
    fall_ = now;
    // Queued bits make a read slot in any layer, while the status bit counts only once the device
    // is selected. The choice is kept for the rising edge, since the queue may be empty by then.
    slot_is_read_ = !tx_.empty() || (layer_ == Layer::Function && has_status());
    held_ = false;
    if (!slot_is_read_) return;
    bool bit = status_bit();
    if (!tx_.empty()) {
      bit = tx_.front();
      tx_.pop_front();
    }
    held_ = !bit;
    if (held_) {
      pull(true);
      // The hold runs from the master's edge, not from its release: with a 30 us hold, a master
      // that lets go after 5 us still sees the line low until 30 us.
      hold_end_ = sched_.schedule(fall_ + read0_hold_, [this] { pull(false); });
    }
    return;
  }
  const double low = micros(now - fall_);
  rise_ = now;
  if (skip_rise_) {
    skip_rise_ = false;
    return;
  }
  // Tested before the slot kind and the layer, so a reset gets through from any state, even with
  // answer bits still queued.
  if (low >= kResetMinUs) {
    presence();
    return;
  }
  if (low > kSlotMaxLowUs) {
    check("low too long for a slot, too short for a reset:", low, kResetMinUs, true);
    return;
  }
  seen_slot_ = true;
  if (slot_is_read_) {
    // When the device held the line, the low time is partly its own and says nothing about the
    // master.
    if (!held_) check("read slot low", low, kShortLowMinUs, true);
    return;
  }
  // A device left out (another one matched, or it dropped out of a search)
  // waits for the next reset and takes no slot as its own: a slot where
  // another device sends a 0 would look to it like a short write-0.
  if (layer_ == Layer::Idle) return;
  // A 6 us low is a 1. A 40 us low is a 0 and is also tallied as short of 60 us; exactly 15 us is
  // a 0.
  const bool one = low < kWriteOneMaxUs;
  if (one) {
    check("write-1 low", low, kShortLowMinUs, true);
  } else {
    check("write-0 low", low, kSlotMinUs, true);
  }
  slot_written(one);
}

// From here to the end of the pulse, 150 us after the release, edges only update level_. Clearing
// the queue matters: leftover bits would turn the slots of the next ROM command into reads.
void OneWireTarget::presence() {
  ignoring_ = true;
  seen_slot_ = false;
  layer_ = Layer::Rom;
  bits_ = 0;
  byte_ = 0;
  tx_.clear();
  reset();
  const Picos released = sched_.now();
  presence_start_ = sched_.schedule(released + kPresenceDelay, [this] { pull(true); });
  presence_end_ = sched_.schedule(released + kPresenceDelay + kPresenceLength, [this] {
    pull(false);
    ignoring_ = false;
    // Another device's presence pulse may still hold the line: its end is
    // no slot.
    skip_rise_ = !level_;
  });
}

// Each search step takes three slots: the device sends its ROM bit, then the complement, and the
// empty queue makes the third slot a write with the master's choice. A ROM bit of 1 sends 1, 0;
// devices that differ pull both slots low.
void OneWireTarget::queue_search_bits() {
  const bool bit = ((rom_ >> search_bit_) & 1) != 0;
  tx_.push_back(bit);
  tx_.push_back(!bit);
}

void OneWireTarget::slot_written(bool bit) {
  // The byte once its eighth bit is in, least significant bit first.
  auto take_byte = [&]() -> std::optional<std::uint8_t> {
    // bits_ is the position of the incoming bit, so 0x33 arrives as 1, 1, 0, 0, 1, 1, 0, 0.
    byte_ = static_cast<std::uint8_t>(byte_ | (bit ? 1u << bits_ : 0u));
    if (++bits_ < 8) return std::nullopt;
    bits_ = 0;
    const std::uint8_t b = byte_;
    byte_ = 0;
    return b;
  };
  switch (layer_) {
    case Layer::Idle: return;
    case Layer::Rom:
      if (const auto b = take_byte()) rom_byte(*b);
      return;
    case Layer::Match:
      if (bit) match_ |= std::uint64_t{1} << bits_;
      // The code is compared only after all 64 bits, so a device that differs early still follows
      // the slots to the end.
      if (++bits_ == 64) {
        layer_ = match_ == rom_ ? Layer::Function : Layer::Idle;
        bits_ = 0;
      }
      return;
    case Layer::Search:
      if (bit != (((rom_ >> search_bit_) & 1) != 0)) {
        layer_ = Layer::Idle;  // the master chose the other branch
        return;
      }
      if (++search_bit_ == 64) {
        layer_ = Layer::Function;
      } else {
        queue_search_bits();
      }
      return;
    case Layer::Function:
      if (const auto b = take_byte()) function_byte(*b);
      return;
  }
}

void OneWireTarget::rom_byte(std::uint8_t byte) {
  switch (byte) {
    case kReadRom: {
      std::uint8_t code[8];
      for (int i = 0; i < 8; ++i) code[i] = static_cast<std::uint8_t>(rom_ >> (8 * i));
      send_bytes(code, 8);
      // The layer changes at once, but the 64 queued bits make the next slots reads, so no
      // function byte can start before the code is out.
      layer_ = Layer::Function;
      return;
    }
    case kMatchRom:
      layer_ = Layer::Match;
      bits_ = 0;
      match_ = 0;
      return;
    case kSkipRom: layer_ = Layer::Function; return;
    case kAlarmSearch:
    case kSearchRom:
      if (byte == kAlarmSearch && !alarmed()) {
        layer_ = Layer::Idle;
        return;
      }
      layer_ = Layer::Search;
      search_bit_ = 0;
      queue_search_bits();
      return;
    default: {
      const std::string text = "unknown ROM command " + hex(byte, 2);
      // Each unknown command value is logged once per device, however often it comes.
      if (reported_.insert(text).second) log_.protocol(name_ + ": " + text);
      layer_ = Layer::Idle;
    }
  }
}

}  // namespace sim
