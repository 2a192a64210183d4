// The boot loader's ISP command handler: serial programming over UART0, as
// the boot ROM's code runs it while the core waits in the loader, without
// running that code.
//
// The handler reaches UART0 and the pin connect block through their
// registers, as the ROM does: it gives P0.0/P0.1 to TXD0/RXD0, programs 8N1
// with the FIFOs on, polls LSR once per character time, reads RBR and writes
// THR. So its bytes travel the same wire, at the same rate, as a program's.
//
// Session: "?" is answered "Synchronized\r\n"; the host's "Synchronized"
// line "OK\r\n"; the crystal frequency line (kHz) "OK\r\n" (PARAM_ERROR if
// it is not a number); then commands, one a line. CR, LF or CR LF ends a
// line (a CR waits two character times for its LF before the line is taken);
// empty lines are ignored. Each command gets its decimal status line, J, K,
// I and M their result lines after it. While echo is on (the default; A 0
// turns it off) every character received after "?" is sent back, except
// XON/XOFF (0x11/0x13: sending resumes/stops) and ESC (0x1B: drops the line
// or data transfer in progress and returns to the command prompt, or before
// the crystal line to waiting for "?").
//
// Rate: a terminal here sends at the rate UART0 is programmed to, so
// measuring "?" could only find the rate already set. The handler settles,
// at "?", on the rate the host's line is set to (a pty's speed, as the
// programming tool set it) or 115200 baud when that is unknown, with the
// divisor and fractional divider closest to it at the PCLK of now.
//
// Commands (parameters decimal; statuses from the chip's list, iap.hpp):
//   U 23130       unlocks C, E and G (CMD_LOCKED until then; another code:
//                 INVALID_CODE)
//   A 0|1         echo off/on
//   B baud stop   1200..230400 (INVALID_BAUD_RATE), 1 or 2 stop bits
//                 (INVALID_STOP_BIT); the new rate once the "0" is out
//   W addr n      to RAM: ADDR_ERROR (addr not word-aligned), COUNT_ERROR (n
//                 not a multiple of 4), ADDR_NOT_MAPPED (not all RAM, or over
//                 the loader's own RAM: its variables at 0x4000_0120-01FF and
//                 its stack and workspace in the top 288 bytes; reported)
//   R addr n      from flash or RAM, the same checks but the loader's RAM
//   P/E/I s e     prepare, erase, blank check (SECTOR_NOT_BLANK: the word's
//                 address and value lines), through the IAP commands
//   C flash ram n copy RAM to flash, through the IAP copy
//   M a b n       compare (COMPARE_ERROR: the offset line)
//   G addr A|T    the "0" goes out completely, then the boot ROM starts the
//                 core at addr (bootrom.hpp): ADDR_ERROR (ARM addr not
//                 word-aligned, Thumb not halfword-aligned), ADDR_NOT_MAPPED
//   J             part ID line
//   K             boot code version: minor, then major line
// Missing, extra or non-decimal parameters: PARAM_ERROR; an unknown command
// or a line longer than 70 characters: INVALID_COMMAND. Erase and copy keep
// the loader busy for the IAP's times at the crystal frequency given;
// characters arriving meanwhile wait in the RX FIFO (and overrun it, as on
// the chip).
// Data: W takes uuencoded lines; after every 20 lines and after the last
// the host sends the decimal sum of those lines' bytes, answered "OK\r\n"
// (the bytes are stored) or "RESEND\r\n" (the block is dropped, and so is a
// block with a malformed line). R sends the same way and waits for "OK" or
// "RESEND" after each sum; any other line ends the transfer.
// Not modelled: code read protection, the boot block's remap over the first
// 64 bytes of flash in R, I and M, the loader sending XOFF itself.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "chip/iap.hpp"
#include "core/clock_tree.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"
#include "core/system.hpp"
#include "core/time.hpp"

