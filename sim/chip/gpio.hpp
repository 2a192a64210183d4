// GPIO port 0: the legacy registers on the APB and the fast registers on
// the local bus.
//
// Modelled: IOPIN/IOSET/IODIR/IOCLR; FIODIR/FIOMASK/FIOPIN/FIOSET/FIOCLR with
// their byte and halfword views at the same addresses (an access of size n
// at byte k of a register touches bits 8k..8k+8n-1). FIOMASK masks the fast
// registers only: masked bits read 0 in FIOPIN and are left alone by FIOPIN,
// FIOSET and FIOCLR writes.
//
// Reading of the manual chosen: both register sets share one direction and
// one output latch (the manual describes no separate state), and SCS.GPIO0M
// decides which set may change them: a write through the set that is not
// selected has no effect and is reported as a guest error. Reads of either
// set work at all times. A pin reads its net level (see pads.hpp); a write
// of IOPIN/FIOPIN sets the output latch directly.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/pads.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"

namespace sim {

class Gpio {
 public:
  enum LegacyReg : std::uint32_t { IOPIN = 0x00, IOSET = 0x04, IODIR = 0x08, IOCLR = 0x0C };
  enum FastReg : std::uint32_t {
    FIODIR = 0x00,
    FIOMASK = 0x10,
    FIOPIN = 0x14,
    FIOSET = 0x18,
    FIOCLR = 0x1C
  };

  Gpio(Pads& pads, Log& log);

  Peripheral& legacy() { return legacy_; }
  Peripheral& fast() { return fast_; }

  // Told of every change of the direction register: the pins it made
  // outputs with their latch low (open-drain buses are driven so) and the
  // pin levels before the change.
  using DirectionObserver =
      std::function<void(std::uint32_t pulled_low, std::uint32_t levels_before)>;
  void on_direction_change(DirectionObserver observer) {
    direction_observer_ = std::move(observer);
  }

  // SCS.GPIO0M: true gives port 0 to the fast registers.
  void select_fast(bool on) { fast_selected_ = on; }
  void reset();

 private:
  class Legacy : public Peripheral {
   public:
    explicit Legacy(Gpio& g) : g_(g) {}
    std::string_view name() const override { return "GPIO"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    void reset() override { g_.reset(); }
    ReadKind read_kind(std::uint32_t) const override { return ReadKind::Stable; }

   private:
    Gpio& g_;
  };
  class Fast : public Peripheral {
   public:
    explicit Fast(Gpio& g) : g_(g) {}
    std::string_view name() const override { return "fast GPIO"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    void reset() override { g_.reset(); }
    ReadKind read_kind(std::uint32_t) const override { return ReadKind::Stable; }

   private:
    Gpio& g_;
  };

  // Changes the latch/direction bits in `mask` and tells the pads.
  void set_latch(std::uint32_t mask, std::uint32_t value);
  void set_dir(std::uint32_t mask, std::uint32_t value);
  bool may_write(bool through_fast, const char* reg);

  Pads& pads_;
  Log& log_;
  Legacy legacy_{*this};
  Fast fast_{*this};
  std::uint32_t dir_ = 0, latch_ = 0, mask_ = 0;
  bool fast_selected_ = false;
  DirectionObserver direction_observer_;
};

}  // namespace sim
