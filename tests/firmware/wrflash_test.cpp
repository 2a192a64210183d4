// WriteFlash on the booted image: against the boot ROM model (the flash the
// CPU then reads), or with a recording stand-in for the ROM where the
// commands themselves are the requirement.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "../support/sigrok.hpp"
#include "firmware_fixture.hpp"
#include "io/vcd.hpp"

namespace fwtest {
namespace {

constexpr std::uint32_t kIODIR = 0xE0028008, kStatusPin = 15, kStatusMask = 1u << 15;
// Sources, word-aligned: 256 bytes in the free RAM below the data, larger
// blocks deep in the System stack's room, far below what the calls use.
constexpr std::uint32_t kData = kScratch + 0x100;
constexpr std::uint32_t kBigData = 0x40000800;
constexpr std::uint32_t kPrepare = 50, kCopy = 51, kErase = 52;

struct Command {
  std::uint32_t cmd, par[4];
  std::uint32_t cclk_hz, pclk_hz;
};

class WriteFlash : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    boot();
    m.write32(kIODIR, m.read32(kIODIR) | kStatusMask);  // show the status pin
    m.nets().keep_history(kStatusPin);
  }

  std::vector<std::uint8_t> block(std::uint8_t seed, std::size_t n = 256) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return b;
  }

  std::int32_t write(std::uint32_t addr, const std::vector<std::uint8_t>& data, int type = 2103) {
    const std::uint32_t src = data.size() > 256 ? kBigData : kData;
    m.write_block(src, data);
    return signed_word(call("WriteFlash", {addr, src, static_cast<std::uint32_t>(data.size()),
                                           static_cast<std::uint32_t>(type)}));
  }

  // Stands in for the ROM: records each command and the clocks it ran at,
  // and answers `status` (0 unless the test says otherwise).
  void record_commands(std::uint32_t status = 0) {
    m.set_iap_handler([this, status](std::uint32_t c, std::uint32_t r) {
      Command k{m.read32(c),
                {m.read32(c + 4), m.read32(c + 8), m.read32(c + 12), m.read32(c + 16)},
                m.clocks().cclk_hz(),
                m.clocks().pclk_hz()};
      commands.push_back(k);
      m.write32(r, status);
    });
  }

  unsigned status_pulses() {
    unsigned rises = 0;
    for (const auto& e : m.nets().history(kStatusPin)) rises += e.level ? 1 : 0;
    m.nets().clear_history(kStatusPin);
    return rises;
  }

  std::vector<Command> commands;
};

TEST_F(WriteFlash, SectorOfEachChipType) {
  record_commands();
  struct Case {
    int type;
    std::uint32_t addr, sector;
  };
  // A sector's first block and its last (a copy starts on a 256-byte boundary).
  const Case cases[] = {{2103, 0x7000, 7},   {2103, 0x7F00, 7},   {2106, 0x6000, 3},
                        {2106, 0x1F00, 0},   {2138, 0x7F00, 7},   {2138, 0x8000, 8},
                        {2138, 0x77F00, 21}, {2138, 0x78000, 22}, {2138, 0x7C000, 26}};
  for (const auto& c : cases) {
    commands.clear();
    m.write8(sym("sector_erased"), 0xFF);
    EXPECT_EQ(write(c.addr, block(1), c.type), 0);
    ASSERT_EQ(commands.size(), 4u) << c.type << " " << c.addr;
    for (unsigned i : {0u, 2u}) {
      EXPECT_EQ(commands[i].cmd, kPrepare);
      EXPECT_EQ(commands[i].par[0], c.sector) << c.type << " at " << c.addr;
      EXPECT_EQ(commands[i].par[1], c.sector);
    }
    EXPECT_EQ(m.read8(sym("sector_erased")), c.sector);
  }
}

