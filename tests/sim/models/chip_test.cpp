// The assembled chip: its memory map, the wiring between blocks, the board's
// bring-up through the registers, reset and teardown.
#include "chip/chip.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "model_fixture.hpp"
#include "parts/serial_tx.hpp"

namespace modeltest {
namespace {

class ChipTest : public ModelTest {
 protected:
  sim::ChipContext ctx{sched, clocks, nets, log};
  std::unique_ptr<sim::Chip> chip = std::make_unique<sim::Chip>(ctx);

  const sim::Chip::Mapping* mapping(std::uint32_t addr) const {
    for (const auto& m : chip->mappings())
      if (addr >= m.base && addr - m.base < m.size) return &m;
    return nullptr;
  }
  void w(std::uint32_t addr, std::uint32_t v) {
    const auto* m = mapping(addr);
    ASSERT_NE(m, nullptr) << std::hex << addr;
    m->device->write(addr - m->base, v, 4);
  }
  std::uint32_t r(std::uint32_t addr) {
    const auto* m = mapping(addr);
    EXPECT_NE(m, nullptr) << std::hex << addr;
    return m ? m->device->read(addr - m->base, 4) : 0;
  }
};

TEST_F(ChipTest, MapDecodesTheChipsBlocksAndNothingElse) {
  struct Block {
    std::uint32_t base;
    bool apb;
  };
  const Block blocks[] = {{0xE0000000, true}, {0xE0004000, true},  {0xE0008000, true},
                          {0xE000C000, true}, {0xE0010000, true},  {0xE001C000, true},
                          {0xE0020000, true}, {0xE0024000, true},  {0xE0028000, true},
                          {0xE002C000, true}, {0xE0034000, true},  {0xE005C000, true},
                          {0xE0068000, true}, {0xE0070000, true},  {0xE0074000, true},
                          {0xE01FC000, true}, {0x3FFFC000, false}, {0xFFFFF000, false}};
  for (const auto& b : blocks) {
    const auto* m = mapping(b.base);
    ASSERT_NE(m, nullptr) << std::hex << b.base;
    EXPECT_EQ(m->base, b.base);
    EXPECT_EQ(m->apb, b.apb) << std::hex << b.base;
    if (b.apb) {
      EXPECT_EQ(m->size, 0x4000u);
    }
  }
  EXPECT_EQ(chip->mappings().size(), std::size(blocks));
  for (std::uint32_t unassigned : {0xE0014000u, 0xE0018000u, 0xE0030000u, 0xE0038000u, 0xE0078000u,
                                   0xE01F8000u, 0xE0200000u, 0xFFFFE000u})
    EXPECT_EQ(mapping(unassigned), nullptr) << std::hex << unassigned;
}

TEST_F(ChipTest, BoardBringUpThroughTheRegisters) {
  w(0xE01FC084, 0x22);  // PLLCFG
  w(0xE01FC080, 1);     // PLLCON
  w(0xE01FC08C, 0xAA);
  w(0xE01FC08C, 0x55);
  Picos polls = 0;
  while (!(r(0xE01FC088) & (1u << 10))) {  // PLLSTAT.PLOCK
    run_for(kPicosPerMicro);
    ++polls;
  }
  EXPECT_EQ(polls, 200u);
  w(0xE01FC080, 3);
  w(0xE01FC08C, 0xAA);
  w(0xE01FC08C, 0x55);
  w(0xE01FC100, 0);  // VPBDIV
  EXPECT_EQ(clocks.cclk_hz(), 60'000'000u);
  EXPECT_EQ(clocks.pclk_hz(), 15'000'000u);
  EXPECT_EQ(chip->mam().fetch_cycles, 7u);

  // Console at 19200 8N1 on P0.0/P0.1, receive interrupt in VIC slot 0.
  w(0xE002C000, 0x5);  // PINSEL0
  w(0xE000C00C, 0x80);
  w(0xE000C000, 49);
  w(0xE000C004, 0);
  w(0xE000C00C, 0x03);
  w(0xE000C008, 0x81);
  w(0xFFFFF010, 1u << 6);  // VICIntEnable
  w(0xFFFFF200, 0x26);     // VICVectCntl0
  w(0xFFFFF100, 0x1234);   // VICVectAddr0
  w(0xE000C004, 1);        // U0IER

  std::optional<std::pair<Picos, std::uint8_t>> sent;
  chip->console().set_tx_listener([&](std::uint8_t b) { sent = {sched.now(), b}; });
  nets.keep_history(0);
  const Picos t = sched.now();
  w(0xE000C000, 'A');
  run_for(chip->console().char_time());
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->first, t + 10 * 16 * 49 * kPicosPerSecond / 15'000'000);
  EXPECT_EQ(sent->second, 'A');
  EXPECT_EQ(nets.history(0).front().time, t) << "start bit on P0.0";

  sim::SerialTx terminal(sched, nets, 1, "terminal", [&] { return chip->console().line_format(); });
  terminal.send('x');  // on P0.1
  run_for(5 * chip->console().char_time());
  EXPECT_TRUE(chip->interrupts().irq_line()) << "character time-out on channel 6";
  EXPECT_EQ(r(0xFFFFF030), 0x1234u);
  EXPECT_EQ(r(0xE000C000), 'x');
  w(0xFFFFF030, 0);
  EXPECT_FALSE(chip->interrupts().irq_line());
  EXPECT_EQ(guest_errors(), 0);
}

TEST_F(ChipTest, ScsSelectsTheGpioRegisterSet) {
  w(0x3FFFC000, 1u << 13);  // FIODIR while legacy selected: ignored
  EXPECT_EQ(r(0xE0028008), 0u);
  w(0xE01FC1A0, 1);  // SCS.GPIO0M
  w(0x3FFFC000, 1u << 13);
  w(0x3FFFC018, 1u << 13);
  EXPECT_EQ(r(0xE0028008), 1u << 13) << "one direction register behind both views";
  EXPECT_TRUE(nets.driven(13));
}

TEST_F(ChipTest, ResetAndPowerControl) {
  w(0xE002C000, 0x5);
  w(0xE01FC100, 1);
  w(0xE01FC040, 1);
  w(0xE01FC0C0, 1);
  EXPECT_TRUE(chip->power().idle_requested());
  EXPECT_TRUE(chip->power().wake(true));
  EXPECT_FALSE(chip->power().idle_requested());
  EXPECT_EQ(chip->power().memmap(), 1u);
  EXPECT_EQ(clocks.pclk_hz(), 20'000'000u);
  chip->reset();
  EXPECT_EQ(chip->power().memmap(), 0u);
  EXPECT_EQ(clocks.pclk_hz(), 5'000'000u);
  EXPECT_EQ(r(0xE002C000), 0u);
  EXPECT_FALSE(nets.driven(0));
}

TEST_F(ChipTest, TeardownLeavesNothingBehind) {
  w(0xE0004004, 1);  // a timer counting
  w(0xE002C000, 0x5);
  w(0xE000C000, 'A');  // a byte on the wire
  w(0xE01FC080, 1);
  w(0xE01FC08C, 0xAA);
  w(0xE01FC08C, 0x55);  // a lock under way
  chip.reset();
  run_for(kPicosPerSecond);
  clocks.set(60'000'000, 15'000'000);
  EXPECT_FALSE(nets.driven(0));
}

}  // namespace
}  // namespace modeltest
