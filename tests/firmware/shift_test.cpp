// SHIFTOUT and SHIFTIN on the wire: the data line at each clock pulse, the
// number of pulses, and the words read from a device that shifts its output
// on the rising clock edge (as a 74HC165 does).
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.hpp"
#include "wire.hpp"

namespace fwtest {
namespace {

constexpr int kData = 3;   // board pin 3: P0.21
constexpr int kClock = 4;  // board pin 4: P0.20
constexpr std::uint32_t kList = kScratch;
constexpr std::uint32_t kIODIR = 0xE0028008;

class Shift : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    data = port_pin(m, kData);
    clock = port_pin(m, kClock);
  }

  void put_words(const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) m.write32(kList + 4 * i, words[i]);
  }

  std::vector<std::int32_t> get_words(std::size_t n) {
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(signed_word(m.read32(kList + 4 * i)));
    return out;
  }

  bool is_output(unsigned pin) { return (m.read32(kIODIR) >> pin) & 1u; }

  unsigned data = 0, clock = 0;
};

std::vector<bool> repeat(bool bit, int n) {
  return std::vector<bool>(static_cast<std::size_t>(n), bit);
}

std::vector<bool> join(std::vector<bool> a, const std::vector<bool>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Shift, OutSendsEachWordInTheModesBitOrder) {
  struct Case {
    int mode, bitLength;
    std::vector<std::uint32_t> words;
    std::vector<bool> wire;  // data at each rising clock edge
  };
  const Case cases[] = {
      {0, 16, {0x0001}, join({true}, repeat(false, 15))},
      {1, 16, {0x0001}, join(repeat(false, 15), {true})},
      {0, 1, {0xC1}, bits_of(0xC1, 8, true)},  // bitLength 1 means a byte
      {7, 1, {0xC1}, bits_of(0xC1, 8, false)},
      {2, 32, {0x80000001}, join(join({true}, repeat(false, 30)), {true})},
      {0, 33, {0xFFFFFFFF}, join(repeat(true, 32), {false})},  // position 32 sends 0
      {1, 33, {0xFFFFFFFF}, join({false}, repeat(true, 32))},
      {1, 2, {0x3, 0x1, 0x2}, {true, true, false, true, true, false}},
      {0, 0, {0xFF, 0xFF}, {}},  // no pulse at all
      {1, -5, {0xFF}, {}},
  };
  call("SHIFTOUT", {kData, kClock, 0, 0, kList, 8});  // both lines low outputs to start
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " bitLength " + std::to_string(c.bitLength));
    put_words(c.words);
    const Trace clk(m, clock), dat(m, data);
    call("SHIFTOUT", {kData, kClock, static_cast<std::uint32_t>(c.mode),
                      static_cast<std::uint32_t>(c.words.size()), kList,
                      static_cast<std::uint32_t>(c.bitLength)});
    EXPECT_EQ(sample_at(clk, true, dat), c.wire);
    EXPECT_EQ(clk.times(false).size(), c.wire.size()) << "each pulse falls again";
    EXPECT_FALSE(m.nets().level(clock)) << "the clock rests low";
    EXPECT_TRUE(is_output(clock) && is_output(data));
    if (!c.wire.empty()) {
      EXPECT_EQ(m.nets().level(data), c.wire.back()) << "data keeps the last bit";
    }
  }
}

TEST_F(Shift, OutWithCountZeroOnlyMakesBothPinsLowOutputs) {
  const Trace clk(m, clock);
  call("SHIFTOUT", {kData, kClock, 0, 0, kList, 8});
  EXPECT_TRUE(clk.times(true).empty());
  EXPECT_TRUE(is_output(clock) && is_output(data));
  EXPECT_FALSE(m.nets().level(clock));
  EXPECT_FALSE(m.nets().level(data));
}

TEST_F(Shift, InReadsInEachModeBeforeOrAfterThePulse) {
  // The device shows bit k of its sequence after k rising edges. Sampling
  // before each pulse reads seq[0..n-1]; after each pulse seq[1..n].
  const std::vector<bool> seq = {true, false, false, false, false, false, true, true, false};
  const auto word = bits_of(0x12345678, 32, true);
  struct Case {
    int mode, bitLength, count;
    std::vector<bool> device;
    std::vector<std::int32_t> words;
    std::size_t pulses;
  };
  const Case cases[] = {
      {0, 8, 1, seq, {0x83}, 8},  // 1000 0011, first bit read is bit 7
      {1, 8, 1, seq, {0xC1}, 8},  // the same bits, first bit read is bit 0
      {2, 8, 1, seq, {0x06}, 8},  // 0000 0110 from seq[1..8]
      {3, 8, 1, seq, {0x60}, 8},
      {1, 1, 1, seq, {0xC1}, 8},     // bitLength 1 means a byte
      {0, 3, 3, seq, {4, 0, 6}, 9},  // words follow each other on one stream
      {4, 8, 3, seq, {0, 0, 0}, 0},  // no pulses, words of 0
      {0, 0, 2, seq, {0, 0}, 0},     // bitLength 0: no pulses, words of 0
      {0, 9, 1, seq, {0x106}, 9},    // 1 0000 0110
      // 33 bits: the bit that lands on position 32 is dropped.
      {1, 33, 1, join(word, {true}), {0x12345678}, 33},
      {0, 33, 1, join({true}, bits_of(0x12345678, 32, false)), {0x12345678}, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " bitLength " + std::to_string(c.bitLength));
    put_words(std::vector<std::uint32_t>(c.words.size() + 1, 0xA5A5A5A5));
    const Trace clk(m, clock);
    {
      const BitSource device(m, clock, true, data, c.device);
      call("SHIFTIN",
           {kData, kClock, static_cast<std::uint32_t>(c.mode), static_cast<std::uint32_t>(c.count),
            kList, static_cast<std::uint32_t>(c.bitLength)});
    }
    auto want = c.words;
    want.push_back(signed_word(0xA5A5A5A5));  // nothing stored past the count
    EXPECT_EQ(get_words(want.size()), want);
    EXPECT_EQ(clk.times(true).size(), c.pulses);
    EXPECT_FALSE(m.nets().level(clock)) << "the clock rests low";
    EXPECT_TRUE(is_output(clock));
    EXPECT_FALSE(is_output(data));
  }
}

TEST_F(Shift, InOfThirtyTwoHighBitsIsMinusOneAndCountZeroStoresNothing) {
  m.write32(kList, 0);
  call("SHIFTIN", {kData, kClock, 0, 1, kList, 32});  // undriven input reads high
  EXPECT_EQ(signed_word(m.read32(kList)), -1);

  m.write32(kList, 0x12345678);
  const Trace clk(m, clock);
  call("SHIFTIN", {kData, kClock, 0, 0, kList, 8});
  EXPECT_EQ(m.read32(kList), 0x12345678u);
  EXPECT_TRUE(clk.times(true).empty());
}

}  // namespace
}  // namespace fwtest