TEST_F(WriteFlash, FirstWriteErasesARepeatIntoBlankFlashDoesNot) {
  record_commands();
  EXPECT_EQ(write(0x7000, block(1)), 0);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[1].cmd, kErase);
  EXPECT_EQ(commands[1].par[0], 7u);
  EXPECT_EQ(commands[1].par[1], 7u);
  EXPECT_EQ(commands[1].par[2], 20000u);
  EXPECT_EQ(commands[3].cmd, kCopy);
  EXPECT_EQ(commands[3].par[0], 0x7000u);
  EXPECT_EQ(commands[3].par[1], kData);
  EXPECT_EQ(commands[3].par[2], 256u);
  EXPECT_EQ(commands[3].par[3], 20000u);
  EXPECT_EQ(status_pulses(), 4u);
  for (const auto& c : commands) {
    EXPECT_EQ(c.cclk_hz, 20'000'000u) << "the PLL is off while the ROM works";
    EXPECT_EQ(c.pclk_hz, 5'000'000u);
  }
  EXPECT_EQ(m.clocks().cclk_hz(), 60'000'000u) << "and connected again after";

  commands.clear();  // 0x7100 is still blank (the stand-in wrote nothing)
  EXPECT_EQ(write(0x7100, block(2)), 0);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].cmd, kPrepare);
  EXPECT_EQ(commands[1].cmd, kCopy);
  EXPECT_EQ(status_pulses(), 2u);

  commands.clear();  // another sector in between: sector 7 is erased again
  write(0x6000, block(3));
  write(0x7200, block(4));
  ASSERT_EQ(commands.size(), 8u);
  EXPECT_EQ(commands[5].cmd, kErase);
  EXPECT_EQ(commands[5].par[0], 7u);
}

TEST_F(WriteFlash, BlocksLandInTheFlashTheCpuReads) {
  const auto a = block(10), b = block(20, 1024);
  EXPECT_EQ(write(0x7000, a), 0);
  EXPECT_EQ(write(0x7100, b), 0) << "a second block into the same sector";
  EXPECT_EQ(m.read_block(0x7000, 256), a);
  EXPECT_EQ(m.read_block(0x7100, 1024), b);
  // The CPU reads it too: the string routine compares flash with a RAM copy.
  m.write_block(kScratch, a);
  m.write8(kScratch + 255, 0);
  m.write8(0x70FF, 0);  // the programmer's own write, as a terminator
  EXPECT_EQ(call("STRCMP", {0x7000, kScratch}) & 0xFF, 0u);
  EXPECT_EQ(m.read_block(0x7500, 16), std::vector<std::uint8_t>(16, 0xFF));
  EXPECT_EQ(status_pulses(), 6u);
}

// The delays around the ROM calls are counting loops the simulator jumps
// over: a board running every instruction ends each write, and each stop in
// the middle of one, in the same state at the same time.
TEST_F(WriteFlash, DelaysEndAsOnABoardRunningEveryInstruction) {
  sim::MachineOptions every;
  every.skip_poll_loops = false;
  sim::Machine slow(every);
  slow.load(FIRMWARE_ELF);
  slow.reset();
  ASSERT_TRUE(slow.run_until_output("Calibrating input is", 2 * kPicosPerSecond));
  ASSERT_TRUE(slow.run_until_output(".\n", 100 * kPicosPerMilli));
  slow.write32(kIODIR, slow.read32(kIODIR) | kStatusMask);
  auto expect_same = [&](const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(m.now(), slow.now());
    EXPECT_EQ(m.cycles(), slow.cycles());
    for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(m.reg(r), slow.reg(r)) << "r" << r;
    EXPECT_EQ(m.cpsr(), slow.cpsr());
    EXPECT_EQ(m.read_block(0x40000000, 0x2000), slow.read_block(0x40000000, 0x2000));
    EXPECT_EQ(m.read_block(0x7000, 0x400), slow.read_block(0x7000, 0x400));
  };
  expect_same("booted");
  const auto skips = m.stats().skips;
  const auto data = block(1);
  for (sim::Machine* x : {&m, &slow}) x->write_block(kData, data);
  const std::vector<std::uint32_t> args{0x7000, kData, 256, 2103};
  // A whole write, then stopped inside its first delay and (the same write
  // again, as long) inside its second, at odd times.
  const Picos start = m.now();
  const auto a = m.call("WriteFlash", args, kPicosPerSecond);
  const auto b = slow.call("WriteFlash", args, kPicosPerSecond);
  const Picos length = m.now() - start;
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a, b);
  expect_same("written");
  EXPECT_EQ(m.read_block(0x7000, 256), data);
  for (const Picos t : {9 * kPicosPerMilli + 13, length - 20 * kPicosPerMilli - 1}) {
    EXPECT_FALSE(m.call("WriteFlash", args, t).has_value());
    EXPECT_FALSE(slow.call("WriteFlash", args, t).has_value());
    expect_same("stopped at " + std::to_string(t));
  }
  EXPECT_GE(m.stats().skips, skips + 4) << "the delays were skipped";
}

