/*
 * Finds signs that a program was built for a different ARM core and answers with a message
 * fragment, or nullopt when it finds none. Two independent checks do this. One walks the nested
 * build-attributes section with a bounds-checked cursor, gathers the core's traits and weighs them
 * together with the ELF header flags. The other needs only the image's first two words. Damaged
 * attribute data is no error: parsing stops there and the verdict rests on what was read before.
 */
#include "board/arm_attributes.hpp"

#include <cstddef>
#include <string_view>

#include "core/hex.hpp"

namespace sim {

namespace {

// Tags of the "aeabi" attributes (ARM IHI 0045) that name the core.
constexpr std::uint64_t kTagFile = 1;
constexpr std::uint64_t kTagCpuName = 5, kTagCpuArch = 6, kTagCpuArchProfile = 7,
                        kTagThumbIsaUse = 9, kTagCompatibility = 32;
// Architecture values are also indexes into the name table of arch_name; anything above this one
// is refused.
constexpr std::uint64_t kArchV4T = 2;
constexpr std::uint64_t kThumb2 = 2;

// The float and BE8 bits are consulted only when the top byte, the EABI version, is non-zero.
constexpr std::uint32_t kEfArmAbiFloatHard = 0x400, kEfArmBe8 = 0x00800000,
                        kEfArmEabiMask = 0xFF000000;

const char* arch_name(std::uint64_t arch) {
  // Position is the attribute's value, so the order must stay: 2 gives ARMv4T, 12 gives ARMv6S-M,
  // and 23 or more falls through to the general phrase.
  static constexpr const char* kNames[] = {"ARMv3 or older",
                                           "ARMv4",
                                           "ARMv4T",
                                           "ARMv5T",
                                           "ARMv5TE",
                                           "ARMv5TEJ",
                                           "ARMv6",
                                           "ARMv6KZ",
                                           "ARMv6T2",
                                           "ARMv6K",
                                           "ARMv7",
                                           "ARMv6-M",
                                           "ARMv6S-M",
                                           "ARMv7E-M",
                                           "ARMv8-A",
                                           "ARMv8-R",
                                           "ARMv8-M baseline",
                                           "ARMv8-M mainline",
                                           "ARMv8.1-A",
                                           "ARMv8.2-A",
                                           "ARMv8.3-A",
                                           "ARMv8.1-M mainline",
                                           "ARMv9-A"};
  return arch < std::size(kNames) ? kNames[arch] : "a later architecture";
}

// Forward cursor over bytes it does not own. at_ never passes the end, so the subtraction in u32
// cannot wrap. A failed u32 leaves the position alone; a failed uleb or ntbs has already consumed
// bytes, so callers stop there.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : b_(bytes) {}
  bool done() const { return at_ >= b_.size(); }
  std::size_t at() const { return at_; }

