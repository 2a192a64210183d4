#include "tool/view_bench.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange without it
#include <vector>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include "board/board_file.hpp"
#include "view/view.hpp"

namespace sim::bench {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

constexpr Picos kFastSlice = 50 * kPicosPerMilli;
constexpr Picos kRealtimeSlice = 5 * kPicosPerMilli;
constexpr unsigned kPairs = 5;

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reads every message of the view at `address` (http://127.0.0.1:PORT/?token=T)
// until the view goes; keeps the CPU time it spent itself.
class Page {
 public:
  explicit Page(const std::string& address) {
    const std::size_t colon = address.rfind(':'), slash = address.find('/', colon);
    const auto port =
        static_cast<unsigned short>(std::stoi(address.substr(colon + 1, slash - colon - 1)));
    const std::string host = address.substr(7, slash - 7);
    const std::string token = address.substr(address.find("token=") + 6);
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.set_option(
        beast::websocket::stream_base::decorator([host](beast::websocket::request_type& r) {
          r.set(beast::http::field::origin, "http://" + host);
        }));
    ws_.handshake(host, "/ws?token=" + token);
    reader_ = std::thread([this] {
      beast::flat_buffer buffer;
      beast::error_code ec;
      for (ws_.read(buffer, ec); !ec; ws_.read(buffer, ec)) {
        ++messages_;
        buffer.consume(buffer.size());
      }
      cpu_ = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    });
  }
  // Call after the view is gone (its server closes the socket).
  double finish() {
    if (reader_.joinable()) reader_.join();
    return cpu_;
  }
  unsigned messages() const { return messages_; }

 private:
  asio::io_context io_;
  beast::websocket::stream<asio::ip::tcp::socket> ws_{io_};
  std::thread reader_;
  std::atomic<unsigned> messages_{0};
  double cpu_ = 0;
};

struct Board {
  std::unique_ptr<Machine> m = std::make_unique<Machine>();
  std::unique_ptr<view::View> view;
  std::unique_ptr<Page> page;

  Board() = default;
  Board(Board&&) = default;
  ~Board() {
    view.reset();  // closes the page's socket
    if (page) page->finish();
  }
};

Board boot(const std::string& elf, const std::string& board_file, bool with_view, bool realtime) {
  Board b;
  b.m->load(elf);
  if (!board_file.empty())
    load_board_file(board_file, *b.m);
  else
    b.m->attach("compass:cal=P0.13,status=P0.19");
  if (with_view) {
    b.view = std::make_unique<view::View>(*b.m, 0, std::vector<std::string>{}, realtime);
    b.m->set_console_listener([v = b.view.get()](std::uint8_t byte) { v->console_byte(byte); });
    b.page = std::make_unique<Page>(b.view->address());
    // Until the page's first snapshot has gone out: the page is open.
    while (b.page->messages() == 0) {
      b.view->poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  b.m->run_for(200 * kPicosPerMilli);  // past the boot
  return b;
}

// Wall seconds of `simulated` flat out in the command line's slices.
double flat_out(const std::string& elf, const std::string& board_file, bool with_view) {
  Board b = boot(elf, board_file, with_view, false);
  const Picos end = b.m->now() + 2 * kPicosPerSecond;
  const auto t0 = Clock::now();
  while (b.m->now() < end) {
    b.m->run_for(std::min(kFastSlice, end - b.m->now()));
    if (b.view) b.view->poll();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Share of a core that the walkthrough's key wait takes in real time, paced
// as the command line paces it (the page's own CPU time left out).
double paced_share(const std::string& elf, bool with_view) {
  Board b = boot(elf, "", with_view, true);
  const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto wall0 = Clock::now();
  const Picos start = b.m->now();
  while (Clock::now() - wall0 < std::chrono::seconds(2)) {
    if (b.view) b.view->poll();
    b.m->run_for(kRealtimeSlice);
    std::this_thread::sleep_until(wall0 + std::chrono::nanoseconds((b.m->now() - start) / 1000));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  b.view.reset();
  if (b.page) cpu -= b.page->finish();
  return cpu / wall;
}

}  // namespace

std::optional<ViewCost> measure_view_cost(const std::string& firmware_dir,
                                          const std::string& ledbar_board) {
  const std::string walkthrough = firmware_dir + "/compass.elf";
  const std::string ledbar = firmware_dir + "/examples/ledbar.elf";
  for (const std::string& f : {walkthrough, ledbar, ledbar_board})
    if (!std::filesystem::exists(f)) return std::nullopt;
  std::vector<double> ratios;
  for (unsigned i = 0; i < kPairs; ++i) {
    const double bare = flat_out(ledbar, ledbar_board, false);
    ratios.push_back(flat_out(ledbar, ledbar_board, true) / bare);
  }
  std::sort(ratios.begin(), ratios.end());
  ViewCost cost{};
  cost.flat_out_loss = 1.0 - 1.0 / ratios[ratios.size() / 2];
  cost.idle_share = paced_share(walkthrough, true);
  cost.idle_share_bare = paced_share(walkthrough, false);
  return cost;
}

}  // namespace sim::bench