TEST_F(WriteFlash, StoringTheSameSettingTwiceKeepsTheNewValue) {
  const auto first = block(0x0F), second = block(0xF0);
  EXPECT_EQ(write(0x7000, first), 0);
  EXPECT_EQ(write(0x7000, second), 0);
  EXPECT_EQ(m.read_block(0x7000, 256), second) << "erased again, not programmed over";
  EXPECT_EQ(status_pulses(), 8u);
}

// A call whose copy the boot ROM would refuse is refused before any command:
// the blocks already in the sector stay, and the status is the copy's.
TEST_F(WriteFlash, ACopyTheRomWouldRefuseLeavesTheSectorAlone) {
  const auto a = block(10), b = block(20);
  ASSERT_EQ(write(0x7000, a), 0);
  ASSERT_EQ(write(0x7400, b), 0);
  const auto sector7 = m.read_block(0x7000, 0x1000), sector6 = m.read_block(0x6000, 0x1000);
  struct Case {
    const char* what;
    std::uint32_t dst, src, size;
    std::int32_t status;
  } const cases[] = {
      {"source not word-aligned", 0x7000, kData + 2, 256, 2},
      {"destination not 256-byte aligned", 0x7010, kData, 256, 3},
      {"source not all RAM (a flash table)", 0x7000, 0x1000, 256, 4},
      {"source running past the end of RAM", 0x7000, 0x40001F00, 512, 4},
      {"destination running past the end of flash", 0x7F00, kBigData, 512, 5},
      {"byte count 100", 0x7000, kData, 100, 6},
      {"byte count 0", 0x7000, kData, 0, 6},
      {"block running into the next sector", 0x6F00, kBigData, 512, 9},
  };
  m.write_block(kData, a);
  m.write_block(kBigData, block(30, 512));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t word3 = m.read32(sym("results") + 12);
    status_pulses();
    EXPECT_EQ(signed_word(call("WriteFlash", {c.dst, c.src, c.size, 2103})), c.status);
    EXPECT_EQ(m.read32(sym("results")), static_cast<std::uint32_t>(c.status));
    EXPECT_EQ(m.read32(sym("results") + 12), word3) << "a refused copy leaves word 3";
    EXPECT_EQ(status_pulses(), 0u) << "no boot-ROM command at all";
    EXPECT_EQ(m.read_block(0x7000, 0x1000), sector7);
    EXPECT_EQ(m.read_block(0x6000, 0x1000), sector6);
    EXPECT_EQ(m.read8(sym("sector_erased")), 7u);
  }
  const auto c = block(40);  // and the sector takes its next block unerased
  EXPECT_EQ(write(0x7100, c), 0);
  EXPECT_EQ(status_pulses(), 2u);
  EXPECT_EQ(m.read_block(0x7000, 256), a);
  EXPECT_EQ(m.read_block(0x7100, 256), c);
  EXPECT_EQ(m.read_block(0x7400, 256), b);
}

