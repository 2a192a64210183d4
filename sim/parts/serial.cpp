/*
 * Plays the far end of a UART line, receiving on one net and sending on another or the same one.
 * An edge starts a frame, sample() reschedules itself through the bits, and end_frame() passes the
 * byte to on_byte(), which gathers lines and schedules answers. send() queues bytes, and tx_bit()
 * steps each frame onto the line until the queue is empty. On a shared wire tx_busy_ keeps the
 * receiver from taking the peer's own output for a frame. Bit times are counted from the frame's
 * start in half bits.
 */
#include "parts/serial.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/numbers.hpp"
#include "parts/part_options.hpp"

namespace sim {

namespace {

constexpr unsigned kDataBits = 8;

// Escapes whatever is not printable ASCII, so a tab shows as \x09. The unsigned cast matters where
// char is signed: 0xE9 would otherwise be widened to FFFFFFE9.
std::string printable(const std::string& line) {
  std::string s;
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      s += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      s += hex;
    }
  }
  return s;
}

}  // namespace

SerialPeer::SerialPeer(BoardContext& ctx, Config config)
    : sched_(ctx.sched),
      nets_(ctx.nets),
      log_(ctx.log),
      config_(std::move(config)),
      format_(SerialFormat::at_baud(config_.baud)),
      driver_(ctx.nets.add_driver("serial " + config_.name)),
      shared_wire_(config_.rx && config_.tx && *config_.rx == *config_.tx),
      tally_(ctx.sched, ctx.log, "serial " + config_.name) {
  format_.stop_half_bits = config_.stop_half_bits;
  // "log" and "-" are reserved words; any other value is a path, opened now so that a bad one
  // fails at attach time.
  if (config_.out != "log" && config_.out != "-") {
    file_.reset(std::fopen(config_.out.c_str(), "wb"));
    if (!file_) throw OptionError("out", "serial: cannot write out=" + config_.out);
  }
  if (config_.rx)
    listener_ = nets_.on_edge(*config_.rx, [this](NetId, bool level) { on_rx_edge(level); });
  // A separate tx net rests at the idle level from the start, so the board sees no false start
  // bit. A shared wire stays released until there is something to send.
  if (config_.tx && !shared_wire_) put_tx(idle_level());
  // config_.at is a point in simulated time, not a delay from the moment of attaching.
  if (config_.tx && !config_.send.empty())
    periodic_event_ = sched_.schedule(config_.at, [this] { send_periodic(); });
}

SerialPeer::~SerialPeer() {
  // The listener and the scheduled events capture this, so all of them go before the object does.
  if (config_.rx) nets_.remove_listener(listener_);
  sched_.cancel(sample_event_);
  sched_.cancel(tx_event_);
  sched_.cancel(periodic_event_);
  for (const auto id : answers_) sched_.cancel(id);
  // A last line that never got its newline is still reported.
  if (!line_.empty()) emit_line();
  if (config_.tx) nets_.drive(*config_.tx, driver_, Drive::Release);
}

// --- receiving -----------------------------------------------------------------

void SerialPeer::on_rx_edge(bool level) {
  // Start is whatever idle is not, so an inverted line runs through the same code.
  const bool start_level = !idle_level();
  switch (rx_state_) {
    case Rx::Idle:
      if (level != start_level || (shared_wire_ && tx_busy_)) return;
      rx_state_ = Rx::Frame;
      frame_start_ = sched_.now();
      frame_edges_.clear();
      byte_ = 0;
      // Half a bit after the edge, the middle of the start bit.
      sample_event_ = sched_.schedule(frame_start_ + bit_time_at(1), [this] { sample(0); });
      return;
    case Rx::Frame: frame_edges_.push_back(sched_.now()); return;
    // After a framing error the line must return to idle first; otherwise a line stuck at the
    // start level could be taken for new frames.
    case Rx::WaitIdle:
      if (level == idle_level()) rx_state_ = Rx::Idle;
      return;
  }
}

// Bit 0 is the start bit, 1..8 the data bits, 9 the (first) stop bit; each
// sampled in its middle.
void SerialPeer::sample(unsigned bit) {
  sample_event_ = 0;
  // A line at its idle level reads as one, whatever the inversion.
  const bool one = nets_.level(*config_.rx) == idle_level();
  if (bit == 0 && one) {  // a glitch, not a start bit
    rx_state_ = Rx::Idle;
    return;
  }
  // Least significant bit first: for 0x41 samples 1 and 7 read as one and set bits 0 and 6.
  if (bit >= 1 && bit <= kDataBits && one) byte_ |= static_cast<std::uint8_t>(1u << (bit - 1));
  // The frame ends in the middle of the first stop bit, 9.5 bit times in, so a further stop bit is
  // not checked and the next start edge finds the receiver ready.
  if (bit == kDataBits + 1) return end_frame(one);
  // Counted from the frame's start rather than from this sample, so rounding does not add up over
  // the frame. After bit 0 the next sample comes at 3 half bits.
  sample_event_ = sched_.schedule(frame_start_ + bit_time_at(2 * (bit + 1) + 1),
                                  [this, bit] { sample(bit + 1); });
}

