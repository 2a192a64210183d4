// The view in a real browser: headless chromium, driven through
// chromedriver, opens the page the simulator serves and does what a person
// does there. One browser for the whole program; each test boots its own
// simulator, paced to the wall clock as a person watches it (a few times
// faster where the test only waits for the board: what the page shows is
// the board's time either way). With VIEW_SCREENSHOTS set in the
// environment, screenshots of each state go to SCREENSHOT_DIR (each costs
// the browser a tenth of a second). Skipped only when no browser can be
// started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.hpp"
#include "webdriver.hpp"

namespace viewtest {
namespace {

using namespace std::chrono_literals;

Browser* g_browser = nullptr;
std::string g_no_browser;

class BrowserEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      browser_ = std::make_unique<Browser>();
      g_browser = browser_.get();
    } catch (const std::exception& e) {
      g_no_browser = e.what();
    }
    std::filesystem::create_directories(SCREENSHOT_DIR);
  }
  void TearDown() override {
    g_browser = nullptr;
    browser_.reset();
  }

 private:
  std::unique_ptr<Browser> browser_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

// The simulator with --view on a free port, until the test ends.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args) : process_(with_view(std::move(args))) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (url_.empty() && std::chrono::steady_clock::now() < deadline) {
      const std::string line = process_.err_line(100);
      const std::size_t at = line.find("view on ");
      if (at != std::string::npos) url_ = line.substr(at + 8);
    }
    const std::size_t colon = url_.rfind(':');
    if (colon != std::string::npos) port_ = std::atoi(url_.c_str() + colon + 1);
    const std::size_t token = url_.find("token=");
    if (token != std::string::npos) token_ = url_.substr(token + 6);
  }
  const std::string& url() const { return url_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& token() const { return token_; }

 private:
  static std::vector<std::string> with_view(std::vector<std::string> args) {
    args.insert(args.begin(), {"--view", "0", "--console", "none"});
    return args;
  }
  coretest::SimProcess process_;
  std::string url_, token_;
  int port_ = 0;
};

class ViewInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_browser) GTEST_SKIP() << "no browser: " << g_no_browser;
  }
  Browser& browser() { return *g_browser; }
  void open(const Simulator& sim) {
    ASSERT_FALSE(sim.url().empty()) << "the simulator printed no address";
    browser().go(sim.url());
    ASSERT_TRUE(browser().wait_for(
        "return !!window.lpcView && document.querySelectorAll('.pin').length > 0", 5s))
        << "the page never showed the board";
  }
  // From now on window[name] lists each value `state` (an expression) takes
  // as the page changes: a state shown briefly is not missed between polls,
  // nor lost with elements a snapshot replaces.
  void record(const std::string& name, const std::string& state) {
    browser().run("const seen = window." + name + " = [];" +
                  "const note = () => { const s = " + state +
                  "; if (s !== undefined && seen[seen.length - 1] !== s) seen.push(s); };"
                  "note(); new MutationObserver(note).observe(document.body, "
                  "{subtree: true, childList: true, attributes: true});");
  }
  bool console_shows(const std::string& text, std::chrono::milliseconds timeout) {
    return browser().wait_for("return window.lpcView.console().includes(" + json(text).dump() + ")",
                              timeout);
  }
  void screenshot(const std::string& name) {
    if (std::getenv("VIEW_SCREENSHOTS"))
      browser().screenshot(std::string(SCREENSHOT_DIR) + "/" + name + ".png");
  }
};

TEST_F(ViewInBrowser, WalkthroughPromptAndCalibrationPulseOnBoardAndAnalyzer) {
  // Four times real time: the pulse is still 125 ms of wall time on the board.
  Simulator sim({"--pace", "4", "--board", BOARDS_DIR "/compass.toml", FIRMWARE_ELF});
  open(sim);
  ASSERT_TRUE(console_shows("Point robot north, then press 'c'", 5s));
  EXPECT_TRUE(
      browser().wait_for("return document.getElementById('pin-10').dataset.state === 'high'", 2s));
  screenshot("walkthrough_prompt");

  record("pin10", "document.getElementById('pin-10')?.dataset.state");
  browser().type(".xterm-helper-textarea", "c");
  ASSERT_TRUE(browser().wait_for("return window.pin10.includes('low')", 2s))
      << "pin 10 never showed low on the board: " << browser().run("return window.pin10;").dump();
  screenshot("calibration_pulse");
  // (Board initialisation leaves a fraction of a microsecond low at boot.)
  const std::string long_pulse = "window.lpcView.pulses(13, 0).find((p) => p[1] - p[0] > 1e6)";
  ASSERT_TRUE(browser().wait_for("return !!" + long_pulse, 3s))
      << "no finished low pulse of pin 10 in the analyzer";
  const json pulse = browser().run("return " + long_pulse + ";");
  const double width_ms = (pulse[1].get<double>() - pulse[0].get<double>()) / 1e6;
  EXPECT_NEAR(width_ms, 500.0, 0.5);
  EXPECT_TRUE(console_shows("then press 'c'", 1s));

  // The analyzer's cursor reads the same width: hold it still, point at
  // the pulse's middle on pin 10's lane.
  browser().run("document.getElementById('follow').click();");
  const json at = browser().run("const a = window.lpcView.analyzer; const p = " + long_pulse +
                                ";"
                                "const lane = a.nets.findIndex((n) => n.id === 13);"
                                "const r = a.canvas.getBoundingClientRect();"
                                "return [Math.round(r.left + a.xOf((p[0] + p[1]) / 2)), "
                                "Math.round(r.top + 14 + lane * 26 + 13)];");
  browser().pointer({{"move", at[0].get<int>(), at[1].get<int>()}});
  EXPECT_TRUE(browser().wait_for(
      "return /pin10: low for 50\\d\\.\\d+ ms|pin10: low for 499\\.\\d+ ms/.test("
      "document.getElementById('readout').textContent)",
      2s))
      << browser().run("return document.getElementById('readout').textContent;").dump();
  screenshot("analyzer_cursor");
}