// Each 16-byte line takes one programming between erases, whatever it holds:
// a block of 0xFF bytes reads blank but has been programmed.
TEST_F(WriteFlash, ABlockOfErasedBytesStillCountsAsProgrammed) {
  std::vector<std::string> errors;
  m.log().set_sink([&](sim::Log::Kind k, Picos, const std::string& s) {
    if (k == sim::Log::Kind::GuestError) errors.push_back(s);
  });
  const std::vector<std::uint8_t> blank(256, 0xFF);
  ASSERT_EQ(write(0x7000, blank), 0);
  const auto beside = block(5);
  EXPECT_EQ(write(0x7100, beside), 0);
  EXPECT_EQ(status_pulses(), 6u) << "the block beside it is still unprogrammed: no erase";
  const auto setting = block(6);
  EXPECT_EQ(write(0x7000, setting), 0);
  EXPECT_EQ(status_pulses(), 4u) << "erased before the second programming";
  EXPECT_EQ(m.read_block(0x7000, 256), setting);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(WriteFlash, RefusalsAreReportedAndThePllComesBack) {
  EXPECT_EQ(write(0x9000, block(1)), 7) << "sector 9: INVALID_SECTOR from the first prepare";
  EXPECT_EQ(m.read32(sym("results") + 12), 0xAAu);
  EXPECT_EQ(m.clocks().cclk_hz(), 60'000'000u);
  EXPECT_EQ(m.read8(sym("sector_erased")), 0xFF);

  EXPECT_EQ(write(0x107000, block(1)), 7) << "beyond flash: no alias of sector 7";
  EXPECT_EQ(m.read32(sym("results") + 12), 0xAAu);

  EXPECT_EQ(write(0x7000, block(1, 100)), 6) << "COUNT_ERROR from the copy";
  EXPECT_EQ(m.read32(sym("results") + 12), 0xAAu) << "a refused copy leaves word 3";
  EXPECT_EQ(write(0x7080, block(1)), 3) << "DST_ADDR_ERROR: not 256-byte aligned";

  m.write32(sym("results") + 12, 0);
  const std::uint32_t cpsr = m.cpsr();
  const auto trace_from = m.register_trace().size();
  m.trace_registers(true);
  EXPECT_EQ(write(0x7000, block(1), 2104), -1);
  EXPECT_EQ(m.register_trace().size(), trace_from) << "nothing touched";
  EXPECT_EQ(m.cpsr() & 0x80, cpsr & 0x80);
  EXPECT_EQ(m.read32(sym("results") + 12), 0u);
}

TEST_F(WriteFlash, WritingOverTheProgramIsCarriedOutAndReported) {
  std::vector<std::string> errors;
  m.log().set_sink([&](sim::Log::Kind k, Picos, const std::string& s) {
    if (k == sim::Log::Kind::GuestError) errors.push_back(s);
  });
  ASSERT_EQ(write(0x7000, block(1)), 0);
  EXPECT_TRUE(errors.empty()) << "sector 7 is free";
  const std::uint32_t last = (sym("_etext") - 1) / 0x1000;  // the image's last sector
  const auto data = block(2);
  EXPECT_EQ(write(last * 0x1000, data), 0) << "the chip does as it is told";
  EXPECT_EQ(m.read_block(last * 0x1000, 256), data);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "IAP: erase of sector " + std::to_string(last) +
                           ", which holds the loaded program's code or data");
  EXPECT_EQ(errors[1].rfind("IAP: copy into sector", 0), 0u) << errors[1];
}

TEST_F(WriteFlash, ASettingSurvivesAReset) {
  const auto setting = block(42);
  ASSERT_EQ(write(0x7000, setting), 0);
  m.reset();
  boot();
  EXPECT_EQ(m.read_block(0x7000, 256), setting);
  EXPECT_EQ(m.read8(sym("sector_erased")), 0xFF);
  const auto next = block(43);
  ASSERT_EQ(write(0x7000, next), 0);  // the first write after reset erases
  EXPECT_EQ(m.read_block(0x7000, 256), next);
}

// Shortest time between two edges of `net` within [from, to): one bit time
// when the bytes sent there have single-bit runs.
Picos shortest_bit(const std::vector<sim::Edge>& edges, Picos from, Picos to) {
  Picos shortest = sim::kNever;
  for (std::size_t i = 1; i < edges.size(); ++i)
    if (edges[i - 1].time >= from && edges[i].time < to)
      shortest = std::min(shortest, edges[i].time - edges[i - 1].time);
  return shortest;
}

