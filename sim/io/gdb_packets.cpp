/*
 * Turns a byte stream into frames and converts packet data to and from its wire encodings. Fed
 * bytes wait in pending_, parse() passes them one at a time to the state machine in take(), and
 * finished frames queue in frames_ until next() removes them. The state lives in members, so a
 * packet may be split across feeds at any byte.
 */
#include "io/gdb_packets.hpp"

namespace sim::gdb {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void PacketReader::feed(const char* bytes, std::size_t n) {
  pending_.append(bytes, n);
  parse();
}

// Stops while the frame queue is full and resumes at pending_at_. The buffer is emptied only once
// all of it is parsed, which is what wants_input() tests.
void PacketReader::parse() {
  while (pending_at_ < pending_.size() && frames_.size() < kMaxFrames)
    take(pending_[pending_at_++]);
  if (pending_at_ == pending_.size()) {
    pending_.clear();
    pending_at_ = 0;
  }
}

std::optional<Frame> PacketReader::next() {
  parse();
  if (frames_.empty()) return std::nullopt;
  Frame f = std::move(frames_.front());
  frames_.pop_front();
  // The slot just freed may let held bytes through, so wants_input() is up to date when the caller
  // next asks.
  parse();
  return f;
}

const Frame* PacketReader::peek() {
  parse();
  return frames_.empty() ? nullptr : &frames_.front();
}

void PacketReader::take(char c) {
  switch (state_) {
    case State::Idle:
      if (c == '$') {
        state_ = State::Data;
        data_.clear();
        sum_ = 0;
        bad_ = false;
      } else if (c == kInterruptByte) {
        frames_.push_back({Frame::Kind::Interrupt, {}});
      }
      return;  // acks and noise
    case State::Data:
      if (c == '#') {
        state_ = State::SumHigh;
      } else if (c == '$') {
        // A '$' inside data has to arrive escaped, so a bare one can only be a new start.
        data_.clear();  // the client gave up on the packet and starts anew
        sum_ = 0;
        bad_ = false;
      } else {
        // The cast makes a byte such as 0xff add 255 rather than a negative value where char is
        // signed.
        sum_ += static_cast<unsigned char>(c);
        if (data_.size() < kMaxPacket)
          data_.push_back(c);
        else
          bad_ = true;
      }
      return;
    case State::SumHigh:
    case State::SumLow: {
      const int d = nibble(c);
      if (d < 0) bad_ = true;
      if (state_ == State::SumHigh) {
        // A non-hex digit counts as 0 here; bad_ already ensures the frame is rejected, and the
        // second digit is still consumed.
        expected_ = static_cast<unsigned>(d < 0 ? 0 : d) << 4;
        state_ = State::SumLow;
        return;
      }
      expected_ |= static_cast<unsigned>(d < 0 ? 0 : d);
      const bool good = !bad_ && expected_ == (sum_ & 0xFF);
      frames_.push_back(good ? Frame{Frame::Kind::Packet, std::move(data_)}
                             : Frame{Frame::Kind::BadPacket, {}});
      data_.clear();
      state_ = State::Idle;
      return;
    }
  }
}

// "OK" sums to 0x4f + 0x4b = 0x9a and becomes "$OK#9a". The data is sent as given, so binary
// content must be escaped beforehand.
std::string encode(const std::string& data) {
  unsigned sum = 0;
  for (char c : data) sum += static_cast<unsigned char>(c);
  std::string out;
  out.reserve(data.size() + 4);
  out.push_back('$');
  out += data;
  out.push_back('#');
  out.push_back(kHex[(sum >> 4) & 15]);
  out.push_back(kHex[sum & 15]);
  return out;
}

std::string to_hex(const std::string& bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Appends to bytes; when a bad digit ends the decoding, the bytes decoded before it remain there.
bool from_hex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

constexpr char kEscape = '}';
constexpr char kEscapeXor = 0x20;

std::string escape_binary(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // '*' is escaped as well because in a reply it would announce a run-length repeat. For example
    // '#' (0x23) is sent as '}' and 0x03.
    if (c == '#' || c == '$' || c == kEscape || c == '*') {
      out.push_back(kEscape);
      c ^= kEscapeXor;
    }
    out.push_back(c);
  }
  return out;
}

bool unescape_binary(const std::string& escaped, std::string& bytes) {
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c == kEscape) {
      // An escape as the last character has no byte to apply to, so the input is malformed.
      if (++i == escaped.size()) return false;
      c = static_cast<char>(escaped[i] ^ kEscapeXor);
    }
    bytes.push_back(c);
  }
  return true;
}

}  // namespace sim::gdb
