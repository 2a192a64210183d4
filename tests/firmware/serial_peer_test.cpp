// Software serial against a serial peer on the pin: every bit-banged pin at
// 300, 9600 and 115200 baud in both logics, one wire both ways, and what the
// peer reports when the two ends disagree.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "../support/temp_path.hpp"
#include "firmware_fixture.hpp"
#include "parts/serial.hpp"
#include "wire.hpp"

namespace fwtest {
namespace {

class SerialPeer : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    m.log().set_sink([this](sim::Log::Kind k, Picos, const std::string& s) {
      if (k == sim::Log::Kind::Protocol || k == sim::Log::Kind::Contention) protocol.push_back(s);
    });
  }

  sim::SerialPeer& peer(const std::string& options) {
    return dynamic_cast<sim::SerialPeer&>(m.attach("serial:" + options));
  }

  std::string serout(int pin, int baud, int posTrue, const std::string& text) {
    m.write_block(kScratch, std::vector<std::uint8_t>(text.begin(), text.end()));
    call("SEROUT",
         {static_cast<std::uint32_t>(pin), static_cast<std::uint32_t>(baud),
          static_cast<std::uint32_t>(posTrue), static_cast<std::uint32_t>(text.size()), kScratch});
    return text;
  }
  std::string serin(int pin, int baud, int posTrue, std::size_t n) {
    call("SERIN",
         {static_cast<std::uint32_t>(pin), static_cast<std::uint32_t>(baud),
          static_cast<std::uint32_t>(posTrue), static_cast<std::uint32_t>(n), kScratch + 0x80});
    const auto got = m.read_block(kScratch + 0x80, n);
    return std::string(got.begin(), got.end());
  }

  std::vector<std::string> protocol;
};

TEST_F(SerialPeer, EveryPinEveryRateBothLogicsOneWireBothWays) {
  const int bauds[] = {300, 9600, 115200};
  for (int pin = 0; pin < 16; ++pin) {
    const int baud = bauds[pin % 3];
    const int posTrue = (pin / 3) % 2 == 0 ? 1 : 0;
    SCOPED_TRACE("pin " + std::to_string(pin) + " at " + std::to_string(baud) +
                 (posTrue ? " true" : " inverted"));
    const std::string net = sim::Nets::pin_name(port_pin(m, pin));
    // The peer echoes each line 10 ms after it, once the board's second stop
    // bit is over at any of these rates; between its frames the pull holds
    // the shared wire at the idle level.
    m.attach(std::string(posTrue ? "pullup:" : "pulldown:") + net);
    auto& p = peer("rx=" + net + ",tx=" + net + ",baud=" + std::to_string(baud) +
                   ",echo=1,delay=10ms" + (posTrue ? "" : ",invert=1"));
    serout(pin, baud, posTrue, "ok\n");
    EXPECT_EQ(serin(pin, baud, posTrue, 3), "ok\n");
    EXPECT_EQ(p.received(), "ok\n");
    EXPECT_EQ(p.framing_errors(), 0u);
    if (baud == 115200) {
      // Bit times are whole microseconds: 9 us against 8.68 us.
      EXPECT_GT(p.worst_rate_error(), 2.0);
      EXPECT_LT(p.worst_rate_error(), 4.0);
    } else {
      EXPECT_LT(std::abs(p.worst_rate_error()), 1.0);
    }
    p.report_violations();
  }
  EXPECT_TRUE(protocol.empty()) << protocol.front();
}

// 0xFF has one edge inside its frame, the end of the start bit, whose
// length carries the sender's set-up before its first bit time: no measure
// of the rate (nor have 0xFE and 0xFC, with one edge each). Frames with two or more such edges are,
// and whole-microsecond bit times put those within a real UART's tolerance.
TEST_F(SerialPeer, TheRateIsJudgedOnlyFromEdgesThatBoundWholeBits) {
  const int pins[] = {3, 4};  // P0.21, P0.20
  const int bauds[] = {115200, 57600};
  for (int i = 0; i < 2; ++i) {
    const std::string name = "b" + std::to_string(bauds[i]);
    auto& p = peer("rx=" + sim::Nets::pin_name(port_pin(m, pins[i])) +
                   ",baud=" + std::to_string(bauds[i]) + ",name=" + name);
    serout(pins[i], bauds[i], 1, "\xFF\xFF\xFE\xFC\xFF");
    EXPECT_EQ(p.received(), "\xFF\xFF\xFE\xFC\xFF") << name;
    EXPECT_EQ(p.worst_rate_error(), 0.0) << name << ": no frame here bounds two whole bits";
    serout(pins[i], bauds[i], 1, "\xFF\x55\xFF");
    EXPECT_NE(p.worst_rate_error(), 0.0) << name << ": 0x55 is judged";
    EXPECT_LT(std::abs(p.worst_rate_error()), 4.0) << name;
    p.report_violations();
  }
  EXPECT_TRUE(protocol.empty()) << protocol.front();
}

TEST_F(SerialPeer, ThePeerReportsAMismatchedRateAndFramingErrors) {
  auto& fast = peer("rx=P0.21,baud=10400,name=fast");  // 9600 is 7.7 % slower
  serout(3, 9600, 1, "U");
  EXPECT_NEAR(fast.last_rate_error(), 8.3, 0.5);
  auto& inverted = peer("rx=P0.20,baud=9600,name=inverted");
  serout(4, 9600, 0, "\x01");  // inverted logic: the stop bits look like start bits
  EXPECT_GE(inverted.framing_errors(), 1u);
  EXPECT_TRUE(protocol.empty()) << "tallied until the peers report";
  fast.report_violations();
  inverted.report_violations();
  std::string all;
  for (const auto& p : protocol) all += p + "\n";
  // The bit time is the statement's (about 104 us at 9600 baud; its last
  // digits move with the code's placement in flash).
  EXPECT_TRUE(std::regex_search(
      all, std::regex("serial fast: baud mismatch: the sender's bits last 10[34]\\.[0-9][0-9] us, "
                      "\\+8\\.[0-9] % against the 96\\.15 us of 10400 baud")))
      << all;
  EXPECT_NE(all.find("serial inverted: framing error"), std::string::npos) << all;
  // 8 % off, the stop bit is sampled in data bit 7, as a real UART would.
  EXPECT_NE(all.find("serial fast: framing error"), std::string::npos) << all;
}

TEST_F(SerialPeer, SendsItsTextAtTheGivenTimeAndAnswersALine) {
  const Picos start = m.now();
  const auto at = std::to_string(start / kPicosPerMicro + 5000) + "us";  // from power-up
  m.attach("serial:rx=P0.21,tx=P0.20,baud=9600,send=$GPZDA\\x2C1\\r\\n,at=" + at +
           ",reply=ack\\n,delay=5ms");
  EXPECT_EQ(serin(4, 9600, 1, 10), "$GPZDA,1\r\n");
  EXPECT_LT(micros(m.now() - start), 16000.0);
  serout(3, 9600, 1, "hello\n");
  EXPECT_EQ(serin(4, 9600, 1, 4), "ack\n");
}

TEST_F(SerialPeer, WritesWhatItReceivesToItsFile) {
  const auto path = testsupport::temp_path("serial_peer_out.txt");
  {
    auto& p = peer("rx=P0.21,baud=19200,out=" + path.string());
    serout(3, 19200, 1, "to the file\n");
    EXPECT_EQ(p.received(), "to the file\n");
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "to the file\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace fwtest
