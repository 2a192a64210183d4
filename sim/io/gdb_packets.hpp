// Framing of the GDB remote protocol: "$data#cc" packets (cc: the sum of the
// data bytes modulo 256, two hex digits), the client's '+'/'-' acks, and the
// Ctrl-C byte (0x03) that interrupts a running target.
//
// Whatever a client sends, the reader's memory stays bounded without losing
// a frame: bytes outside a packet (acks, noise) are dropped at once, a packet
// longer than kMaxPacket is kept only as "bad" (its tail is not stored), and
// once kMaxFrames frames wait to be taken the reader stops parsing and holds
// the rest of the bytes it was fed until frames are taken. The connection
// feeds it only when wants_input(), so a client that sends faster than it
// is answered is held back by TCP, never dropped.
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
  const Frame* peek();  // the next frame without taking it, or nullptr
  // Every byte fed so far is parsed: more may be fed.
  bool wants_input() const { return pending_.empty(); }

 private:
  enum class State { Idle, Data, SumHigh, SumLow };
  void parse();
  void take(char c);

  State state_ = State::Idle;
  std::string data_;
  unsigned sum_ = 0;       // running sum of the data bytes
  unsigned expected_ = 0;  // the sum the client sent
  bool bad_ = false;       // too long or a non-hex checksum digit
  std::deque<Frame> frames_;
  std::string pending_;  // fed, not yet parsed (frames_ was full)
  std::size_t pending_at_ = 0;
};

// "$data#cc" for `data`.
std::string encode(const std::string& data);

// The protocol's encodings of data inside a packet: two hex digits a byte
// (monitor commands and their output), and binary with '#', '$', '}' and
// '*' escaped as '}' followed by the byte XOR 0x20 (qXfer replies, flash
// writes). Decoding gives false for malformed input.
std::string to_hex(const std::string& bytes);
bool from_hex(const std::string& hex, std::string& bytes);
std::string escape_binary(const std::string& bytes);
bool unescape_binary(const std::string& escaped, std::string& bytes);

}  // namespace sim::gdb
