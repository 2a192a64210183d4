/*
 * Plays the boot loader's serial dialogue over UART0, driven by a scheduler event about once per
 * character time. Each poll moves bytes from the UART into a line, and the state decides whether a
 * finished line belongs to the handshake, a command, a data block or an acknowledgement. Flash
 * commands go to the IAP model, whose busy cycles hold back the reply and further input. Replies
 * queue up and leave as the transmitter empties, and a rate change or a jump waits until the last
 * character is out. A session lasts from start to stop, and memory may be used only in between.
 */
#include "chip/isp.hpp"

#include <cmath>
#include <limits>

#include "chip/model_util.hpp"
#include "chip/pin_connect.hpp"
#include "chip/uart.hpp"
#include "chip/uuencode.hpp"

namespace sim {

namespace {

constexpr std::uint8_t kXon = 0x11, kXoff = 0x13, kEsc = 0x1B;
constexpr std::size_t kMaxLine = 70;
// After this many data lines, or at the end of the data, the next line is taken as the checksum.
constexpr unsigned kLinesPerBlock = 20;
constexpr std::uint32_t kPinselUart0 = 0x5, kPinselUart0Mask = 0xF;  // P0.0 TXD0, P0.1 RXD0
constexpr std::uint32_t kLcr8N1 = 0x03;
constexpr unsigned kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
constexpr std::uint32_t kPrepare = 50, kCopy = 51, kErase = 52, kBlankCheck = 53, kPartId = 54,
                        kBootVersion = 55, kCompare = 56;

// The divisor latch and fractional divider closest to `baud` at `pclk`
// (a fraction needs a divisor of 3 or more).
struct Divisor {
  std::uint32_t latch = 1, mul = 1, add = 0;
};

// Tries each fraction with its best latch and keeps the smallest error. At a PCLK of 14745600 Hz
// and 115200 baud, the plain divider gives latch 8 with no error. Only a strictly smaller error
// replaces the best, so on a tie the earlier candidate stays and the fraction remains off where it
// gains nothing.
Divisor closest_divisor(std::uint32_t pclk, unsigned baud) {
  Divisor best;
  double best_error = std::numeric_limits<double>::infinity();
  for (std::uint32_t mul = 1; mul <= 15; ++mul) {
    for (std::uint32_t add = 0; add < mul; ++add) {
      // rate = PCLK x MULVAL / (16 x latch x (MULVAL + DIVADDVAL))
      const double per_latch = 16.0 * (mul + add) / mul;
      const double ideal = std::round(pclk / (per_latch * baud));
      // The latch has 16 bits, and the lower bound also keeps a rounded 0 from becoming a divisor
      // in the next line.
      const auto latch =
          static_cast<std::uint32_t>(std::fmin(65535.0, std::fmax(add ? 3.0 : 1.0, ideal)));
      const double error = std::fabs(pclk / (per_latch * latch) - baud);
      if (error < best_error) {
        best_error = error;
        best = {latch, mul, add};
      }
    }
  }
  return best;
}

// Plain decimal only, with no sign or prefix. Ten digits fit easily in 64 bits, so the sum cannot
// wrap before the final test: 4294967295 passes and 4294967296 does not.
std::optional<std::uint32_t> number(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Runs of spaces count as one separator.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t from = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > from) out.push_back(line.substr(from, i - from));
  }
  return out;
}

// The ROM's flash commands keep the core busy: counted here, then waited out.
class TimedMemory : public MemoryPort {
 public:
  explicit TimedMemory(MemoryPort& mem) : mem_(mem) {}
  const std::uint8_t* flash() const override { return mem_.flash(); }
  bool write_ram32(std::uint32_t a, std::uint32_t v) override { return mem_.write_ram32(a, v); }
  std::optional<std::uint32_t> read_ram32(std::uint32_t a) override { return mem_.read_ram32(a); }
  void write_flash(std::uint32_t a, const std::uint8_t* b, std::size_t n) override {
    mem_.write_flash(a, b, n);
  }
  // Summed up instead of passed on: the simulation runs on during a flash command, and the loader
  // only stays silent for that long.
  void busy(std::uint64_t cycles) override { cycles_ += cycles; }
  void run_from(std::uint32_t addr, bool thumb) override { mem_.run_from(addr, thumb); }
  std::uint64_t cycles() const { return cycles_; }

 private:
  MemoryPort& mem_;
  std::uint64_t cycles_ = 0;
};

}  // namespace

