// The ARM7TDMI's processor modes, exceptions and status-register bits, shared
// by the Unicorn-backed CPU and the core of our own.
#pragma once

#include <cstdint>

namespace sim {

enum class Mode : std::uint32_t {
  User = 0x10,
  Fiq = 0x11,
  Irq = 0x12,
  Svc = 0x13,
  Abt = 0x17,
  Und = 0x1B,
  Sys = 0x1F
};

enum class Exception { Reset, Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq };

namespace psr {
constexpr std::uint32_t kModeMask = 0x1F, kThumb = 0x20, kFiqMask = 0x40, kIrqMask = 0x80;
}

// Where an exception enters: its mode, vector and whether it masks FIQ too
// (every exception masks IRQ).
struct ExceptionVector {
  Mode mode;
  std::uint32_t vector;
  bool mask_fiq;
};

constexpr ExceptionVector vector_of(Exception e) {
  switch (e) {
    case Exception::Reset: return {Mode::Svc, 0x00, true};
    case Exception::Undefined: return {Mode::Und, 0x04, false};
    case Exception::Swi: return {Mode::Svc, 0x08, false};
    case Exception::PrefetchAbort: return {Mode::Abt, 0x0C, false};
    case Exception::DataAbort: return {Mode::Abt, 0x10, false};
    case Exception::Irq: return {Mode::Irq, 0x18, false};
    case Exception::Fiq: return {Mode::Fiq, 0x1C, true};
  }
  return {Mode::Und, 0x04, false};
}

}  // namespace sim
