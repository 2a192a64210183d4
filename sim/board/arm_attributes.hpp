// Which core an image was built for, so that one the ARM7TDMI-S (ARMv4T)
// cannot run is refused by name instead of running as garbage.
//
// An ELF file says it in its .ARM.attributes section ("aeabi" file
// attributes: Tag_CPU_arch, Tag_CPU_arch_profile, Tag_THUMB_ISA_use) and in
// e_flags (the hard-float calling convention, BE8 code). A raw .bin or .hex
// says nothing, but a Cortex-M vector table is easy to tell from ARM vectors:
// its first word is a stack pointer in RAM, its second an odd (Thumb) reset
// address, where ARM vectors hold branch or load instructions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sim {

// Why the core described cannot run the code ("built for ARMv6S-M (a
// Cortex-M core), ..."), or nothing. `attributes` is the section's content
// (may be empty); a malformed section is read as far as it is sound.
std::optional<std::string> unrunnable_core(std::span<const std::uint8_t> attributes,
                                           std::uint32_t e_flags);

// The warning (without the word) for an image whose first two words, as stored at address 0,
// look like a Cortex-M vector table, or nothing.
std::optional<std::string> cortex_m_vectors(std::uint32_t word0, std::uint32_t word1);

}  // namespace sim