// The loader's own RAM is 0x40000120 up to but not including 0x40000200, and the last 288 bytes,
// from 0x40001EE0 on.
const Isp::Config Isp::kLpc2103{0x40000000, 0x2000,   0x8000, 0x40000120,
                                0x40000200, 256 + 32, 23130,  115200};

Isp::Isp(const Config& config, Scheduler& sched, ClockTree& clocks, Peripheral& uart,
         Peripheral& pin_connect, Iap& iap, Log& log)
    : config_(config),
      sched_(sched),
      clocks_(clocks),
      uart_(uart),
      pins_(pin_connect),
      iap_(iap),
      log_(log) {}

// The pending event captures this object, so it must be cancelled before the object goes.
Isp::~Isp() {
  stop();
}

// Begins a new session, ending a running one first. The memory port is kept by address and must
// stay alive until stop.
void Isp::start(MemoryPort& mem, Go go) {
  stop();
  // Lets a poll that is still on the stack see that its session has been replaced.
  ++session_;
  mem_ = &mem;
  go_ = std::move(go);
  state_ = State::Sync;
  echo_ = true;
  unlocked_ = xoff_ = pending_cr_ = line_too_long_ = false;
  crystal_khz_ = 0;
  line_.clear();
  in_.clear();
  out_.clear();
  deferred_.clear();
  after_sent_ = nullptr;
  busy_until_ = 0;
  const std::uint32_t pinsel = pins_.read(PinConnect::PINSEL0, 4);
  // Changes only the two UART0 pins and keeps the functions of the others.
  pins_.write(PinConnect::PINSEL0, (pinsel & ~kPinselUart0Mask) | kPinselUart0, 4);
  // Empties both FIFOs, so that leftover characters do not reach the handshake.
  uart_.write(Uart::FCR, Uart::kFcrEnable | Uart::kFcrRxReset | Uart::kFcrTxReset, 1);
  // Must come before the first poll is scheduled, because it sets the character time used as the
  // delay.
  set_rate(config_.default_baud, 1);
  schedule_poll();
}

void Isp::stop() {
  if (poll_event_) sched_.cancel(poll_event_);
  poll_event_ = 0;
  mem_ = nullptr;  // UART0 is the program's from now on
}

void Isp::schedule_poll() {
  poll_event_ = sched_.schedule_in(char_time_, [this] { poll(); });
}

void Isp::set_rate(unsigned baud, unsigned stop_bits) {
  const Divisor d = closest_divisor(clocks_.pclk_hz(), baud);
  const std::uint32_t lcr = kLcr8N1 | (stop_bits == 2 ? Uart::kLcrStop2 : 0);
  // DLAB turns the first two register addresses into the divisor latch. It has to be cleared again
  // before characters can be read or sent there.
  uart_.write(Uart::LCR, lcr | Uart::kLcrDlab, 1);
  uart_.write(Uart::DLL, d.latch & 0xFF, 1);
  uart_.write(Uart::DLM, d.latch >> 8, 1);
  uart_.write(Uart::LCR, lcr, 1);
  uart_.write(Uart::FDR, d.mul << 4 | d.add, 1);
  baud_ = baud;
  // A character is a start bit, eight data bits and one or two stop bits: about 87 microseconds at
  // 115200 baud with one stop bit.
  char_time_ = (10 + (stop_bits == 2 ? 1 : 0)) * kPicosPerSecond / baud;
}

// --- the polling loop --------------------------------------------------------

void Isp::poll() {
  // The event has fired, so its handle is dropped; stop must not cancel it, and the end of this
  // function tests whether a new one exists.
  poll_event_ = 0;
  const unsigned session = session_;
  // A reply held back by a flash command goes out before new input is handled, so it stays ahead
  // of the next echo.
  if (!busy() && !deferred_.empty()) {
    send(deferred_);
    deferred_.clear();
  }
  take_input();
  pump_output();
  // An empty queue is not enough: TEMT also says that the last character has left the shift
  // register, so the reply is sent whole at the old rate.
  if (after_sent_ && out_.empty() && (uart_.read(Uart::LSR, 1) & Uart::kLsrTemt)) {
    // Moved out first, because the action may start a new session, which resets this very member
    // while it runs.
    const auto then = std::move(after_sent_);
    after_sent_ = nullptr;
    then();
  }
  // No new poll if the action stopped the loader, or if a new session has already scheduled its
  // own.
  if (session == session_ && !poll_event_ && mem_) schedule_poll();
}

