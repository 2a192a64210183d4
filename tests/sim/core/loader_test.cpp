// Loading images: ELF, raw binary and Intel HEX give the same flash, the
// vector checksum is filled in, symbols come from the ELF, and every kind of
// bad file is refused with one clear line.
#include "board/loader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/arm_attributes.hpp"
#include "board/machine.hpp"
#include "core_fixture.hpp"

namespace coretest {
namespace {

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string write_temp(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = scratch_dir() + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<std::uint8_t> text(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(Loader, ElfBinAndHexProgramTheSameFlash) {
  sim::Machine elf, bin, hex;
  elf.load(image("uart.elf"));
  bin.load(image("uart.bin"));
  hex.load(image("uart.hex"));
  const auto flash = elf.read_block(0, 0x400);
  EXPECT_EQ(bin.read_block(0, 0x400), flash);
  EXPECT_EQ(hex.read_block(0, 0x400), flash);
  EXPECT_EQ(elf.read8(0x7000), 0xFF) << "unprogrammed flash reads erased";

  EXPECT_EQ(slurp(image("uart.bin"))[0x14], 0) << "the image leaves the checksum word 0";
  std::uint32_t sum = 0;
  for (std::uint32_t a = 0; a < 0x20; a += 4) sum += elf.read32(a);
  EXPECT_EQ(sum, 0u) << "loading filled it in";

  EXPECT_TRUE(elf.symbol("main").has_value());
  EXPECT_FALSE(bin.symbol("main").has_value());
  EXPECT_THROW(bin.symbol_or_throw("main"), std::invalid_argument);

  for (sim::Machine* m : {&elf, &bin, &hex}) {
    EXPECT_FALSE(m->halted());
    EXPECT_TRUE(m->run_until_output("hello\n", 20 * kPicosPerMilli)) << "each image runs";
  }
}

TEST(Loader, ThumbSymbolsKeepBitZero) {
  const sim::Image img = sim::read_image(image("poll.elf"));
  EXPECT_EQ(img.symbols.at("wait_us_thumb") & 1, 1u);
  EXPECT_EQ(img.symbols.at("wait_us") & 1, 0u);
}

// Bad images, each refused with a one-line message naming the file.
struct BadImage {
  const char* what;
  std::string name;
  std::vector<std::uint8_t> bytes;
  const char* message;  // part of the message
};

std::vector<BadImage> bad_images() {
  std::vector<BadImage> v;
  const auto elf = slurp(image("uart.elf"));
  auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    auto e = elf;
    for (std::size_t i = 0; i < bytes.size(); ++i) e[at + i] = bytes[i];
    return e;
  };
  // Program header 0's p_paddr sits at e_phoff + 12.
  const std::size_t phoff =
      elf[28] | elf[29] << 8 | elf[30] << 16 | static_cast<std::size_t>(elf[31]) << 24;
  v.push_back({"not an image", "notes.txt", text("hello"), "not an ELF"});
  v.push_back({"64-bit ELF", "x.elf", patched(4, {2}), "not a 32-bit ELF"});
  v.push_back({"big-endian ELF", "x.elf", patched(5, {2}), "not a little-endian"});
  v.push_back({"ELF for x86", "x.elf", patched(18, {3, 0}), "another machine"});
  v.push_back({"segment outside flash and RAM", "x.elf", patched(phoff + 12, {0, 0, 0, 0x20}),
               "outside flash"});
  v.push_back({"truncated ELF", "x.elf", {elf.begin(), elf.begin() + 40}, "truncated"});
  v.push_back(
      {"binary larger than flash", "big.bin", std::vector<std::uint8_t>(40000, 0), "too large"});
  v.push_back({"empty binary", "empty.bin", {}, "empty"});
  v.push_back({"HEX checksum", "bad.hex", text(":0400000001020304F0\n:00000001FF\n"), "checksum"});
  v.push_back({"HEX without end", "open.hex", text(":0400000001020304F2\n"), "end-of-file"});
  v.push_back({"HEX garbage", "junk.hex", text("hello\n"), "not an Intel HEX record"});
  // Extended address records carry exactly two data bytes.
  v.push_back({"HEX linear address with one byte", "short.hex",
               text(":0100000400FB\n:00000001FF\n"), "type 4 record has 2 data bytes, not 1"});
  v.push_back({"HEX segment address without data", "short.hex", text(":00000002FE\n:00000001FF\n"),
               "type 2 record has 2 data bytes, not 0"});
  v.push_back({"HEX data past 4 GB", "top.hex",
               text(":02000004FFFFFC\n:10FFF80000000000000000000000000000000000F9\n"
                    ":00000001FF\n"),
               "past the end of the 4 GB address space"});
  return v;
}

// The section header of the symbol table: sh_entsize sits at +36.
std::size_t symtab_header(const std::vector<std::uint8_t>& elf) {
  auto le = [&](std::size_t at, int n) {
    std::size_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | elf[at + static_cast<std::size_t>(i)];
    return v;
  };
  const std::size_t shoff = le(32, 4), shentsize = le(46, 2), shnum = le(48, 2);
  for (std::size_t i = 0; i < shnum; ++i)
    if (le(shoff + i * shentsize + 4, 4) == 2) return shoff + i * shentsize;
  ADD_FAILURE() << "no symbol table";
  return 0;
}

TEST(Loader, SymbolTableEntrySizeIsNotTrusted) {
  const auto good = slurp(image("uart.elf"));
  const std::uint32_t main = sim::read_image(image("uart.elf")).symbols.at("main");
  for (std::uint32_t entsize : {0u, 1u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(entsize);
    auto elf = good;
    const std::size_t at = symtab_header(elf) + 36;
    for (int i = 0; i < 4; ++i)
      elf[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(entsize >> (8 * i));
    sim::Machine m;
    m.load(write_temp("entsize.elf", elf));
    EXPECT_EQ(m.symbol("main"), main);
  }
}

// An "aeabi" attributes section holding one file-scope list.
std::vector<std::uint8_t> attributes(const std::vector<std::uint8_t>& list) {
  const auto le32 = [](std::vector<std::uint8_t>& v, std::size_t n) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  };
  const std::string vendor("aeabi\0", 6);
  std::vector<std::uint8_t> section = {'A'};
  le32(section, 4 + vendor.size() + 5 + list.size());
  for (char c : vendor) section.push_back(static_cast<std::uint8_t>(c));
  section.push_back(1);  // Tag_File
  le32(section, 5 + list.size());
  for (std::uint8_t b : list) section.push_back(b);
  return section;
}

TEST(Loader, ElfFilesForCoresBeyondArmV4TAreRefused) {
  constexpr std::uint32_t kSoftFloat = 0x05000200, kHardFloat = 0x05000400;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> section;
    std::uint32_t e_flags;
    const char* refusal;  // part of it; nullptr: runnable
  };
  const Case cases[] = {
      {"ARMv4T", attributes({6, 2, 8, 1, 9, 1}), kSoftFloat, nullptr},
      {"ARMv4", attributes({6, 1}), kSoftFloat, nullptr},
      {"no attributes", {}, kSoftFloat, nullptr},
      {"ARMv5TE", attributes({5, 'a', 'r', 'm', '9', '2', '6', 0, 6, 4}), kSoftFloat,
       "built for ARMv5TE (arm926); the LPC2103's ARM7TDMI-S runs ARMv4T code only"},
      {"Cortex-M0 from the compiler",
       attributes({5, 'c', 'o', 'r', 't', 'e', 'x', '-', 'm', '0', 0, 6, 12, 7, 'M'}), kSoftFloat,
       "built for ARMv6S-M (cortex-m0, a Cortex-M core)"},
      {"M profile alone", attributes({7, 'M'}), kSoftFloat, "built for a Cortex-M core"},
      {"Thumb-2", attributes({6, 2, 9, 2}), kSoftFloat, "built with Thumb-2 code"},
      {"hard float", attributes({6, 2}), kHardFloat, "hard-float calling convention"},
      {"BE8", attributes({6, 2}), 0x05800000, "big-endian (BE8)"},
      // Malformed sections are read as far as they are sound.
      {"length past the end", {'A', 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, kSoftFloat, nullptr},
      {"tag running off the end", attributes({6, 0x80}), kSoftFloat, nullptr},
      {"string running off the end", attributes({5, 'x', 'y'}), kSoftFloat, nullptr},
      {"not version A", {'B', 1, 2, 3}, kSoftFloat, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto why = sim::unrunnable_core(c.section, c.e_flags);
    if (!c.refusal) {
      EXPECT_FALSE(why) << *why;
    } else {
      ASSERT_TRUE(why);
      EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
    }
  }
  // The image assembled with -mcpu=cortex-m0: refused, where it ran before.
  sim::Machine m;
  try {
    m.load(image("cortex_m0.elf"));
    ADD_FAILURE() << "a Cortex-M0 image was loaded";
  } catch (const sim::LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("built for ARMv6S-M"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(m.load(image("uart.elf"))) << "our own ARMv4T images load";
}

TEST(Loader, RawImagesWithCortexMVectorsAreWarnedOf) {
  for (const char* name : {"cortex_m0.bin", "cortex_m0.hex"}) {
    SCOPED_TRACE(name);
    const sim::Image img = sim::read_image(image(name));
    ASSERT_EQ(img.warnings.size(), 1u);
    EXPECT_NE(img.warnings[0].find("look like a Cortex-M vector table"), std::string::npos);
  }
  EXPECT_TRUE(sim::read_image(image("uart.bin")).warnings.empty());
  // Words an ARM vector table holds, and near misses of a Cortex-M one.
  const std::pair<std::uint32_t, std::uint32_t> arm_like[] = {
      {0xE59FF018, 0xE59FF019}, {0xEA000006, 0xEAFFFFFE}, {0x20001000, 0x00000100},
      {0x20001002, 0x00000101}, {0x0FFFFFFC, 0x00000101}, {0x40002004, 0x00000101}};
  for (auto [w0, w1] : arm_like) EXPECT_FALSE(sim::cortex_m_vectors(w0, w1)) << w0 << " " << w1;
  EXPECT_TRUE(sim::cortex_m_vectors(0x20001000, 0x08000101));
  EXPECT_TRUE(sim::cortex_m_vectors(0x10002000, 0x000000C1));
}

TEST(Loader, BadImagesAreRefusedWithOneLine) {
  for (const BadImage& b : bad_images()) {
    SCOPED_TRACE(b.what);
    const std::string path = write_temp(b.name, b.bytes);
    sim::Machine m;
    try {
      m.load(path);
      ADD_FAILURE() << "loaded";
    } catch (const sim::LoadError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(b.message), std::string::npos) << msg;
      EXPECT_EQ(msg.rfind(path + ": ", 0), 0u) << "the file first; the tool adds its name: " << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << "one line";
    }
  }
  sim::Machine m;
  EXPECT_THROW(m.load(scratch_dir() + "does-not-exist.elf"), sim::LoadError);
}

}  // namespace
}  // namespace coretest