void SerialPeer::end_frame(bool stop_ok) {
  check_rate();
  if (!stop_ok) {
    ++framing_errors_;
    tally_.note("framing", 0, "framing error (stop bit at the start level)");
    rx_state_ = Rx::WaitIdle;
  } else {
    rx_state_ = Rx::Idle;
  }
  // The byte is passed on even after a framing error.
  on_byte(byte_);
}

// The edges inside the frame fall a whole number of the sender's bit times
// apart: refine the estimate edge by edge from the first of them, the late
// edges weighing most. The start edge is no reference: a sender sets its
// line up before its first bit time starts (a software one reads its clock,
// then moves the pin), so the start bit's length says little of the rate.
// A frame with fewer than two edges inside (0xFF, 0xFE, 0x7F, ...) is not
// judged.
void SerialPeer::check_rate() {
  if (frame_edges_.size() < 2) return;
  const double nominal = static_cast<double>(bit_time_at(2));
  double estimate = nominal;
  for (const Picos t : frame_edges_) {
    const double since = static_cast<double>(t - frame_edges_.front());
    // k is the number of bit times since the first edge. At 9600 baud the nominal bit is 104.17
    // us; an edge 324 us later gives 3.11, so k is 3 and the estimate becomes 108 us, or +3.7 %.
    // Refining at each edge keeps the later, larger counts from rounding to the wrong k.
    const double k = std::round(since / estimate);
    // The first edge is zero away from itself and gives k = 0, which must not divide; so does a
    // pulse under half a bit.
    if (k >= 1) estimate = since / k;
  }
  last_error_ = (estimate / nominal - 1.0) * 100.0;
  // Compared by size but stored with its sign, so a slow sender stays distinguishable from a fast
  // one.
  if (std::fabs(last_error_) > std::fabs(worst_error_)) worst_error_ = last_error_;
  if (std::fabs(last_error_) <= config_.tolerance) return;
  char text[200];
  std::snprintf(text, sizeof text,
                "baud mismatch: the sender's bits last %.2f us, %+.1f %% against the %.2f us of "
                "%llu baud (a real UART tolerates about %.1f %%)",
                estimate / 1e6, last_error_, nominal / 1e6,
                static_cast<unsigned long long>(config_.baud), config_.tolerance);
  tally_.note("baud", std::fabs(last_error_), text);
}

// received_ and the output get the raw byte; only the line buffer treats CR and LF specially.
void SerialPeer::on_byte(std::uint8_t byte) {
  received_ += static_cast<char>(byte);
  if (config_.out == "-") {
    std::fputc(byte, stdout);
    std::fflush(stdout);
  } else if (file_) {
    // Flushing each byte brings a write error out at once. The file is then closed, so the failure
    // is reported once and later bytes skip it.
    if (std::fputc(byte, file_.get()) == EOF || std::fflush(file_.get()) != 0) {
      log_.output_failed(config_.out + ": cannot write the received bytes (" +
                         std::strerror(errno) + ")");
      file_.reset();
    }
  }
  // Dropped from the line, so CR LF and a bare LF end it alike; a lone CR does not end it.
  if (byte == '\r') return;
  if (byte != '\n') {
    line_ += static_cast<char>(byte);
    return;
  }
  // Built before emit_line(), which clears line_. The echoed line comes first, then the reply.
  std::string answer = config_.echo ? line_ + "\n" : "";
  answer += config_.reply;
  emit_line();
  if (answer.empty()) return;
  // This runs in the middle of the stop bit, so the delay is counted from the full frame's end:
  // with one stop bit, 10 bit times after its start edge, not 9.5.
  const Picos when = frame_start_ + format_.frame_time() + config_.delay;
  answers_.push_back(sched_.schedule(when, [this, answer] { send(answer); }));
}

// Only out=log prints the line, but it is cleared in every case so that the next one starts empty.
void SerialPeer::emit_line() {
  if (config_.out == "log")
    log_.info("serial " + config_.name + ": received \"" + printable(line_) + "\"");
  line_.clear();
}

// --- sending -------------------------------------------------------------------

void SerialPeer::send_periodic() {
  periodic_event_ = 0;
  send(config_.send);
  // The interval runs from one queueing to the next, however long the text takes on the line.
  // Without every= the text goes out once.
  if (config_.every)
    periodic_event_ = sched_.schedule_in(*config_.every, [this] { send_periodic(); });
}

void SerialPeer::send(const std::string& bytes) {
  if (!config_.tx) return;
  for (const char c : bytes) tx_queue_.push_back(static_cast<std::uint8_t>(c));
  // While a frame is running, the new bytes just join the queue; tx_bit() fetches them when that
  // frame ends.
  if (!tx_busy_) {
    tx_start_ = sched_.now();
    start_frame();
  }
}

void SerialPeer::put_tx(bool level) {
  nets_.drive(*config_.tx, driver_, level ? Drive::High : Drive::Low);
}

// One frame: start and data bits one bit time each, then the stop bits; the
// next frame follows at once.
void SerialPeer::start_frame() {
  tx_busy_ = true;
  tx_bits_ = format_.bits(tx_queue_.front());
  tx_queue_.pop_front();
  tx_bit(0);
}