bool Isp::busy() const {
  return sched_.now() < busy_until_;
}

// Reads and handles received characters until there are none, or a command
// keeps the loader busy, or it is about to leave.
void Isp::take_input() {
  // Once an action is waiting, input stays in the UART for whoever reads it next, at the new rate
  // or in the started program.
  while (!busy() && !after_sent_) {
    if (pending_cr_) {
      if (!fetch()) {
        // A host may end lines with CR alone, so the wait for a line feed is limited; without the
        // deadline such a line would hang until the next character.
        if (sched_.now() < cr_deadline_) return;
        pending_cr_ = false;
        end_line();
        continue;
      }
      pending_cr_ = false;
      // Any other character stays queued and opens the next line.
      if (in_.front() == '\n') {
        in_.pop_front();
        if (echo_) send("\n");
      }
      end_line();
      continue;
    }
    if (!fetch()) return;
    const std::uint8_t b = in_.front();
    in_.pop_front();
    take(b);
  }
}

// Takes a byte from the UART only when the queue is empty, so at most one is held here and the
// rest wait in the receiver.
bool Isp::fetch() {
  if (!in_.empty()) return true;
  if (!(uart_.read(Uart::LSR, 1) & Uart::kLsrRdr)) return false;
  in_.push_back(static_cast<std::uint8_t>(uart_.read(Uart::RBR, 1)));
  return true;
}

void Isp::take(std::uint8_t b) {
  if (state_ == State::Sync) {
    // Everything before the question mark is ignored.
    if (b != '?') return;
    if (host_rate_) {
      // A rate of 0 means unknown and keeps the current one. The change comes before the answer,
      // so that the host can read it.
      if (const unsigned rate = host_rate_(); rate != 0) set_rate(rate, 1);
    }
    send("Synchronized\r\n");
    state_ = State::SyncEcho;
    line_.clear();
    return;
  }
  // Flow control acts at once and is neither echoed nor put into a line.
  if (b == kXoff || b == kXon) {
    xoff_ = b == kXoff;
    return;
  }
  if (b == kEsc) {
    line_.clear();
    line_too_long_ = false;
    // Escape during the handshake starts it over; later it drops the line or transfer and returns
    // to the command prompt.
    state_ = state_ == State::SyncEcho || state_ == State::Crystal ? State::Sync : State::Command;
    return;
  }
  // Echoed before the line is handled, so the echo precedes the reply in the queue.
  if (echo_) send(std::string(1, static_cast<char>(b)));
  if (b == '\r') {
    pending_cr_ = true;
    cr_deadline_ = sched_.now() + 2 * char_time_;
  } else if (b == '\n') {
    end_line();
  } else if (line_.size() < kMaxLine) {
    line_.push_back(static_cast<char>(b));
  } else {
    line_too_long_ = true;
  }
}

void Isp::end_line() {
  // The line is copied and cleared before the handlers run, so the next one starts empty whichever
  // way they leave.
  const std::string line = line_;
  const bool too_long = line_too_long_;
  line_.clear();
  line_too_long_ = false;
  switch (state_) {
    case State::Sync: return;
    case State::SyncEcho:
      // The host must repeat the word exactly. An empty line is passed over, and anything else
      // goes back to waiting for a question mark.
      if (line == "Synchronized") {
        send("OK\r\n");
        state_ = State::Crystal;
      } else if (!line.empty()) {
        state_ = State::Sync;
      }
      return;
    case State::Crystal:
      if (line.empty()) return;
      if (const auto khz = number(line)) {
        // Kept as the clock that later copy and erase commands name, which sets their duration.
        crystal_khz_ = *khz;
        send("OK\r\n");
        state_ = State::Command;
      } else {
        send_status(Iap::kParamError);
      }
      return;
    case State::Command:
      if (too_long) {
        send_status(Iap::kInvalidCommand);
      } else if (!line.empty()) {
        command(line);
      }
      return;
    // An overlong line is passed on as empty: as data it spoils its block, and as a checksum it
    // cannot match, so the host is asked to resend.
    case State::WriteData: data_line(too_long ? std::string() : line); return;
    case State::ReadAck: read_ack(line); return;
  }
}

// --- commands ------------------------------------------------------------------

