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
  for (std::size_t i = 0; i < n; ++i) take(bytes[i]);
}

std::optional<Frame> PacketReader::next() {
  if (frames_.empty()) return std::nullopt;
  Frame f = std::move(frames_.front());
  frames_.pop_front();
  return f;
}

bool PacketReader::has_interrupt() const {
  for (const Frame& f : frames_)
    if (f.kind == Frame::Kind::Interrupt) return true;
  return false;
}

void PacketReader::push(Frame f) {
  if (frames_.size() < kMaxFrames) frames_.push_back(std::move(f));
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
        push({Frame::Kind::Interrupt, {}});
      }
      return;  // acks and noise
    case State::Data:
      if (c == '#') {
        state_ = State::SumHigh;
      } else if (c == '$') {
        data_.clear();  // the client gave up on the packet and starts anew
        sum_ = 0;
        bad_ = false;
      } else {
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
        expected_ = static_cast<unsigned>(d < 0 ? 0 : d) << 4;
        state_ = State::SumLow;
        return;
      }
      expected_ |= static_cast<unsigned>(d < 0 ? 0 : d);
      const bool good = !bad_ && expected_ == (sum_ & 0xFF);
      push(good ? Frame{Frame::Kind::Packet, std::move(data_)} : Frame{Frame::Kind::BadPacket, {}});
      data_.clear();
      state_ = State::Idle;
      return;
    }
  }
}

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

}  // namespace sim::gdb
