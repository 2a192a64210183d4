// The device side of a 1-Wire line, shared by the 1-Wire devices: reset and
// presence, write and read slots, and the ROM layer (Read, Match, Skip and
// Search ROM, Alarm Search) in front of a device's function commands.
//
// Slots are told apart at the falling edge: when the device has a bit to
// send, a 0 is held low for `read0_hold` after the master's edge and a 1
// leaves the line alone. The data is valid for 15 us from the edge, where
// the master must sample; real sensors hold a 0 well past that (about 30 us
// is typical; within the 60 us slot), so a master that samples a little
// late still reads it; otherwise the slot is a write, read from how long the
// master held the line low (released within 15 us: 1; else 0, as sampling
// at about 30 us gives). A low of 480 us or more is a reset; the device
// answers 30 us after the release with a 120 us presence pulse and ignores
// the line meanwhile (so devices sharing the line do not take each other's
// presence pulses for slots). A device that another one's Match ROM or a
// search left out waits for the next reset and takes no slot as its own.
//
// Timing checks, each kind tallied and reported once with its worst figure
// and count (see ViolationTally):
// reset low (480 us), write-0 low (60..120 us), write-1 low (1..15 us),
// read-slot low (1 us; its end is not checked against the 15 us valid time,
// since another device's 0 may hold the line past it), slot length (60 us),
// recovery between slots (1 us).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include "core/log.hpp"
#include "core/time.hpp"
#include "parts/violation_tally.hpp"

namespace sim {

std::uint8_t onewire_crc8(const std::uint8_t* bytes, std::size_t n);

class OneWireTarget {
 public:
  // The time the master must sample a read slot by; how long a device may
  // hold a 0 (to the end of the shortest slot); a typical hold.
  static constexpr Picos kReadValid = 15 * kPicosPerMicro;
  static constexpr Picos kReadZeroHoldMax = 60 * kPicosPerMicro;
  static constexpr Picos kReadZeroHoldTypical = 30 * kPicosPerMicro;

  // `pull(true)` pulls the line low, `pull(false)` releases it; a 0 the
  // device sends is held low for `read0_hold` (kReadValid..kReadZeroHoldMax).
  OneWireTarget(Scheduler& sched, Log& log, std::uint64_t rom, std::function<void(bool)> pull,
                Picos read0_hold = kReadZeroHoldTypical);
  // Cancels the device's pending line events: they point back at it.
  virtual ~OneWireTarget();
  OneWireTarget(const OneWireTarget&) = delete;
  OneWireTarget& operator=(const OneWireTarget&) = delete;

  void on_line(bool level);  // every edge, the clock at its time
  std::uint64_t rom() const { return rom_; }
  // The timing violations tallied so far, one line per kind; the rest are
  // reported when the device goes.
  void report_timing() { tally_.report(); }

 protected:
  // A function command or data byte after the ROM layer selected the device.
  virtual void function_byte(std::uint8_t byte) = 0;
  // Read slots with nothing queued: the device's status bit, if it has one
  // (a conversion in progress answers 0), else nothing: the slot is a write.
  virtual bool has_status() const { return false; }
  virtual bool status_bit() const { return true; }
  // Takes part in an Alarm Search.
  virtual bool alarmed() const { return false; }
  // A reset ends whatever the device was doing.
  virtual void reset() {}

  void send_bytes(const std::uint8_t* bytes, std::size_t n);
  void set_name(std::string name);  // the name reports start with
  Scheduler& sched_;
  Log& log_;
  std::string name_;

 private:
  enum class Layer { Idle, Rom, Match, Search, Function };

  void presence();
  void slot_written(bool bit);
  void rom_byte(std::uint8_t byte);
  void queue_search_bits();
  void check(const char* what, double measured_us, double limit_us, bool below);
  void pull(bool low);

  std::uint64_t rom_;
  std::function<void(bool)> pull_;
  Picos read0_hold_;
  bool level_ = true, pulling_ = false, ignoring_ = false, skip_rise_ = false;
  Picos fall_ = 0, rise_ = 0;
  bool slot_is_read_ = false, held_ = false, seen_slot_ = false;
  Layer layer_ = Layer::Idle;
  unsigned bits_ = 0;
  std::uint8_t byte_ = 0;
  std::uint64_t match_ = 0;
  unsigned search_bit_ = 0;
  std::deque<bool> tx_;
  // Pending: the end of a read-0 hold, and the presence pulse's edges.
  Scheduler::Id hold_end_ = 0, presence_start_ = 0, presence_end_ = 0;
  std::set<std::string> reported_;  // unknown ROM commands
  ViolationTally tally_;
};

}  // namespace sim