// Bytes are put into UART0 while WriteFlash has the PLL off and again once it
// is connected: on the wire (TXD0, recorded as VCD) the first go at a third
// of 19200 baud, the second at 19200 again.
TEST_F(WriteFlash, ConsoleRunsAtAThirdOfItsRateWhileThePllIsOff) {
  constexpr std::uint32_t kU0THR = 0xE000C000, kTxd0 = 0, kReturnLoop = kScratch;
  const auto vcd =
      std::filesystem::temp_directory_path() / ("wrflash_" + std::to_string(::getpid()) + ".vcd");
  m.nets().keep_history(kTxd0);
  const auto send = [&](const std::string& text) {
    for (char c : text) m.write32(kU0THR, static_cast<std::uint8_t>(c));
  };
  Picos pll_off = 0, pll_on = 0;
  {
    sim::VcdWriter writer(vcd.string(), m.nets(), {"P0.0"}, m.scheduler());
    m.write32(kReturnLoop, 0xEAFFFFFE);  // b .
    m.write_block(kData, block(5));
    const std::uint32_t args[] = {0x7000, kData, 256, 2103};
    for (unsigned r = 0; r < 4; ++r) m.set_reg(r, args[r]);
    m.set_reg(14, kReturnLoop);
    m.set_cpsr(m.cpsr() & ~0x20u);  // ARM state (the walkthrough polls in Thumb)
    m.set_reg(15, sym("WriteFlash"));
    ASSERT_TRUE(m.run_until([&] { return m.clocks().cclk_hz() == 20'000'000; }, kPicosPerSecond));
    pll_off = m.now();
    send("SLOW1");
    ASSERT_TRUE(m.run_until([&] { return m.clocks().cclk_hz() == 60'000'000; }, kPicosPerSecond));
    pll_on = m.now();
    send("FAST2");
    ASSERT_TRUE(m.run_to_address(kReturnLoop, kPicosPerSecond));
    m.run_for(5 * kPicosPerMilli);
  }
  EXPECT_EQ(m.read32(sym("results")), 0u);
  EXPECT_GT(pll_on - pll_off, 100 * kPicosPerMilli) << "the erase ran with the PLL off";
  const Picos slow = shortest_bit(m.nets().history(kTxd0), pll_off, pll_on);
  const Picos fast = shortest_bit(m.nets().history(kTxd0), pll_on, m.now());
  EXPECT_NEAR(static_cast<double>(slow), 1e12 / 6400, 1e6) << "a bit lasts 156.25 us";
  EXPECT_NEAR(static_cast<double>(fast), 1e12 / 19200, 1e6) << "and 52.08 us again";

  if (testsupport::have_sigrok()) {
    const auto decode = [&](int baud) {
      return testsupport::sigrok_decode(
          vcd.string(), 1000, "uart:rx=P0_0:baudrate=" + std::to_string(baud) + ":format=ascii",
          "uart=rx-data");
    };
    const auto bytes = [](const std::string& out) {
      std::string text;  // "uart-1: S" per byte
      for (const std::string& line : testsupport::lines_of(out)) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos && line.size() == colon + 3) text += line[colon + 2];
      }
      return text;
    };
    // The two decodes side by side: each is mostly sigrok-cli starting.
    auto at_6400 = std::async(std::launch::async, decode, 6400);
    auto at_19200 = std::async(std::launch::async, decode, 19200);
    const std::string slow_text = at_6400.get(), fast_text = at_19200.get();
    EXPECT_NE(bytes(slow_text).find("SLOW1"), std::string::npos) << slow_text;
    EXPECT_NE(bytes(fast_text).find("FAST2"), std::string::npos) << fast_text;
  }
  std::filesystem::remove(vcd);
}