void Isp::command(const std::string& line) {
  std::string results;
  const std::uint32_t status = run(words(line), results);
  const std::string reply = std::to_string(status) + "\r\n" + results;
  // After a timed flash command the reply is held, status and all, until a poll finds the time has
  // passed.
  if (busy()) {
    deferred_ = reply;
  } else {
    send(reply);
  }
  // Sent only now, so that the status line comes ahead of the data.
  if (status == Iap::kSuccess && state_ == State::ReadAck) send_read_block();  // R's first block
}

// Parses all numbers before looking at the letter, so a malformed number gives the parameter error
// even when the command is locked or unknown. Result lines go into results, and the return value
// is the status.
std::uint32_t Isp::run(const std::vector<std::string>& args, std::string& results) {
  const std::string& name = args[0];
  if (name.size() != 1) return Iap::kInvalidCommand;
  const char letter = name[0];
  std::vector<std::uint32_t> p;
  const bool go_command = letter == 'G';
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (go_command && i == 2) break;  // the mode letter
    const auto v = number(args[i]);
    if (!v) return Iap::kParamError;
    p.push_back(*v);
  }
  // Counts the words on the line, not the parsed numbers, because G's mode letter is not among
  // them.
  const auto want = [&](std::size_t n) { return args.size() == n + 1; };
  switch (letter) {
    case 'U':
      if (!want(1)) return Iap::kParamError;
      if (p[0] != config_.unlock_code) return Iap::kInvalidCode;
      unlocked_ = true;
      return Iap::kSuccess;
    case 'A':
      if (!want(1) || p[0] > 1) return Iap::kParamError;
      echo_ = p[0] == 1;
      return Iap::kSuccess;
    case 'B':
      if (!want(2)) return Iap::kParamError;
      return new_rate(p[0], p[1]);
    case 'W':
      if (!want(2)) return Iap::kParamError;
      return start_write(p[0], p[1]);
    case 'R':
      if (!want(2)) return Iap::kParamError;
      return start_read(p[0], p[1]);
    case 'P':
      if (!want(2)) return Iap::kParamError;
      // Prepare works while locked; the lock covers E, C and G.
      return iap(kPrepare, p[0], p[1], 0, 0, results);
    case 'E':
      if (!want(2)) return Iap::kParamError;
      if (!unlocked_) return Iap::kCmdLocked;
      return iap(kErase, p[0], p[1], crystal_khz_, 0, results);
    case 'I':
      if (!want(2)) return Iap::kParamError;
      return iap(kBlankCheck, p[0], p[1], 0, 0, results);
    case 'C':
      if (!want(3)) return Iap::kParamError;
      if (!unlocked_) return Iap::kCmdLocked;
      return iap(kCopy, p[0], p[1], p[2], crystal_khz_, results);
    case 'M':
      if (!want(3)) return Iap::kParamError;
      return iap(kCompare, p[0], p[1], p[2], 0, results);
    case 'G':
      if (!want(2)) return Iap::kParamError;
      if (!unlocked_) return Iap::kCmdLocked;
      return go(p[0], args[2]);
    case 'J':
      if (!want(0)) return Iap::kParamError;
      return iap(kPartId, 0, 0, 0, 0, results);
    case 'K':
      if (!want(0)) return Iap::kParamError;
      return iap(kBootVersion, 0, 0, 0, 0, results);
  }
  return Iap::kInvalidCommand;
}

// One IAP command; its result words become the lines the ISP command sends.
std::uint32_t Isp::iap(std::uint32_t code, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                       std::uint32_t d, std::string& results) {
  TimedMemory timed(*mem_);
  const std::uint32_t cmd[5] = {code, a, b, c, d};
  const Iap::Outcome out = iap_.execute(cmd, timed);
  // Turns core cycles into simulated time: 6000000 cycles at 60 MHz keep the loader busy for 100
  // ms. The wide type holds the product before the division.
  if (timed.cycles() != 0)
    busy_until_ = sched_.now() + static_cast<Picos>(static_cast<Wide>(timed.cycles()) *
                                                    kPicosPerSecond / clocks_.cclk_hz());
  const std::uint32_t status = out.words[0];
  if (code == kBootVersion && status == Iap::kSuccess) {
    const std::uint32_t v = out.words[1];
    // Low byte first: version 0x020C is sent as 12 and then 2.
    results = std::to_string(v & 0xFF) + "\r\n" + std::to_string((v >> 8) & 0xFF) + "\r\n";
  } else if (status == Iap::kSuccess || status == Iap::kSectorNotBlank ||
             status == Iap::kCompareError) {
    // Blank check and compare have words to report even when they fail; other failures send the
    // status alone.
    for (unsigned i = 1; i < out.count; ++i) results += std::to_string(out.words[i]) + "\r\n";
  }
  return status;
}