TEST_F(ViewInBrowser, PauseRunResetAndSpeed) {
  Simulator sim({"--board", BOARDS_DIR "/compass.toml", FIRMWARE_ELF});
  open(sim);
  ASSERT_TRUE(console_shows("Point robot north", 5s));
  const std::string clock = "return document.getElementById('clock').textContent;";
  browser().run("document.getElementById('run').click();");
  ASSERT_TRUE(
      browser().wait_for("return document.getElementById('run').textContent === 'Run'", 2s));
  const json held = browser().run(clock);
  std::this_thread::sleep_for(100ms);  // several updates of a running clock
  EXPECT_EQ(browser().run(clock), held) << "paused, the board's time stands still";
  browser().run("document.getElementById('run').click();");
  EXPECT_TRUE(browser().wait_for(
      "return document.getElementById('clock').textContent !== " + held.dump(), 2s));

  // As fast as it goes: the idle walkthrough runs far ahead of the wall clock.
  browser().run(
      "const s = document.getElementById('speed'); s.value = 'fast';"
      "s.dispatchEvent(new Event('change'));");
  EXPECT_TRUE(browser().wait_for(
      "return /^[0-9.]+ x real time$/.test(document.getElementById('ratio')"
      ".textContent) && parseFloat(document.getElementById('ratio').textContent) > 5",
      3s))
      << browser().run("return document.getElementById('ratio').textContent;").dump();

  // Reset boots the walkthrough again: its first prompt a second time.
  browser().run("document.getElementById('reset').click();");
  EXPECT_TRUE(browser().wait_for(
      "return window.lpcView.console().split('Point robot north').length - 1 === 2", 3s))
      << browser().run("return window.lpcView.console();").dump();
}

TEST_F(ViewInBrowser, ButtonPotAndBlinkingLed) {
  // Twice real time: each of the LED's states lasts 100 ms of wall time.
  Simulator sim({"--pace", "2", "--board", VIEW_DIR "/panel.toml", PANEL_ELF});
  open(sim);
  record("lampShown",
         "document.querySelector('[data-kind=led] .led-lamp')?.classList.contains('lit') ? "
         "'lit' : 'dark'");
  ASSERT_TRUE(console_shows("panel: ready", 5s));
  ASSERT_TRUE(console_shows("AD: 155", 2s)) << "0.5 V reads 1023 * 0.5 / 3.3";

  // The LED blinks: the page shows it lit and then dark.
  EXPECT_TRUE(browser().wait_for("return window.lampShown.join(' ').includes('lit dark')", 2s))
      << browser().run("return window.lampShown;").dump();
  screenshot("led_dark");

  // A click held as long as a finger holds it.
  EXPECT_FALSE(console_shows("button: pressed", 0ms));
  const Browser::Box button = browser().box("[data-kind=button] .press");
  browser().pointer({{"move", button.x, button.y}, {"down"}, {"pause", 150}, {"up"}});
  EXPECT_TRUE(console_shows("button: pressed", 2s));
  EXPECT_TRUE(console_shows("button: released", 2s));

  // The pot's slider dragged all the way up: 3.3 V.
  const Browser::Box slider = browser().box("[data-kind=pot] input[type=range]");
  const int left = slider.x - slider.width / 2 + 2, right = slider.x + slider.width / 2 + 20;
  browser().pointer({{"move", left, slider.y},
                     {"down"},
                     {"move", slider.x, slider.y},
                     {"move", right, slider.y},
                     {"up"}});
  EXPECT_TRUE(console_shows("AD: 1023", 2s));
  screenshot("panel");
}

