// A DS1307-style I2C calendar clock at 0x68, running on simulated time.
//
// Registers 0x00..0x07 (seconds with the clock-halt bit 7, minutes, hours in
// 24- or 12-hour form, day 1..7, date, month, year 00..99 for 2000..2099,
// control) in BCD, then 56 bytes of RAM at 0x08..0x3F. The register pointer
// is set by the first byte of a write and advances with every byte, wrapping
// from 0x3F to 0x00. The time is copied into the registers at each START, so
// a multi-byte read sees one consistent instant. Writing the seconds
// register restarts the second (the divider chain is reset). A 100 kHz-only
// device: standard-mode timing is checked. The day register counts 1..7,
// 1 = Sunday when the start= option sets it. Control (square-wave output) is
// stored, not driven. The start= option sets the date at attach time
// (default 2000-01-01T00:00:00, running); halt=1 starts with the clock halted.
// Its data is valid 3.45 us after SCL falls (the bus's standard-mode
// figure, which its data sheet leaves to; taa= sets another).
//
//   --attach ds1307:sda=P0.6,scl=P0.7[,start=2024-05-01T12:00:00][,halt=1][,taa=3.45us]
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "parts/i2c_target.hpp"
#include "parts/i2c_wiring.hpp"
#include "parts/part.hpp"

namespace sim {

struct CalendarTime {
  int year, month, day, hour, minute, second;  // year 2000..2099
  int weekday;                                 // 1..7
};

class Ds1307 : public Part, private I2cDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x68;
  static constexpr unsigned kRegisters = 64;

  Ds1307(BoardContext& ctx, NetId sda, NetId scl, CalendarTime start, bool halted,
         I2cTiming timing = I2cTiming::standard());
  std::string_view kind() const override { return "ds1307"; }
  void report_violations() override { wiring_->report_violations(); }

  // The registers as a read would see them now.
  std::uint8_t reg(unsigned index);
  CalendarTime now();

  static bool parse_date(const std::string& text, CalendarTime& out);

 private:
  void start() override;
  bool select(std::uint8_t address, bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void stop(bool whole_bytes) override;
  std::string bus_label() const override { return "ds1307 at 0x68"; }
  bool answers_to(std::uint8_t address) const override { return address == kAddress; }

  void sync();
  void store(const CalendarTime& t);
  CalendarTime load() const;
  bool halted() const { return (regs_[0] & 0x80) != 0; }

  Scheduler& sched_;
  Log& log_;
  std::uint8_t regs_[kRegisters] = {};
  Picos second_start_ = 0;  // when the current second began
  std::uint8_t pointer_ = 0;
  bool selected_ = false, reading_ = false, pointer_set_ = false;
  unsigned count_ = 0;
  std::uint8_t from_ = 0;
  std::unique_ptr<I2cWiring> wiring_;
};

}  // namespace sim