std::uint32_t Isp::new_rate(std::uint32_t baud, std::uint32_t stop_bits) {
  bool known = false;
  for (unsigned r : kRates) known |= r == baud;
  if (!known) return Iap::kInvalidBaudRate;
  if (stop_bits != 1 && stop_bits != 2) return Iap::kInvalidStopBit;
  // Only noted here, since the reply must still go out at the old rate.
  after_sent_ = [this, baud, stop_bits] { set_rate(baud, stop_bits); };
  return Iap::kSuccess;
}

std::uint32_t Isp::go(std::uint32_t addr, const std::string& mode) {
  if (mode != "A" && mode != "T") return Iap::kParamError;
  const bool thumb = mode == "T";
  // Thumb code needs halfword alignment, ARM code word alignment.
  if (addr % (thumb ? 2 : 4)) return Iap::kAddrError;
  if (!in_flash(addr, 2) && !in_ram(addr, 2)) return Iap::kAddrNotMapped;
  after_sent_ = [this, addr, thumb] {
    // Polling ends before the jump, so the loader no longer takes characters meant for the
    // program.
    stop();
    const Go go = go_;  // the boot ROM may start a new session from here
    go(addr, thumb);
  };
  return Iap::kSuccess;
}

// --- data transfers --------------------------------------------------------------

bool Isp::in_ram(std::uint32_t addr, std::uint32_t n) const {
  // An empty range passes if its address lies in RAM; the address just past the end does not.
  return addr >= config_.ram_base && addr - config_.ram_base < config_.ram_size &&
         n <= config_.ram_size - (addr - config_.ram_base);
}

bool Isp::in_flash(std::uint32_t addr, std::uint32_t n) const {
  return addr < config_.flash_size && n <= config_.flash_size - addr;
}

// Both areas are half-open, so a write ending at 0x40000120 or starting at 0x40000200 is allowed.
// The end is computed in 64 bits so that it cannot wrap.
bool Isp::over_loader_ram(std::uint32_t addr, std::uint32_t n) const {
  const std::uint64_t end = static_cast<std::uint64_t>(addr) + n;
  const std::uint32_t top = config_.ram_base + config_.ram_size - config_.loader_top;
  return (addr < config_.loader_vars_hi && end > config_.loader_vars_lo) || end > top;
}

std::uint32_t Isp::start_write(std::uint32_t addr, std::uint32_t n) {
  if (addr % 4) return Iap::kAddrError;
  if (n % 4) return Iap::kCountError;
  if (!in_ram(addr, n)) return Iap::kAddrNotMapped;
  if (n != 0 && over_loader_ram(addr, n)) {
    log_.guest_error("ISP: W " + hex(addr) + " " + std::to_string(n) +
                     " would overwrite the boot loader's own RAM (0x40000120-0x400001FF and the "
                     "top 288 bytes): refused");
    return Iap::kAddrNotMapped;
  }
  xfer_ = Transfer{addr, n, 0, {}, 0, false};
  // With nothing to transfer no data or checksum line will follow, so the loader stays at the
  // command prompt.
  if (n != 0) state_ = State::WriteData;
  return Iap::kSuccess;
}

std::uint32_t Isp::start_read(std::uint32_t addr, std::uint32_t n) {
  if (addr % 4) return Iap::kAddrError;
  if (n % 4) return Iap::kCountError;
  // Unlike a write, a read may cover the loader's own RAM.
  if (!in_ram(addr, n) && !in_flash(addr, n)) return Iap::kAddrNotMapped;
  xfer_ = Transfer{addr, n, 0, {}, 0, false};
  if (n != 0) state_ = State::ReadAck;
  return Iap::kSuccess;
}

// A W data line, or the sum that closes a block.
void Isp::data_line(const std::string& line) {
  Transfer& x = xfer_;
  // Bytes still to come, not counting those already in the open block: 100 in total with 90
  // buffered leaves 10.
  const std::uint32_t left = x.total - x.done - static_cast<std::uint32_t>(x.block.size());
  if (x.lines == kLinesPerBlock || left == 0) {
    block_sum(line);
    return;
  }
  ++x.lines;
  const auto bytes = uu::decode_line(line);
  // A line with more bytes than are left is damaged too; accepting it would carry the block past
  // the end of the transfer.
  if (bytes && !bytes->empty() && bytes->size() <= left) {
    x.block.insert(x.block.end(), bytes->begin(), bytes->end());
    return;
  }
  // Keep counting by what the line claims, so the sum line is still found.
  x.bad = true;
  const std::size_t claimed = uu::claimed_length(line);
  // Zero bytes stand in for the damaged line and are never stored, because the block is already
  // marked bad. A line that claims nothing counts as a full one, and the limit keeps left from
  // going below zero.
  x.block.resize(x.block.size() + std::min<std::size_t>(claimed ? claimed : uu::kLineBytes, left));
}

