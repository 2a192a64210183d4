// A DS18B20-style 1-Wire temperature sensor, as its data sheet behaves.
//
// ROM code: family 0x28, the 48-bit serial number of the serial= option
// (so several sensors can share a line), CRC8. Function commands: Convert T
// (93.75 / 187.5 / 375 / 750 ms at 9 / 10 / 11 / 12 bits; read slots answer
// 0 while it runs, then 1), Write Scratchpad (TH, TL, configuration: only
// the resolution bits are writable), Read Scratchpad (9 bytes with their
// CRC8; 1 bits after them), Copy Scratchpad (10 ms), Recall, Read Power
// Supply (1: powered from its supply pin). The temperature register reads
// +85 C until the first conversion; a conversion takes the sensor's
// temperature (temp= option, or set_temperature() from a test) at its end,
// rounded to the resolution (unused low bits read 0); a Convert T during a
// conversion starts it over. Alarm Search finds it
// when its last conversion ended at or above TH or at or below TL as they
// were then: the flag is latched at each conversion, so new limits count
// from the next one (none before the first). Factory
// EEPROM: TH 75, TL 70, 12 bits.
//
// A 0 it sends in a read slot is held low for hold= (15..60 us, default 30
// us, what real sensors typically show); the master must sample before 15 us.
//
//   --attach ds18b20:pin=P0.5[,serial=0x1a2b3c][,temp=21.5][,hold=30us]
#pragma once

#include <cstdint>

#include "core/nets.hpp"
#include "parts/onewire_target.hpp"
#include "parts/part.hpp"

namespace sim {

class Ds18b20 : public Part, public OneWireTarget {
 public:
  static constexpr double kMinTemp = -55, kMaxTemp = 125;

  Ds18b20(BoardContext& ctx, NetId pin, std::uint64_t serial, double temp,
          Picos read0_hold = kReadZeroHoldTypical);
  ~Ds18b20() override;
  Ds18b20(const Ds18b20&) = delete;
  Ds18b20& operator=(const Ds18b20&) = delete;

  std::string_view kind() const override { return "ds18b20"; }
  void report_violations() override { report_timing(); }
  void set_temperature(double celsius) { temp_ = celsius; }
  // The scratchpad as Read Scratchpad sends it, CRC included.
  void scratchpad(std::uint8_t out[9]) const;

  static std::uint64_t rom_code(std::uint64_t serial);

  std::vector<PartKey> keys() const override;

 protected:
  void on_set(const std::string& key, const PartValue& value) override;
  PartValue on_get(const std::string& key) const override;

 private:
  enum class Fn { Command, WriteScratchpad, Done };
  enum class Status { None, Busy, Power };

  void function_byte(std::uint8_t byte) override;
  bool has_status() const override { return status_ != Status::None; }
  bool status_bit() const override;
  bool alarmed() const override;
  bool outside_limits() const;
  void reset() override;

  void convert();
  void busy_for(Picos t);
  unsigned resolution_bits() const { return 9 + ((config_ >> 5) & 3); }

  Nets& nets_;
  NetId pin_;
  Nets::DriverId driver_;
  Nets::ListenerId listener_;
  double temp_;
  std::int16_t reading_ = 0x0550;  // +85 C
  std::uint8_t th_ = 75, tl_ = 70, config_ = 0x7F;
  std::uint8_t eeprom_[3] = {75, 70, 0x7F};
  bool alarm_ = false;  // latched at the end of each conversion
  Fn fn_ = Fn::Command;
  unsigned written_ = 0;
  Status status_ = Status::None;
  Picos busy_until_ = 0;
  Scheduler::Id conversion_ = 0;  // the pending end of a conversion
};

}  // namespace sim
