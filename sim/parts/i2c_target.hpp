// The target side of an I2C bus, shared by the I2C devices: it watches SCL
// and SDA, finds START, repeated START and STOP, clocks bytes in and out,
// acknowledges for the device and drives SDA (open-drain low or released)
// after SCL falls, as a real target does. The device behind it only
// answers byte-level questions (I2cDevice).
//
// Output delay: a bit the device sends (its acknowledge, the bits of a byte
// it is read) is valid tAA after SCL falls (the bus's tVD;DAT); until then
// the line shows the previous bit. A master that samples sooner reads that
// one. The device cannot see when the master samples, only SCL: a clock
// whose high phase is over before the bit came out was certainly sampled
// too soon, and is reported (data valid, tAA). A bit that comes out while
// SCL is already high may or may not have been seen; it still comes at its
// time (what other devices on the bus then take for a START or STOP, as on
// a real bus); the device does not take its own change for one. Handing SDA
// back to the master (after its acknowledge, before the master's) is at
// once.
//
// It also checks the master against the device's timing minima (tLOW,
// tHIGH, tSU:STA, tHD:STA, tSU:DAT, tSU:STO, tBUF), tallying each kind of
// violation and reporting it once with its worst figure and count (see
// ViolationTally); it goes on answering as the device would, since at these
// speeds real parts mostly still work. Edges are instant (no rise time).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/time.hpp"
#include "parts/violation_tally.hpp"

namespace sim {

// Timing minima in picoseconds, and the device's data valid time t_aa
// (its output delay after SCL falls; the largest the data sheet allows).
struct I2cTiming {
  Picos t_low, t_high, t_su_sta, t_hd_sta, t_su_dat, t_su_sto, t_buf, t_aa;
  static I2cTiming standard();  // 100 kHz parts: tAA 3.45 us
  static I2cTiming fast();      // 400 kHz parts: tAA 0.9 us
  // The taa= option of an I2C part (up to 10 us), else the class's figure.
  I2cTiming with_taa(std::string_view part,
                     const std::map<std::string, std::string>& options) const;
};

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // START or repeated START seen; the address byte follows.
  virtual void start() {}
  // The address byte (7-bit address, read bit); true = acknowledge.
  virtual bool select(std::uint8_t address, bool read) = 0;
  // A data byte from the master after an acknowledged write select.
  virtual bool write(std::uint8_t byte) = 0;
  // The next byte to send after an acknowledged read select or a master ACK.
  virtual std::uint8_t read() = 0;
  // STOP. `whole_bytes` is false when it cut a byte short.
  virtual void stop(bool whole_bytes) = 0;
  // What the bus watcher says of it: "eeprom24 at 0x50", and whether a
  // 7-bit address is its own (busy or not, so its own refusals are not
  // taken for an absent device).
  virtual std::string bus_label() const = 0;
  virtual bool answers_to(std::uint8_t address) const = 0;
};

class I2cTarget {
 public:
  // `pull_sda(true)` pulls SDA low, `pull_sda(false)` releases it.
  I2cTarget(Scheduler& sched, Log& log, std::string name, I2cTiming timing, I2cDevice& device,
            std::function<void(bool)> pull_sda);
  ~I2cTarget();
  I2cTarget(const I2cTarget&) = delete;
  I2cTarget& operator=(const I2cTarget&) = delete;

  // Feed every edge of the two lines, with the clock at the edge's time.
  // Levels are what the net reads, the target's own pull included.
  void on_scl(bool level);
  void on_sda(bool level);
  // Initial levels (at attach time).
  void set_levels(bool scl, bool sda);
  // The timing violations tallied so far, one line per kind; the rest are
  // reported when the target goes.
  void report_violations() { tally_.report(); }

 private:
  enum class State { Idle, Receive, AckOut, Send, AckIn };

  void on_start();
  void on_stop();
  void byte_received();
  void present_bit();
  void send_byte();
  void pull(bool low);
  void present(bool low);
  void release();
  void check(const char* what, Picos measured, Picos limit);

  Scheduler& clock_;
  std::string name_;
  I2cTiming timing_;
  I2cDevice& device_;
  std::function<void(bool)> pull_sda_;

  bool scl_ = true, sda_ = true;
  bool pulling_ = false;
  State state_ = State::Idle;
  bool addressed_ = false;  // the byte being received is the address byte
  bool reading_ = false;    // the transfer after the address is a read
  bool acked_ = false;      // the answer for the acknowledge clock in progress
  unsigned bits_ = 0;
  std::uint8_t shift_ = 0;
  bool master_acked_ = false;
  bool send_next_ = false;  // the acknowledged byte was a read select
  bool bus_busy_ = false;   // between a START and a STOP

  Picos scl_rise_ = 0, scl_fall_ = 0, sda_change_ = 0, start_time_ = 0, stop_time_ = 0;
  bool seen_stop_ = false, in_start_hold_ = false;
  std::deque<Scheduler::Id> outputs_;  // bits on their way to SDA, each valid at tAA
  bool own_change_ = false;            // SDA moves because this device moved it
  ViolationTally tally_;
};

}  // namespace sim
