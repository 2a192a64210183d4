// The console port: the receive ring filled under interrupt, the non-blocking
// read and the polled transmitter.
//
// The walkthrough polls the ring itself whenever it runs, so these tests let
// bytes arrive while the processor is inside a called WAIT: the receive
// interrupt fills the ring and nothing reads it.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"

namespace fwtest {
namespace {

constexpr double kCharUs = 10 * 16 * 49 / 15.0;  // 522.67 us per byte at divisor 49

class Console : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    m.clear_console_output();
  }

  // Types `bytes` on the console and keeps the foreground in WAIT until they
  // have all arrived (plus the character time-out).
  void receive_unread(const std::string& bytes) {
    m.console_input(bytes);
    const auto ms = static_cast<std::uint32_t>((bytes.size() + 6) * kCharUs / 1000) + 2;
    call("WAIT", {ms});
  }

  std::int32_t getch() { return signed_word(call("uart0Getch")); }

  std::vector<std::int32_t> drain(std::size_t max = 300) {
    std::vector<std::int32_t> got;
    for (std::size_t i = 0; i < max; ++i) {
      const auto c = getch();
      if (c < 0) break;
      got.push_back(c);
    }
    return got;
  }

  static std::vector<std::int32_t> sequence(int from, int count) {
    std::vector<std::int32_t> v;
    for (int i = 0; i < count; ++i) v.push_back((from + i) & 0xFF);
    return v;
  }

  static std::string bytes_of(const std::vector<std::int32_t>& v) {
    std::string s;
    for (auto b : v) s.push_back(static_cast<char>(b));
    return s;
  }
};

TEST_F(Console, EmptyRingThenOneByteThroughTheCharacterTimeout) {
  EXPECT_EQ(getch(), -1);
  receive_unread("c");  // one byte: below the trigger level of 8
  EXPECT_EQ(getch(), 99);
  EXPECT_EQ(getch(), -1);
}

TEST_F(Console, ByteFfIsDistinctFromEmpty) {
  receive_unread("\xff");
  EXPECT_EQ(getch(), 255);
  EXPECT_EQ(getch(), -1);
}

TEST_F(Console, ThreeHundredUnreadBytesKeepTheFirst255InOrder) {
  const auto sent = sequence(0, 300);
  receive_unread(bytes_of(sent));
  const auto got = drain();
  EXPECT_EQ(got, sequence(0, 255));
}

TEST_F(Console, AfterAFullRingTheNextByteIsKeptAndTheDroppedOnesAreGone) {
  receive_unread(bytes_of(sequence(0, 260)));  // 255 kept, 5 dropped
  EXPECT_EQ(getch(), 0);                       // one slot free again
  receive_unread("\xAA\xBB");                  // 0xAA fills it; 0xBB is dropped
  const auto got = drain();
  auto want = sequence(1, 254);
  want.push_back(0xAA);
  EXPECT_EQ(got, want);
}

TEST_F(Console, IndicesWrapFrom255ToZero) {
  const std::uint32_t insert = sym("uart0_rx_insert_idx"), extract = sym("uart0_rx_extract_idx");
  receive_unread(bytes_of(sequence(0, 250)));
  EXPECT_EQ(drain(), sequence(0, 250));
  EXPECT_EQ(m.read32(insert), 250u);
  receive_unread(bytes_of(sequence(100, 20)));  // crosses slot 255
  EXPECT_EQ(m.read32(insert), 14u);
  EXPECT_EQ(drain(), sequence(100, 20));
  EXPECT_EQ(m.read32(extract), 14u);
}

TEST_F(Console, TransmitSendsBytesUnchanged) {
  call("uart0Putch", {'\n'});
  call("uart0Puts", {put_string("")});
  call("uart0Puts", {put_string("ok\n")});
  m.run_for(5 * kPicosPerMilli);
  EXPECT_EQ(m.console_text(), "\nok\n");
}

