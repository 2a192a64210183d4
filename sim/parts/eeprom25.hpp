// A 25xx SPI EEPROM (25LC040 .. 25LC1024), as its data sheet behaves.
//
// SPI modes 0 and 3, most significant bit first: SI is sampled on the
// rising edge of SCK, SO changes on the falling edge (at once; the part's
// output delay is not modelled) and floats while CS is high or the device
// has nothing to say. The mode is the level of SCK when CS falls (low: 0,
// high: 3). A master in mode 1 or 2 shows as SI changing while SCK is high
// after the first clock edge: the device reports it and ignores the rest of
// that command.
//
// Instructions: READ 0x03 (sequential, wrapping from the last address to
// 0), WRITE 0x02 (page write: data past the page end wraps to the page
// start; the write begins when CS rises after whole bytes and lasts 5 ms),
// WRDI 0x04, WREN 0x06, RDSR 0x05 (repeated while clocked), WRSR 0x01
// (BP1, BP0, WPEN; also a 5 ms write cycle). The 25LC040 has a 9-bit
// address with A8 in bit 3 of READ and WRITE. Status: WIP bit 0, WEL bit 1,
// BP0/BP1 bits 2-3 (protecting none, the upper quarter, the upper half or
// all of the array), WPEN bit 7 (with the wp net low, WRSR is refused). WEL
// is set and cleared by WREN/WRDI when CS rises after the instruction's
// eight bits, and clears at the end of each write cycle; WRITE and WRSR
// without it are reported and ignored, as are writes into protected blocks.
// While a write cycle runs only RDSR is answered. New content is 0xFF; with
// file= it is loaded at start and saved after each write cycle. HOLD is not
// modelled (tie it high).
//
// SI and SO may be one net (a master that reads and writes on one pin): the
// device reads the instruction and address from it while the master drives
// it, and drives it only while it sends data, from the falling edge after
// the last address (or RDSR) bit to CS rising. The master turns its pin
// round just after that edge; until it lets go the device holds its bit
// back, so the turnaround is not reported as contention. A master still
// driving at the next rising edge fights the device, and the nets report
// that contention.
//
//   --attach eeprom25:cs=NET,sck=NET,si=NET,so=NET[,size=25lc256][,wp=NET]
//            [,file=PATH][,name=TEXT]
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/nets.hpp"
#include "parts/part.hpp"

namespace sim {

struct Eeprom25Geometry {
  const char* name;
  unsigned size;
  unsigned page;
  unsigned address_bytes;  // after the instruction
  bool a8_in_instruction;  // 25LC040: address bit 8 in bit 3 of the instruction
  static std::optional<Eeprom25Geometry> find(const std::string& name);
  static std::string names();
};

class Eeprom25 : public Part {
 public:
  static constexpr Picos kWriteCycle = 5 * kPicosPerMilli;
  enum Instruction : std::uint8_t {
    WRSR = 0x01,
    WRITE = 0x02,
    READ = 0x03,
    WRDI = 0x04,
    RDSR = 0x05,
    WREN = 0x06,
  };
  static constexpr std::uint8_t kWip = 1u << 0, kWel = 1u << 1, kBp = 3u << 2, kWpen = 1u << 7;

  struct Config {
    NetId cs = 0, sck = 0, si = 0, so = 0;
    std::optional<NetId> wp;
    Eeprom25Geometry geometry{};
    std::string file;
    std::string name;
  };

  Eeprom25(BoardContext& ctx, Config config);
  ~Eeprom25() override;
  Eeprom25(const Eeprom25&) = delete;
  Eeprom25& operator=(const Eeprom25&) = delete;

  std::string_view kind() const override { return "eeprom25"; }
  const std::vector<std::uint8_t>& content() const { return memory_; }

  std::uint8_t status() const { return status_; }
  // Every whole byte taken from SI while CS was last low, as the device
  // read it (most significant bit first).
  const std::vector<std::uint8_t>& last_command() const { return command_; }

  std::vector<PartKey> keys() const override;

 protected:
  PartValue on_get(const std::string& key) const override;

 private:
  enum class Phase { Instruction, Address, Data, Ignore };

  void on_select(bool cs_level);
  void on_clock(bool rising);
  void on_data_in();
  void take_bit(bool bit);
  void on_byte(std::uint8_t byte);
  void on_instruction(std::uint8_t byte);
  void begin_output();
  void end_command();
  void finish_write();
  void finish_status_write();
  void start_write_cycle(std::map<unsigned, std::uint8_t> bytes, std::uint8_t new_status);
  void end_write_cycle(const std::map<unsigned, std::uint8_t>& bytes, std::uint8_t new_status);
  bool is_protected(unsigned address) const;
  void ignore(const std::string& kind, const std::string& why);
  void report(const std::string& kind, const std::string& text);
  bool master_drives() const;
  void drive_out(Drive how);
  void put_out(Drive how);
  std::uint8_t output_byte();

  Scheduler& sched_;
  Nets& nets_;
  Log& log_;
  Config config_;
  Nets::DriverId driver_;
  std::vector<std::uint8_t> memory_;
  std::uint8_t status_ = 0;
  bool busy_ = false;
  Scheduler::Id cycle_event_ = 0;

  // The command in progress while CS is low.
  bool selected_ = false, clocked_ = false;
  Phase phase_ = Phase::Ignore;
  std::uint8_t instruction_ = 0, shift_in_ = 0;
  unsigned bits_ = 0, address_bytes_left_ = 0, address_ = 0;
  std::vector<std::uint8_t> data_, command_;
  bool output_ = false;
  std::uint8_t shift_out_ = 0;
  unsigned out_bits_ = 0, read_count_ = 0, read_from_ = 0;

  // SI and SO on one net: the device drives it only while it sends data,
  // and holds back a bit while the master still drives the net.
  bool shared_data_;
  std::optional<Drive> held_back_;
  Scheduler::Id release_event_ = 0;  // puts the held-back bit out

  std::set<std::string> reported_;
  std::vector<Nets::ListenerId> listeners_;
};

}  // namespace sim