TEST_F(ViewInBrowser, ShiftRegisterBytesOverTheirDataLine) {
  // The LED bar shifts its 16-bit word out most significant byte first and
  // latches it: "ledbar: 12" follows the bytes 0x0f 0xff on board pin 3
  // (P0.21), which the high register's latch then holds. Eight times real
  // time: a count is 12.5 ms of wall time, a few words an update.
  Simulator sim({"--pace", "8", "--board", BOARDS_DIR "/ledbar.toml", LEDBAR_ELF});
  open(sim);
  // The LED bar computes flat out between its counts: a sanitized debug
  // build needs several times the wall time to reach the twelfth.
  ASSERT_TRUE(console_shows("ledbar: 12", 5s * VIEW_SLOW_BUILD_FACTOR));
  ASSERT_TRUE(
      browser().wait_for("const bus = window.lpcView.busBytes().find((b) => b.lane === 21);"
                         "const t = bus ? bus.labels.map((l) => l.text).join(' ') : '';"
                         "return t.includes('0x07 0xff 0x0f 0xff');",
                         2s))
      << browser()
             .run("return JSON.stringify(window.lpcView.busBytes().map((b) => b.lane));")
             .dump();
  screenshot("ledbar");
}

TEST_F(ViewInBrowser, I2cBytesOverTheirDataLine) {
  // The data logger adds a reading to its EEPROM (0x50 on board pins 8 and
  // 9) at each start: reset from the page, the transfer is on the lines
  // while the page watches. The EEPROM's file goes to a folder of the test's,
  // blank at the start: each start reads back every reading, so that a
  // file kept from run to run would make each run's transfers longer.
  const std::string dir = std::string(SCREENSHOT_DIR) + "/../datalogger";
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir + "/datalogger.eeprom");
  std::filesystem::copy_file(BOARDS_DIR "/datalogger.toml", dir + "/datalogger.toml",
                             std::filesystem::copy_options::overwrite_existing);
  Simulator sim({"--board", dir + "/datalogger.toml", DATALOGGER_ELF});
  open(sim);
  ASSERT_TRUE(console_shows("datalogger:", 5s));
  // A host too busy to keep the board in real time catches up in bursts,
  // and a burst may carry more edges than one update sends exactly (then
  // shown as activity): each reset is another transfer.
  const std::string decoded =
      "const bus = window.lpcView.busBytes().find((b) => b.lane === 6);"
      "return !!bus && bus.labels.some((l) => l.text === '0x50 W') &&"
      "bus.labels.some((l) => l.text === 'S') && bus.labels.some((l) => l.text === 'P');";
  // A host loaded by a whole test suite may need a few of them. A transfer
  // shows within a fifth of a second here: the next reset comes after half
  // a second (24 s in all, as patient as ever, but a missed one costs less).
  bool seen = false;
  for (int tries = 0; tries < 48 && !seen; ++tries) {
    browser().run("document.getElementById('reset').click();");
    seen = browser().wait_for(decoded, 500ms);
  }
  EXPECT_TRUE(seen) << browser().run("return JSON.stringify(window.lpcView.busBytes());").dump();
  screenshot("datalogger");
}

TEST_F(ViewInBrowser, RefusesRequestsWithoutTokenAndSocketsOfAnotherOrigin) {
  Simulator sim({"--board", VIEW_DIR "/panel.toml", PANEL_ELF});
  Simulator other({"--board", VIEW_DIR "/panel.toml", PANEL_ELF});
  ASSERT_FALSE(sim.url().empty());
  browser().go(sim.origin() + "/");
  EXPECT_EQ(browser().run("return document.body.textContent.trim();"), "forbidden");
  browser().go(sim.origin() + "/?token=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(browser().run("return document.body.textContent.trim();"), "forbidden");

  // From the page of another origin (the other simulator's), with the
  // right token: refused. From the page's own origin: open.
  open(other);
  const std::string probe =
      "window.probe = 'waiting'; const s = new WebSocket(arguments[0]);"
      "s.onopen = () => { window.probe = 'open'; s.close(); };"
      "s.onerror = () => { window.probe = 'refused'; };";
  const std::string ws = "ws://127.0.0.1:" + sim.origin().substr(sim.origin().rfind(':') + 1) +
                         "/ws?token=" + sim.token();
  browser().run(probe, {ws});
  ASSERT_TRUE(browser().wait_for("return window.probe !== 'waiting'", 3s));
  EXPECT_EQ(browser().run("return window.probe;"), "refused");
  const std::string own = "ws://127.0.0.1:" + other.origin().substr(other.origin().rfind(':') + 1) +
                          "/ws?token=" + other.token();
  browser().run(probe, {own});
  ASSERT_TRUE(browser().wait_for("return window.probe !== 'waiting'", 3s));
  EXPECT_EQ(browser().run("return window.probe;"), "open");
}

}  // namespace
}  // namespace viewtest