// The checksum is the plain sum of the decoded bytes. A good block is stored and moves done
// forward; otherwise done stays, so the resent block lands at the same address.
void Isp::block_sum(const std::string& line) {
  Transfer& x = xfer_;
  std::uint32_t sum = 0;
  for (std::uint8_t b : x.block) sum += b;
  const auto given = number(line);
  if (!x.bad && given && *given == sum) {
    store(x.addr + x.done, x.block);
    x.done += static_cast<std::uint32_t>(x.block.size());
    send("OK\r\n");
  } else {
    send("RESEND\r\n");
  }
  x.block.clear();
  x.lines = 0;
  x.bad = false;
  // Data still missing keeps the state, and the next line opens a new block.
  if (x.done == x.total) state_ = State::Command;
}

void Isp::store(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint32_t a = addr + static_cast<std::uint32_t>(i);
    const std::uint32_t word_addr = a & ~3u;
    // RAM takes whole words, so the old word is read first to keep neighbouring bytes. Ten bytes
    // at an aligned address fill two words and the lower half of a third.
    std::uint32_t w = mem_->read_ram32(word_addr).value_or(0);
    for (std::uint32_t k = a & 3; k < 4 && i < bytes.size(); ++k, ++i)
      w = (w & ~(0xFFu << (8 * k))) | static_cast<std::uint32_t>(bytes[i]) << (8 * k);
    mem_->write_ram32(word_addr, w);
  }
}

std::uint8_t Isp::byte_at(std::uint32_t addr) const {
  if (in_flash(addr, 1)) return mem_->flash()[addr];
  const std::uint32_t w = mem_->read_ram32(addr & ~3u).value_or(0);
  return static_cast<std::uint8_t>(w >> (8 * (addr & 3)));
}

// The next (or the same, after RESEND) block of an R transfer.
void Isp::send_read_block() {
  Transfer& x = xfer_;
  const std::uint32_t n =
      std::min<std::uint32_t>(x.total - x.done, kLinesPerBlock * uu::kLineBytes);
  // The block is kept after sending because its size tells how far an OK moves the transfer. done
  // is not changed here, so calling this again repeats the same range.
  x.block.resize(n);
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    x.block[i] = byte_at(x.addr + x.done + i);
    sum += x.block[i];
  }
  std::string text;
  for (std::uint32_t i = 0; i < n; i += uu::kLineBytes)
    text += uu::encode_line(&x.block[i], std::min<std::uint32_t>(n - i, uu::kLineBytes)) + "\r\n";
  send(text + std::to_string(sum) + "\r\n");
}

void Isp::read_ack(const std::string& line) {
  Transfer& x = xfer_;
  if (line == "RESEND") {
    send_read_block();
    return;
  }
  // Any other answer abandons the transfer without a reply.
  if (line != "OK") {
    state_ = State::Command;
    return;
  }
  x.done += static_cast<std::uint32_t>(x.block.size());
  x.block.clear();
  if (x.done == x.total) {
    state_ = State::Command;
  } else {
    send_read_block();
  }
}

// --- output --------------------------------------------------------------------

void Isp::send(const std::string& text) {
  // Queued first and then offered to the UART at once; what does not fit goes out in later polls.
  out_.insert(out_.end(), text.begin(), text.end());
  pump_output();
}

// Fills the TX FIFO when it is empty (THRE: the ROM knows no fill level).
void Isp::pump_output() {
  // While the host holds output back, text keeps collecting in the queue.
  if (xoff_ || out_.empty()) return;
  if (!(uart_.read(Uart::LSR, 1) & Uart::kLsrThre)) return;
  // An empty FIFO has room for exactly this many characters, so none can overflow it.
  for (unsigned i = 0; i < Uart::kFifoSize && !out_.empty(); ++i) {
    uart_.write(Uart::THR, out_.front(), 1);
    out_.pop_front();
  }
}

}  // namespace sim
