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

#include "board/machine.hpp"
#include "core_fixture.hpp"

namespace coretest {
namespace {

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string write_temp(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + name;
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
  return v;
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
      EXPECT_NE(msg.find(path), std::string::npos) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << "one line";
    }
  }
  sim::Machine m;
  EXPECT_THROW(m.load(::testing::TempDir() + "does-not-exist.elf"), sim::LoadError);
}

}  // namespace
}  // namespace coretest
