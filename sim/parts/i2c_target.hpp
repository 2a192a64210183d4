// The target side of an I2C bus, shared by the I2C devices: it watches SCL
// and SDA, finds START, repeated START and STOP, clocks bytes in and out,
// acknowledges for the device and drives SDA (open-drain low or released)
// only while SCL is low, as a real target does. The device behind it only
// answers byte-level questions (I2cDevice).
//
// It also checks the master against the device's timing minima (tLOW,
// tHIGH, tSU:STA, tHD:STA, tSU:DAT, tSU:STO, tBUF) and reports each kind of
// violation once, with the measured figure and the limit; it goes on
// answering as the device would, since at these speeds real parts mostly
// still work. Edges are instant (no rise time); the device's own SDA changes
// come right after SCL falls.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "core/log.hpp"
#include "core/time.hpp"

namespace sim {

// Timing minima in picoseconds.
struct I2cTiming {
  Picos t_low, t_high, t_su_sta, t_hd_sta, t_su_dat, t_su_sto, t_buf;
  static I2cTiming standard();  // 100 kHz parts
  static I2cTiming fast();      // 400 kHz parts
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
};

class I2cTarget {
 public:
  // `pull_sda(true)` pulls SDA low, `pull_sda(false)` releases it.
  I2cTarget(const Scheduler& clock, Log& log, std::string name, I2cTiming timing, I2cDevice& device,
            std::function<void(bool)> pull_sda);

  // Feed every edge of the two lines, with the clock at the edge's time.
  // Levels are what the net reads, the target's own pull included.
  void on_scl(bool level);
  void on_sda(bool level);
  // Initial levels (at attach time).
  void set_levels(bool scl, bool sda);

 private:
  enum class State { Idle, Receive, AckOut, Send, AckIn };

  void on_start();
  void on_stop();
  void byte_received();
  void present_bit();
  void send_byte();
  void pull(bool low);
  void check(const char* what, Picos measured, Picos limit);

  const Scheduler& clock_;
  Log& log_;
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
  std::set<std::string> reported_;
};

}  // namespace sim