// Step `i` of the frame on the line: a start or data bit, the stop bits
// (i == count), or the frame's end.
void SerialPeer::tx_bit(unsigned i) {
  tx_event_ = 0;
  const unsigned count = tx_bits_.count;
  if (i <= count) {
    // Comparing with the inversion flag flips start and data bits on an inverted line;
    // idle_level() already accounts for it.
    put_tx(i < count ? tx_bits_.level[i] != config_.inverted : idle_level());
    // Each step ends at an offset from tx_start_: bit 0 after 2 half bits, bit 1 after 4, and the
    // stop bits with the whole frame.
    const Picos next = i < count ? format_.after(2 * (i + 1)) : format_.frame_time();
    tx_event_ = sched_.schedule(tx_start_ + next, [this, i] { tx_bit(i + 1); });
    return;
  }
  // Moves on by exactly one frame, so bytes sent back to back keep a single time base.
  tx_start_ += format_.frame_time();
  if (!tx_queue_.empty()) return start_frame();
  tx_busy_ = false;
  // Lets go of the shared wire so that the other side can drive it again.
  if (shared_wire_) nets_.drive(*config_.tx, driver_, Drive::Release);
}

// --- options ---------------------------------------------------------------------

namespace {

constexpr const char* kPart = "serial";

// An unknown escape keeps its backslash, as does a backslash at the very end of the text.
std::string unescape(const std::string& key, const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        const auto v = parse_integer("0x" + text.substr(i + 1, 2));
        // i stands on the x, so two digits need a length of at least i + 3. \x41 gives the letter
        // A.
        if (text.size() < i + 3 || !v)
          throw OptionError(key, std::string(kPart) + ": " + key + ": \\x needs two hex digits");
        out += static_cast<char>(*v);
        i += 2;
        break;
      }
      default: out += '\\'; out += c;
    }
  }
  return out;
}

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys(kPart, options,
                 {"rx", "tx", "baud", "invert", "stop", "out", "send", "at", "every", "reply",
                  "echo", "delay", "tolerance", "name"});
  SerialPeer::Config c;
  c.rx = po::optional_net(ctx, kPart, options, "rx");
  c.tx = po::optional_net(ctx, kPart, options, "tx");
  if (!c.rx && !c.tx) throw OptionError("rx", std::string(kPart) + ": give rx=NET, tx=NET or both");
  c.baud = static_cast<std::uint64_t>(po::integer(kPart, options, "baud", 9600, 1, 10'000'000));
  c.inverted = po::flag(kPart, options, "invert", false);
  const std::string stop = po::text(options, "stop", "1");
  if (stop != "1" && stop != "1.5" && stop != "2")
    throw OptionError("stop", std::string(kPart) + ": stop=" + stop + " must be 1, 1.5 or 2");
  // Counted in half bits so that 1.5 stop bits stay a whole number, 3.
  c.stop_half_bits = stop == "1" ? 2 : stop == "1.5" ? 3 : 4;
  c.out = po::text(options, "out", "log");
  if (c.out != "log" && c.out != "-") c.out = po::in_file_dir(ctx, c.out);
  c.send = unescape("send", po::text(options, "send", ""));
  c.reply = unescape("reply", po::text(options, "reply", ""));
  c.echo = po::flag(kPart, options, "echo", false);
  c.tolerance = po::number(kPart, options, "tolerance", 4.0, 0.0, 50.0);
  // Keeps an absent option apart from a zero one, and turns a parse failure into an error that
  // names the option.
  const auto time_of = [&](const std::string& key) -> std::optional<Picos> {
    if (!options.count(key)) return std::nullopt;
    try {
      return po::parse_time(options.at(key));
    } catch (const std::invalid_argument& e) {
      throw OptionError(key, std::string(kPart) + ": " + key + ": " + e.what());
    }
  };
  c.at = time_of("at").value_or(0);
  c.every = time_of("every");
  c.delay = time_of("delay").value_or(0);
  // With a zero interval send_periodic() would reschedule itself at the same instant and simulated
  // time could not move on.
  if (c.every && *c.every == 0)
    throw OptionError("every", std::string(kPart) + ": every= must be longer than 0");
  // send() returns without a word when there is no tx net, so such options are refused here.
  if ((!c.send.empty() || !c.reply.empty() || c.echo) && !c.tx)
    throw OptionError("tx", std::string(kPart) + ": send, reply and echo need tx=NET");
  // The name defaults to the rx net's, or to the tx net's for a peer that only sends.
  c.name = po::text(options, "name", ctx.nets.name(c.rx ? *c.rx : *c.tx));
  return std::make_unique<SerialPeer>(ctx, std::move(c));
}

const PartRegistration kRegistration{
    {kPart,
     "serial:rx=NET,tx=NET[,baud=9600][,invert=1][,stop=1|1.5|2][,out=log|-|PATH][,send=TEXT]"
     "[,at=TIME][,every=TIME][,reply=TEXT][,echo=1][,delay=TIME][,tolerance=4][,name=TEXT]",
     make}};

}  // namespace

}  // namespace sim