TEST(WriteFlashFile, ASettingSurvivesTwoRunsWithAFlashFile) {
  const std::string file =
      (std::filesystem::temp_directory_path() / ("wrflash_" + std::to_string(::getpid()) + ".bin"))
          .string();
  std::filesystem::remove(file);
  std::vector<std::uint8_t> setting(256);
  for (std::size_t i = 0; i < setting.size(); ++i) setting[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  {
    sim::Machine m;
    m.keep_flash_in(file);
    m.load(FIRMWARE_ELF);
    ASSERT_TRUE(m.run_until_output("Calibrating input is", 2 * kPicosPerSecond));
    m.write_block(kData, setting);
    ASSERT_EQ(m.call("WriteFlash", {0x7000, kData, 256, 2103}), 0u);
  }
  ASSERT_EQ(std::filesystem::file_size(file), 0x8000u);
  {
    sim::Machine m;  // a new run: a power cycle of the board
    m.keep_flash_in(file);
    m.load(FIRMWARE_ELF);
    ASSERT_TRUE(m.run_until_output("Calibrating input is", 2 * kPicosPerSecond));
    EXPECT_EQ(m.read_block(0x7000, 256), setting);
  }
  {
    sim::Machine m;  // without the file the change lasts for the run only
    m.load(FIRMWARE_ELF);
    EXPECT_EQ(m.read_block(0x7000, 4), std::vector<std::uint8_t>(4, 0xFF));
  }
  std::filesystem::remove(file);
}

// The flash file as the user set it up: its mode kept, a symbolic link
// written through (the link stays, its target holds the flash), no
// temporary file left beside it.
class FlashFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("flash_file_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = (dir / "board.flash").string();
    std::ofstream(file, std::ios::binary) << std::string(0x8000, '\xff');
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // One run that stores a 256-byte setting at 0x7000 through WriteFlash;
  // `meanwhile` runs once the run has started.
  void store_setting(
      const std::string& path, const std::function<void()>& meanwhile = [] {}) {
    sim::Machine m;
    m.keep_flash_in(path);
    meanwhile();
    m.load(FIRMWARE_ELF);
    ASSERT_TRUE(m.run_until_output("Calibrating input is", 2 * kPicosPerSecond));
    m.write_block(kData, std::vector<std::uint8_t>(256, 0x42));
    ASSERT_EQ(m.call("WriteFlash", {0x7000, kData, 256, 2103}), 0u);
    failure = m.log().output_failure();
  }

  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  char setting_byte() const {
    std::ifstream in(file, std::ios::binary);
    in.seekg(0x7000);
    return static_cast<char>(in.get());
  }

  std::filesystem::path dir;
  std::string file;
  std::string failure;
};

TEST_F(FlashFileOnDisk, KeepsItsModeAndWritesThroughALink) {
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const std::string link = (dir / "link.flash").string();
  ASSERT_EQ(::symlink("board.flash", link.c_str()), 0);
  store_setting(link);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(setting_byte(), 0x42) << "its target holds the flash";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folder(), (std::vector<std::string>{"board.flash", "link.flash"}));
}

// A run killed between creating its temporary file and renaming it leaves
// FILE.tmp.<pid>; the next run removes it once that process is gone, but
// never the file of a run still writing (alive, or holding its lock).
TEST_F(FlashFileOnDisk, TemporaryFilesOfGoneRunsAreRemoved) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string live_file = file + ".tmp.1";  // pid 1 is always alive
  const std::string locked_file = file + ".tmp." + std::to_string(gone + 1000000);
  const pid_t holder = ::fork();
  if (holder == 0) {  // a writer elsewhere: its pid looks gone here, its lock is held
    const int fd = ::open(locked_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  std::ofstream(file + ".tmp." + std::to_string(gone)) << "torn";
  std::ofstream(live_file) << "being written";
  store_setting(file);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(folder(),
            (std::vector<std::string>{"board.flash", "board.flash.tmp.1",
                                      "board.flash.tmp." + std::to_string(gone + 1000000)}));
}

// A write that cannot be made leaves FILE as it was and is reported for the
// run to end with: here the temporary file's name is taken by a folder.
TEST_F(FlashFileOnDisk, AFailedWriteLeavesTheFileAsItWasAndIsReported) {
  store_setting(file, [&] {
    std::filesystem::create_directory(file + ".tmp." + std::to_string(::getpid()));
  });
  EXPECT_EQ(failure.rfind(file + ": cannot write the flash file (", 0), 0u) << failure;
  EXPECT_EQ(setting_byte(), '\xff');
}

}  // namespace
}  // namespace fwtest