namespace sim {

class Isp {
 public:
  struct Config {
    std::uint32_t ram_base, ram_size, flash_size;
    std::uint32_t loader_vars_lo, loader_vars_hi;  // [lo, hi): the loader's variables
    std::uint32_t loader_top;                      // its stack and workspace under the top
    std::uint32_t unlock_code;
    unsigned default_baud;
  };
  static const Config kLpc2103;

  // Starts the core at addr (the boot ROM decides what that means).
  using Go = std::function<void(std::uint32_t addr, bool thumb)>;
  // The rate the host's line is set to; 0 when unknown.
  using HostRate = std::function<unsigned()>;

  Isp(const Config& config, Scheduler& sched, ClockTree& clocks, Peripheral& uart,
      Peripheral& pin_connect, Iap& iap, Log& log);
  ~Isp();
  Isp(const Isp&) = delete;
  Isp& operator=(const Isp&) = delete;

  // A new session: UART0 set up, waiting for "?".
  void start(MemoryPort& mem, Go go);
  void stop();
  bool active() const { return poll_event_ != 0; }
  void set_host_rate(HostRate fn) { host_rate_ = std::move(fn); }
  unsigned baud() const { return baud_; }

 private:
  enum class State { Sync, SyncEcho, Crystal, Command, WriteData, ReadAck };
  struct Transfer {
    std::uint32_t addr = 0, total = 0, done = 0;
    std::vector<std::uint8_t> block;  // this block's bytes so far
    unsigned lines = 0;
    bool bad = false;  // a malformed line in this block
  };

  void poll();
  void schedule_poll();
  void take_input();
  bool fetch();
  void take(std::uint8_t b);
  void end_line();
  void command(const std::string& line);
  std::uint32_t run(const std::vector<std::string>& args, std::string& results);
  std::uint32_t iap(std::uint32_t code, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                    std::uint32_t d, std::string& results);
  std::uint32_t start_write(std::uint32_t addr, std::uint32_t n);
  std::uint32_t start_read(std::uint32_t addr, std::uint32_t n);
  std::uint32_t go(std::uint32_t addr, const std::string& mode);
  std::uint32_t new_rate(std::uint32_t baud, std::uint32_t stop_bits);
  void data_line(const std::string& line);
  void block_sum(const std::string& line);
  void send_read_block();
  void read_ack(const std::string& line);
  void send(const std::string& text);
  void send_status(std::uint32_t status) { send(std::to_string(status) + "\r\n"); }
  void pump_output();
  void set_rate(unsigned baud, unsigned stop_bits);
  bool busy() const;
  bool in_ram(std::uint32_t addr, std::uint32_t n) const;
  bool in_flash(std::uint32_t addr, std::uint32_t n) const;
  bool over_loader_ram(std::uint32_t addr, std::uint32_t n) const;
  std::uint8_t byte_at(std::uint32_t addr) const;
  void store(std::uint32_t addr, const std::vector<std::uint8_t>& bytes);

  Config config_;
  Scheduler& sched_;
  ClockTree& clocks_;
  Peripheral& uart_;
  Peripheral& pins_;
  Iap& iap_;
  Log& log_;
  HostRate host_rate_;
  MemoryPort* mem_ = nullptr;
  Go go_;

  State state_ = State::Sync;
  unsigned session_ = 0;
  bool echo_ = true, unlocked_ = false, xoff_ = false;
  std::uint32_t crystal_khz_ = 0;
  unsigned baud_ = 0;
  Picos char_time_ = 0;
  std::string line_;
  bool line_too_long_ = false;
  bool pending_cr_ = false;
  Picos cr_deadline_ = 0;
  std::deque<std::uint8_t> in_;   // at most one byte read ahead of a CR
  std::deque<std::uint8_t> out_;  // waiting for room in the TX FIFO
  Picos busy_until_ = 0;
  std::string deferred_;              // sent when the busy time is over
  std::function<void()> after_sent_;  // once every byte has left the shift register
  Transfer xfer_;
  Scheduler::Id poll_event_ = 0;
};

}  // namespace sim