// A frame nobody watches is sent without an event per bit: the image
// cannot tell. A second board with TXD0 watched from power-up (its edges
// kept) sends the same bytes at the same instants, with the same cycles,
// registers and RAM, and its wire shows each frame.
TEST_F(Console, TransmitIsTheSameWhetherOrNotTxd0IsWatched) {
  sim::Machine seen;
  seen.load(FIRMWARE_ELF);
  seen.reset();
  seen.nets().keep_history(0);
  ASSERT_TRUE(seen.run_until_output("Calibrating input is", 2 * kPicosPerSecond));
  ASSERT_TRUE(seen.run_until_output(".\n", 100 * kPicosPerMilli));
  ASSERT_EQ(seen.now(), m.now());
  seen.clear_console_output();
  const std::string text = "The quick brown fox\n";
  for (sim::Machine* b : {&m, &seen}) {
    b->write_block(kScratch, std::vector<std::uint8_t>(text.begin(), text.end() + 1));
    ASSERT_TRUE(b->call("uart0Puts", {kScratch}).has_value());
    b->run_for(15 * kPicosPerMilli);
  }
  EXPECT_EQ(m.console_text(), text);
  ASSERT_EQ(m.console_output().size(), seen.console_output().size());
  for (std::size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(m.console_output()[i].time, seen.console_output()[i].time) << "byte " << i;
  EXPECT_EQ(m.now(), seen.now());
  EXPECT_EQ(m.cycles(), seen.cycles());
  for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(m.reg(r), seen.reg(r)) << "r" << r;
  EXPECT_EQ(m.cpsr(), seen.cpsr());
  EXPECT_EQ(m.read_block(0x40000000, 0x2000), seen.read_block(0x40000000, 0x2000));
  EXPECT_GT(seen.nets().history(0).size(), 2 * text.size()) << "the watched wire has the frames";
}

TEST_F(Console, ABurstReachesTheRingThroughTriggerAndTimeout) {
  // 8 bytes raise the receive-data interrupt, the rest the time-out; both
  // paths drain the FIFO completely.
  receive_unread("0123456789AB");
  EXPECT_EQ(bytes_of(drain()), "0123456789AB");
}

// --- the receive body's other causes -----------------------------------------

constexpr std::uint32_t U0RBR = 0xE000C000, U0IER = 0xE000C004, U0IIR = 0xE000C008,
                        U0LSR = 0xE000C014, VICVectAddr = 0xFFFFF030;
constexpr std::uint32_t IER_RBR = 1, IER_THRE = 2, IER_RLS = 4, LSR_OE = 2;
constexpr std::uint32_t kI = 0x80;

class ReceiveCauses : public Console {
 protected:
  // The body's register reads, in order, from its first IIR read that
  // reports `cause` to its acknowledgement of the VIC.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> body_after(std::uint32_t cause) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const auto& a : m.register_trace()) {
      if (seen.empty() && !(a.addr == U0IIR && !a.write && (a.value & 0xF) == cause)) continue;
      seen.emplace_back(a.addr, a.value);
      if (a.addr == VICVectAddr && a.write) break;
    }
    return seen;
  }
};

TEST_F(ReceiveCauses, LineStatusIsReadAndTheBytesStillArrive) {
  // 20 bytes while IRQ is masked: the 16-byte FIFO overruns. With the line
  // status interrupt enabled the body must read U0LSR for it (else the cause
  // stays and the body never returns), then drain the FIFO.
  m.write32(U0IER, IER_RBR | IER_RLS);
  m.set_cpsr(m.cpsr() | kI);
  receive_unread("ABCDEFGHIJKLMNOPQRST");
  m.trace_registers(true);
  m.set_cpsr(m.cpsr() & ~kI);
  call("WAIT", {2});
  const auto body = body_after(0x6);
  ASSERT_GE(body.size(), 3u) << "no line-status interrupt served";
  EXPECT_EQ(body[1].first, U0LSR);
  EXPECT_TRUE(body[1].second & LSR_OE) << "the read that clears the overrun";
  EXPECT_EQ(body[2].first, U0IIR) << "then the next cause";
  EXPECT_EQ(bytes_of(drain()), "ABCDEFGHIJKLMNOP") << "the FIFO's bytes, the overrun lost";
}

TEST_F(ReceiveCauses, AnUnknownCauseReadsLineStatusThenTheReceiver) {
  // A transmitter-empty interrupt, which the board never enables: the body
  // reads U0LSR and U0RBR, discards both and returns with the VIC
  // acknowledged; the console works on.
  m.trace_registers(true);
  m.write32(U0IER, IER_RBR | IER_THRE);  // THRE is 1: raised at once
  call("WAIT", {1});
  const auto body = body_after(0x2);
  ASSERT_GE(body.size(), 5u) << "no transmitter interrupt served";
  EXPECT_EQ(body[1].first, U0LSR);
  EXPECT_EQ(body[2].first, U0RBR);
  EXPECT_EQ(body[3].first, U0IIR);
  EXPECT_EQ(body[3].second & 1, 1u) << "nothing more pending";
  EXPECT_EQ(body.back().first, VICVectAddr);
  m.write32(U0IER, IER_RBR);
  receive_unread("k");
  EXPECT_EQ(getch(), 'k');
}

}  // namespace
}  // namespace fwtest