  std::optional<std::uint32_t> u32() {
    if (b_.size() - at_ < 4) return std::nullopt;
    // Little-endian. The top byte is widened first because shifting a promoted int by 24 could
    // reach the sign bit.
    const std::uint32_t v = b_[at_] | b_[at_ + 1] << 8 | b_[at_ + 2] << 16 |
                            static_cast<std::uint32_t>(b_[at_ + 3]) << 24;
    at_ += 4;
    return v;
  }
  // Seven bits per byte, lowest group first, with bit 7 meaning more follow: 0x80 0x01 gives 0 | 1
  // << 7 = 128. Gives up at the end of the data or after ten bytes without a final one.
  std::optional<std::uint64_t> uleb() {
    std::uint64_t v = 0;
    for (unsigned shift = 0; at_ < b_.size() && shift < 64; shift += 7) {
      const std::uint8_t byte = b_[at_++];
      v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return v;
    }
    return std::nullopt;
  }
  // The terminator is consumed but not returned; text that runs to the end without one is refused.
  std::optional<std::string> ntbs() {
    std::string s;
    while (at_ < b_.size()) {
      const char c = static_cast<char>(b_[at_++]);
      if (c == '\0') return s;
      s.push_back(c);
    }
    return std::nullopt;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

// An absent number stays distinct from a recorded 0; an absent name is just empty. One object is
// filled across all lists, so a later value replaces an earlier one.
struct CoreAttributes {
  std::optional<std::uint64_t> arch, profile, thumb;
  std::string name;
};

// The attributes of one file-scope list; stops at the first it cannot read.
void read_file_attributes(std::span<const std::uint8_t> list, CoreAttributes& out) {
  Reader r(list);
  while (!r.done()) {
    const auto tag = r.uleb();
    if (!tag) return;
    // Tags 4, 5 and odd ones from 33 on are strings; 32 is a number then a
    // string; the rest are numbers.
    if (*tag == 4 || *tag == kTagCpuName || (*tag > kTagCompatibility && *tag % 2 == 1)) {
      const auto s = r.ntbs();
      if (!s) return;
      if (*tag == kTagCpuName) out.name = *s;
      // Strings of no interest must still be read, since the next tag starts right after them.
      continue;
    }
    const auto v = r.uleb();
    if (!v) return;
    if (*tag == kTagCompatibility && !r.ntbs()) return;
    if (*tag == kTagCpuArch) out.arch = *v;
    if (*tag == kTagCpuArchProfile) out.profile = *v;
    if (*tag == kTagThumbIsaUse) out.thumb = *v;
  }
}

// Layout: the byte 'A', then vendor blocks, each a length, a vendor name and a run of tagged,
// sized lists.
CoreAttributes read_attributes(std::span<const std::uint8_t> section) {
  CoreAttributes core;
  if (section.empty() || section[0] != 'A') return core;
  std::size_t at = 1;
  while (section.size() - at >= 4) {
    Reader sub(section.subspan(at));
    const auto length = sub.u32();
    // The length counts its own four bytes. A smaller one would wrap the subtraction below, and 0
    // would never advance; a larger one would leave the section.
    if (!length || *length < 4 || *length > section.size() - at) break;
    const auto vendor_part = section.subspan(at + 4, *length - 4);
    // Advances before the vendor is examined, so that skipping a foreign vendor still reaches the
    // next block.
    at += *length;
    Reader v(vendor_part);
    const auto vendor = v.ntbs();
    if (!vendor || *vendor != "aeabi") continue;
    std::size_t pos = v.at();
    while (pos < vendor_part.size()) {
      Reader item(vendor_part.subspan(pos));
      const auto tag = item.uleb();
      const auto size = item.u32();
      // The size counts from the tag itself: with a one-byte tag the header takes 5 bytes, so a
      // size of 20 leaves 15 of attributes. A bad size ends this vendor block only.
      if (!tag || !size || *size < item.at() || *size > vendor_part.size() - pos) break;
      // Lists of any other scope are stepped over by their size.
      if (*tag == kTagFile)
        read_file_attributes(vendor_part.subspan(pos + item.at(), *size - item.at()), core);
      pos += *size;
    }
  }
  return core;
}

}  // namespace

// The first matching reason wins, architecture before Thumb-2 before the header flags. With no
// attributes at all, only the flags can refuse.
std::optional<std::string> unrunnable_core(std::span<const std::uint8_t> attributes,
                                           std::uint32_t e_flags) {
  const std::string runs =
      "; the LPC2103's ARM7TDMI-S runs ARMv4T code only (build with "
      "-mcpu=arm7tdmi)";
  const CoreAttributes core = read_attributes(attributes);
  // An absent profile or architecture compares as no match, so silence never refuses a file.
  if (core.profile == 'M' || (core.arch && *core.arch > kArchV4T)) {
    // The assembler names the architecture ("6S-M"), the compiler the CPU.
    const std::string what = core.arch ? arch_name(*core.arch) : "a Cortex-M core";
    std::string notes;
    // The name is added only if it tells more: "6S-M" already occurs in "ARMv6S-M" and is dropped,
    // while "Cortex-M0" gives "ARMv6S-M (Cortex-M0, a Cortex-M core)".
    if (!core.name.empty() && what.find(core.name) == std::string::npos) notes = core.name;
    if (core.profile == 'M' && core.arch)
      notes += (notes.empty() ? "" : ", ") + std::string("a Cortex-M core");
    return "built for " + what + (notes.empty() ? "" : " (" + notes + ")") + runs;
  }
  if (core.thumb == kThumb2) return "built with Thumb-2 code" + runs;
  const bool eabi = (e_flags & kEfArmEabiMask) != 0;
  if (eabi && (e_flags & kEfArmAbiFloatHard))
    return "built for the hard-float calling convention, which needs a floating-point unit "
           "the ARM7TDMI-S does not have (build with -mfloat-abi=soft)";
  if (eabi && (e_flags & kEfArmBe8)) return "built as big-endian (BE8) code" + runs;
  return std::nullopt;
}

// Meant for an image's first two words: a Cortex-M table starts with the initial stack pointer,
// then the reset address.
std::optional<std::string> cortex_m_vectors(std::uint32_t word0, std::uint32_t word1) {
  // Cortex-M parts keep RAM from 0x10000000 (some) or 0x20000000 (most) up;
  // this board's RAM is at 0x40000000. An ARM instruction there would have
  // the condition NE, CS, CC or MI: not what a reset vector holds.
  const bool stack_in_ram = word0 >= 0x10000000 && word0 <= 0x40002000 && word0 % 4 == 0;
  // Bit 0 of a Cortex-M reset address is set to mark Thumb code. 0x20005000 with 0x080001C1 is
  // reported; a first word of 0xE59FF018, an ARM load into pc, lies above the range and passes.
  if (!stack_in_ram || (word1 & 1) == 0) return std::nullopt;
  return "its first words look like a Cortex-M vector table (stack pointer " + hex(word0, 8) +
         ", reset address " + hex(word1, 8) +
         "), which the ARM7TDMI-S runs as ARM instructions: was it built for the LPC2103?";
}

}  // namespace sim
