// The VIC: vector priority, acknowledge and the priority stack, default
// vector, FIQ routing, software interrupts and the status registers.
#include "chip/vic.hpp"

#include "model_fixture.hpp"

namespace modeltest {
namespace {

using sim::Vic;

// Drives the interrupt controller model through its registers and set_source, with no CPU behind
// it. Tests map channels to slots, enable them and raise sources, then check the request lines,
// the current level and the address an acknowledge returns. Reading VICVectAddr while a request
// can be served enters that request's level, and writing it goes back one level, so the order of
// ack and end_of_isr calls is part of what is tested.
class VicTest : public ModelTest {
 protected:
  Vic vic{log};

  static constexpr std::uint32_t kDefault = 0xDEF0;
  // Gives each slot its own address, for example 0x1030 for slot 3, so the value ack() returns
  // tells which slot was served.
  static std::uint32_t isr(unsigned slot) { return 0x1000 + 0x10 * slot; }

  void SetUp() override {
    vic.write(Vic::VICDefVectAddr, kDefault, 4);
    for (unsigned slot = 0; slot < Vic::kSlots; ++slot)
      vic.write(Vic::VICVectAddr0 + 4 * slot, isr(slot), 4);
  }
  // Takes a channel number, whereas enable() takes a bit mask. Mapping a channel here does not
  // enable it, so a test needs both calls.
  void slot(unsigned n, unsigned channel) {
    vic.write(Vic::VICVectCntl0 + 4 * n, Vic::kCntlEnable | channel, 4);
  }
  void enable(std::uint32_t channels) { vic.write(Vic::VICIntEnable, channels, 4); }
  // This read changes state: when it serves a request it raises the current level, so an extra
  // call inside an expectation would alter the checks after it.
  std::uint32_t ack() { return vic.read(Vic::VICVectAddr, 4); }
  void end_of_isr() { vic.write(Vic::VICVectAddr, 0, 4); }
};

TEST_F(VicTest, HighestSlotIsServedFirstAndMasksEqualAndLower) {
  slot(0, 6);
  slot(1, 13);
  enable((1u << 6) | (1u << 13));
  // The lower-priority source comes first and already holds the line up. Slot 0 still wins below,
  // because the vector is chosen when VICVectAddr is read, not when the line rises.
  vic.set_source(13, true);
  EXPECT_TRUE(vic.irq_line());
  vic.set_source(6, true);

  EXPECT_EQ(ack(), isr(0));
  EXPECT_EQ(vic.current_level(), 0u);
  EXPECT_FALSE(vic.irq_line()) << "slot 1 must wait while slot 0 is served";
  vic.set_source(6, false);
  EXPECT_FALSE(vic.irq_line()) << "still masked until VICVectAddr is written";

  end_of_isr();
  EXPECT_TRUE(vic.irq_line());
  EXPECT_EQ(ack(), isr(1));
  EXPECT_FALSE(vic.irq_line());
  // The source drops before the level is popped; still asserted, it would raise the line again at
  // idle.
  vic.set_source(13, false);
  end_of_isr();
  EXPECT_EQ(vic.current_level(), Vic::kIdle);
  EXPECT_FALSE(vic.irq_line());
}

TEST_F(VicTest, HigherPriorityNestsAndPopsBackToTheInterruptedLevel) {
  slot(1, 4);
  slot(3, 5);
  enable((1u << 4) | (1u << 5));
  vic.set_source(5, true);
  EXPECT_EQ(ack(), isr(3));
  vic.set_source(4, true);
  EXPECT_TRUE(vic.irq_line()) << "slot 1 outranks the slot being served";
  EXPECT_EQ(ack(), isr(1));
  vic.set_source(4, false);
  end_of_isr();
  EXPECT_EQ(vic.current_level(), 3u);
  EXPECT_FALSE(vic.irq_line()) << "back at slot 3 its own request is masked";
  end_of_isr();
  EXPECT_TRUE(vic.irq_line()) << "slot 3's source is still asserted";
}

TEST_F(VicTest, NonVectoredUsesTheDefaultVectorAndOnlyVectoredNestOnIt) {
  slot(0, 6);
  // Channels 9 and 10 are enabled but have no slot, which makes them non-vectored.
  enable((1u << 6) | (1u << 9) | (1u << 10));
  vic.set_source(9, true);
  EXPECT_EQ(ack(), kDefault);
  EXPECT_EQ(vic.current_level(), Vic::kNonVectored);
  vic.set_source(10, true);
  EXPECT_FALSE(vic.irq_line()) << "a non-vectored IRQ does not nest on another";
  vic.set_source(6, true);
  EXPECT_TRUE(vic.irq_line());
  EXPECT_EQ(ack(), isr(0));
  end_of_isr();
  EXPECT_EQ(vic.current_level(), Vic::kNonVectored);
}

TEST_F(VicTest, ReadWithNothingToServeReturnsTheDefaultAndChangesNothing) {
  EXPECT_EQ(ack(), kDefault);
  EXPECT_EQ(vic.current_level(), Vic::kIdle);
  end_of_isr();  // nothing to pop: harmless
  EXPECT_EQ(vic.current_level(), Vic::kIdle);

  slot(2, 4);
  enable(1u << 4);
  vic.set_source(4, true);
  EXPECT_EQ(ack(), isr(2));
  EXPECT_EQ(ack(), kDefault) << "a second read while serving, nothing higher pending";
  EXPECT_EQ(vic.current_level(), 2u);
  end_of_isr();
  EXPECT_EQ(vic.current_level(), Vic::kIdle) << "one write undoes the one acknowledge";
}

TEST_F(VicTest, SlotSelectionRules) {
  // A source in two enabled slots takes the lower one; a disabled slot makes
  // its source non-vectored rather than disabled.
  slot(5, 4);
  // Slot 5 was programmed first, so getting slot 2's vector shows that the slot number decides,
  // not the order of the writes.
  slot(2, 4);
  enable((1u << 4) | (1u << 5));
  vic.set_source(4, true);
  EXPECT_EQ(ack(), isr(2));
  vic.set_source(4, false);
  end_of_isr();

  // Written directly because slot() always sets the enable bit.
  vic.write(Vic::VICVectCntl0 + 4 * 7, 5, 4);  // channel 5, slot not enabled
  vic.set_source(5, true);
  EXPECT_TRUE(vic.irq_line());
  EXPECT_EQ(ack(), kDefault);
  EXPECT_EQ(vic.read(Vic::VICVectCntl0 + 4 * 7, 4), 5u);
}

TEST_F(VicTest, FiqSelectionBypassesPriorityAndVectors) {
  slot(0, 6);
  enable((1u << 6) | (1u << 4));
  vic.write(Vic::VICIntSelect, 1u << 4, 4);
  vic.set_source(4, true);
  EXPECT_TRUE(vic.fiq_line());
  EXPECT_FALSE(vic.irq_line());
  EXPECT_EQ(vic.read(Vic::VICFIQStatus, 4), 1u << 4);
  EXPECT_EQ(vic.read(Vic::VICIRQStatus, 4), 0u);
  EXPECT_EQ(ack(), kDefault) << "an FIQ is not acknowledged through VICVectAddr";

  // The acknowledge above entered no level, so slot 0 is served from idle here.
  vic.set_source(6, true);
  EXPECT_EQ(ack(), isr(0));
  EXPECT_TRUE(vic.fiq_line()) << "FIQ is not masked by the IRQ being served";
}

TEST_F(VicTest, EnablesSoftwareRequestsAndStatus) {
  vic.set_source(9, true);
  EXPECT_EQ(vic.read(Vic::VICRawIntr, 4), 1u << 9);
  EXPECT_EQ(vic.read(Vic::VICIRQStatus, 4), 0u) << "not enabled";
  EXPECT_FALSE(vic.irq_line());

  enable((1u << 9) | (1u << 1));
  enable(1u << 3);  // IntEnable ORs in
  EXPECT_EQ(vic.read(Vic::VICIntEnable, 4), (1u << 9) | (1u << 1) | (1u << 3));
  vic.write(Vic::VICSoftInt, 1u << 1, 4);
  EXPECT_EQ(vic.read(Vic::VICRawIntr, 4), (1u << 9) | (1u << 1));
  EXPECT_EQ(vic.read(Vic::VICIRQStatus, 4), (1u << 9) | (1u << 1));

  vic.write(Vic::VICSoftIntClear, 1u << 1, 4);
  vic.write(Vic::VICIntEnClr, 1u << 9, 4);
  EXPECT_EQ(vic.read(Vic::VICIntEnable, 4), (1u << 1) | (1u << 3));
  // Both clears are needed for this: source 9 is still asserted but now disabled, and channel 1 is
  // still enabled but its software request is gone.
  EXPECT_FALSE(vic.irq_line());
  EXPECT_EQ(guest_errors(), 0);

  vic.read(Vic::VICIntEnClr, 4);
  vic.write(Vic::VICRawIntr, 1, 4);
  vic.read(0x040, 4);
  EXPECT_EQ(guest_errors(), 3) << "write-only, read-only and reserved offsets are reported";
}

TEST_F(VicTest, ResetClearsSettingsButNotTheRequestWires) {
  slot(0, 6);
  enable(1u << 6);
  vic.set_source(6, true);
  // Enters level 0, so that the reset has a level to clear.
  ack();
  vic.reset();
  EXPECT_EQ(vic.current_level(), Vic::kIdle);
  EXPECT_EQ(vic.read(Vic::VICIntEnable, 4), 0u);
  EXPECT_EQ(vic.read(Vic::VICVectCntl0, 4), 0u);
  EXPECT_EQ(vic.read(Vic::VICRawIntr, 4), 1u << 6);
}

}  // namespace
}  // namespace modeltest
