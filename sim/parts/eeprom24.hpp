// A 24xx I2C EEPROM (24C01 .. 24C512), as its data sheet behaves.
//
// Control byte 1010 A2 A1 A0 R/W: the chip-select bits come from an address
// option or from A0..A2 nets (read at every control byte); on the 24C04/08/16
// the low one to three of them are block bits (the upper memory address)
// instead. One address byte up to the 24C16, two from the 24C32 on. Page
// writes wrap within their page; the write cycle starts at the STOP and
// lasts 5 ms, during which the device acknowledges nothing (acknowledge
// polling). A STOP that cuts a byte short, a repeated START after data
// bytes, and a write while WP is high write nothing (WP still lets every
// byte be acknowledged). Reads come from the address counter (current-address
// read) or from the address a dummy write set (random read) and roll over
// from the last address to 0. New content is 0xFF; with file= the content is
// loaded from the file at start (which must then hold exactly the device's
// size) and saved to it after every write cycle that changed it. A run that
// ends during a write cycle still completes it (the simulator stopping is not
// a power cut), so the last bytes the program wrote reach the file.
// speed= picks the timing the master is checked against (400 or 100 kHz
// parts); taa= the output delay, data valid after SCL falls (by default the
// largest the bus allows each class, which 24xx data sheets give too: 0.9 us
// for 400 kHz parts, 3.45 us for 100 kHz ones).
//
//   --attach eeprom24:sda=P0.6,scl=P0.7[,size=24c32][,addr=0x50|a0=NET,a1=NET,a2=NET]
//            [,wp=NET][,speed=400|100][,taa=TIME][,file=PATH]
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parts/i2c_target.hpp"
#include "parts/i2c_wiring.hpp"
#include "parts/part.hpp"

namespace sim {

struct EepromGeometry {
  const char* name;
  unsigned size;
  unsigned address_bytes;
  unsigned page;
  unsigned block_bits;  // chip-select bits used as memory address bits
  static std::optional<EepromGeometry> find(const std::string& name);
};

class Eeprom24 : public Part, private I2cDevice {
 public:
  static constexpr Picos kWriteCycle = 5 * kPicosPerMilli;

  struct Config {
    NetId sda = 0, scl = 0;
    EepromGeometry geometry{};
    unsigned chip_select = 0;  // A2..A0 when no pins are given
    std::optional<NetId> a_pins[3];
    std::optional<NetId> wp;
    I2cTiming timing = I2cTiming::fast();
    std::string file;
  };

  Eeprom24(BoardContext& ctx, Config config);
  ~Eeprom24() override;
  Eeprom24(const Eeprom24&) = delete;
  Eeprom24& operator=(const Eeprom24&) = delete;
  std::string_view kind() const override { return "eeprom24"; }
  void report_violations() override { wiring_->report_violations(); }

  const std::vector<std::uint8_t>& content() const { return memory_; }

  bool busy() const { return busy_; }

  std::vector<PartKey> keys() const override;

 protected:
  PartValue on_get(const std::string& key) const override;

 private:
  void start() override;
  bool select(std::uint8_t address, bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void stop(bool whole_bytes) override;
  std::string bus_label() const override;
  bool answers_to(std::uint8_t address) const override;

  unsigned chip_select() const;
  void log_read();
  bool writing() const;
  void end_transfer();
  void begin_write_cycle();
  void end_write_cycle();
  void load_file();
  void save_file() const;
  std::string name() const;

  Scheduler& sched_;
  Nets& nets_;
  Log& log_;
  Config config_;
  std::vector<std::uint8_t> memory_;
  unsigned counter_ = 0;  // the address counter
  unsigned block_ = 0;    // block bits of the last write select
  unsigned address_bytes_left_ = 0;
  unsigned new_address_ = 0;
  bool selected_ = false, selected_read_ = false;
  unsigned read_count_ = 0, read_from_ = 0;
  std::map<unsigned, std::uint8_t> pending_;  // page write in progress
  unsigned pending_start_ = 0, pending_bytes_ = 0;
  bool busy_ = false, busy_reported_ = false;
  std::map<unsigned, std::uint8_t> cycle_bytes_;  // what the write cycle stores
  Scheduler::Id cycle_end_ = 0;
  std::unique_ptr<I2cWiring> wiring_;
};

}  // namespace sim
