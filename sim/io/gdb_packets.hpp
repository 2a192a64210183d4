// Framing of the GDB remote protocol: "$data#cc" packets (cc: the sum of the
// data bytes modulo 256, two hex digits), the client's '+'/'-' acks, and the
// Ctrl-C byte (0x03) that interrupts a running target.
//
// Whatever a client sends, the reader's memory stays bounded: bytes outside a
// packet (acks, noise) are dropped at once, a packet longer than kMaxPacket
// is kept only as "bad" (its tail is not stored), and at most kMaxFrames
// frames wait to be taken; beyond that new ones are dropped, as a client
// that sends without reading the replies has left the protocol anyway.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace sim::gdb {

// The largest packet we accept, advertised to the client as PacketSize.
inline constexpr std::size_t kMaxPacket = 0x4000;
inline constexpr std::size_t kMaxFrames = 16;
inline constexpr char kInterruptByte = 0x03;

struct Frame {
  enum class Kind {
    Packet,     // checksum right: `data` is the packet's content
    BadPacket,  // wrong checksum or too long: to be NAKed ('-')
    Interrupt,  // Ctrl-C
  };
  Kind kind;
  std::string data;
};

class PacketReader {
 public:
  void feed(const char* bytes, std::size_t n);
  std::optional<Frame> next();
  bool has_interrupt() const;  // a Ctrl-C is among the waiting frames

 private:
  enum class State { Idle, Data, SumHigh, SumLow };
  void take(char c);
  void push(Frame f);

  State state_ = State::Idle;
  std::string data_;
  unsigned sum_ = 0;       // running sum of the data bytes
  unsigned expected_ = 0;  // the sum the client sent
  bool bad_ = false;       // too long or a non-hex checksum digit
  std::deque<Frame> frames_;
};

// "$data#cc" for `data`.
std::string encode(const std::string& data);

}  // namespace sim::gdb
