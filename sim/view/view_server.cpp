/*
 * Runs a loopback HTTP and WebSocket server on one Asio thread, which trades data with the
 * caller's thread through two mailboxes and a few atomic flags. An accepted connection becomes an
 * HttpConnection, which answers with the page or hands its socket over to a PageSocket. Text from
 * the pages lands in requests for take_requests(); publish() queues text the other way and wakes
 * hand_out(), which passes it to the sockets. Connections live through the shared pointers in
 * their pending handlers, so one with no operation in flight goes away by itself.
 */
#include "view/view_server.hpp"

#include <atomic>
#include <optional>
#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange without it
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "view/mailbox.hpp"

namespace sim::view {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kRequestQueue = 256;  // page messages not yet taken by the simulation
constexpr std::size_t kPublishQueue = 64;   // messages not yet handed to the pages
constexpr std::size_t kPageQueue = 32;      // messages waiting for one slow page
constexpr std::size_t kMaxPageMessage = 64 * 1024;
constexpr std::size_t kMaxRequestHeader = 8 * 1024;

// Draws four 32-bit words and writes each as eight hex digits, lowest nibble first, which gives 32
// characters; a word of 0x12 comes out as 21000000.
std::string random_token() {
  std::random_device rd;
  std::string token;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = rd();
    for (int nibble = 0; nibble < 8; ++nibble) token.push_back(kHex[(word >> (4 * nibble)) & 15]);
  }
  return token;
}

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
  // A request without a token arrives here as an empty view and fails on its length.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of `key` in the query of a request target ("/ws?token=ab").
std::string_view query_value(std::string_view target, std::string_view key) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // The character after the key must be '=', so for the key token an item tokens=x is passed
    // over while token=ab yields ab. The value is returned as it stands, without percent-decoding.
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=')
      return item.substr(key.size() + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string_view path_of(std::string_view target) {
  // Without a query, find() gives npos and substr() then returns the whole target.
  return target.substr(0, target.find('?'));
}

struct Outgoing {
  std::shared_ptr<const std::string> text;
  bool snapshot;
};

}  // namespace

// Impl holds weak pointers to this class, while the class's inline methods need Impl complete;
// hence the declaration here and the definition after Impl.
class PageSocket;

struct ViewServer::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string page;
  std::string token = random_token();
  std::string origin;  // http://127.0.0.1:PORT
  std::string host;    // 127.0.0.1:PORT
  int port = 0;
  Mailbox<std::string> requests{kRequestQueue};
  Mailbox<Outgoing> outgoing{kPublishQueue};
  // True from the posting of a hand_out() until it begins, so a burst of publish() calls posts one
  // handler instead of one per message.
  std::atomic<bool> wake_posted{false};
  // Set on the io thread when a page opens or falls behind, and by publish() when its queue is
  // full; cleared by take_snapshot_request().
  std::atomic<bool> snapshot_wanted{false};
  std::atomic<unsigned> open_pages{0};
  // Weak, so that the list does not keep a closed page alive; hand_out() removes expired entries
  // as it walks.
  std::list<std::weak_ptr<PageSocket>> sockets;  // io thread only
  std::thread thread;

  void accept();
  void hand_out();  // io thread: what publish() queued, to every page
};

// One page's WebSocket: reads what the page sends into the request queue,
// writes what is published, one message at a time.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(ViewServer::Impl& server, tcp::socket socket)
      : server_(server), ws_(std::move(socket)) {}

  void start(http::request<http::string_body> upgrade) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxPageMessage);
    ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Set only after a successful handshake, together with the count, so the destructor does not
      // subtract a page that was never added.
      self->open_ = true;
      ++self->server_.open_pages;
      self->server_.snapshot_wanted = true;
      self->read();
    });
  }

  ~PageSocket() {
    if (open_) --server_.open_pages;
  }

  void send(const Outgoing& message) {
    if (!open_) return;
    if (behind_ && !message.snapshot) return;
    behind_ = false;
    // The size includes the message being written. A snapshot that meets a full queue is dropped
    // like any other message, and another one is asked for.
    if (queue_.size() >= kPageQueue) {
      // Too slow for the board: drop what waits (not the message being
      // written) and start again from the next snapshot.
      queue_.erase(queue_.begin() + (writing_ ? 1 : 0), queue_.end());
      behind_ = true;
      server_.snapshot_wanted = true;
      return;
    }
    // The pages share one string; each queue holds a reference to it, not a copy.
    queue_.push_back(message.text);
    if (!writing_) write_next();
  }

  void close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (self->ws_.got_text())
        self->server_.requests.put(beast::buffers_to_string(self->buffer_.data()));
      // async_read appends to the buffer, so without this the next message would arrive behind the
      // text of this one.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    // Beast allows one write at a time on a stream, and the text must outlive it: writing_ keeps
    // send() from starting a second write, and the front entry holds the text until the handler
    // pops it.
    ws_.async_write(asio::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->queue_.pop_front();
                      self->writing_ = false;
                      if (ec) return;
                      if (!self->queue_.empty()) self->write_next();
                    });
  }

  ViewServer::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool open_ = false;
  bool writing_ = false;
  bool behind_ = true;  // a page starts with the first snapshot
};

// One HTTP connection: the page, or the upgrade to a PageSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(ViewServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {}

  void read() {
    // A parser serves a single request, so a kept-alive connection needs a new one each time.
    // buffer_ stays, as it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kMaxRequestHeader);
    parser_->body_limit(kMaxRequestHeader);
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return;
                       self->answer(self->parser_->release());
                     });
  }

 private:
  void answer(http::request<http::string_body> req) {
    // Both views point into req, so they must not be used once req has been moved from.
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
    if (host != server_.host || !same_secret(query_value(target, "token"), server_.token))
      return respond(req, http::status::forbidden, "text/plain", "forbidden\n");
    if (websocket::is_upgrade(req)) {
      const auto origin = req[http::field::origin];
      if (path_of(target) != "/ws" ||
          std::string_view(origin.data(), origin.size()) != server_.origin)
        return respond(req, http::status::forbidden, "text/plain", "forbidden\n");
      stream_.expires_never();
      // This connection gives up its socket and starts nothing more, so it ends with the current
      // handler. The new PageSocket is kept alive by the handler that start() registers, not by
      // the list.
      auto socket = std::make_shared<PageSocket>(server_, stream_.release_socket());
      server_.sockets.push_back(socket);
      socket->start(std::move(req));
      return;
    }
    if (req.method() != http::verb::get || path_of(target) != "/")
      return respond(req, http::status::not_found, "text/plain", "not found\n");
    respond(req, http::status::ok, "text/html; charset=utf-8", server_.page);
  }

  void respond(const http::request<http::string_body>& req, http::status status, const char* type,
               const std::string& body) {
    // async_write does not copy the message; the handler's copy of the pointer keeps it alive
    // until the write ends.
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, type);
    res->set(http::field::cache_control, "no-store");
    res->set("Referrer-Policy", "no-referrer");
    res->set("X-Frame-Options", "DENY");
    // A refusal closes the connection even if the client asked to keep it.
    res->keep_alive(req.keep_alive() && status == http::status::ok);
    res->body() = body;
    // Sets the length header from the body, so it has to follow the assignment above.
    res->prepare_payload();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        if (res->keep_alive())
                          self->read();
                        else
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
                      });
  }

  ViewServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void ViewServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // closed: the server is going
    std::make_shared<HttpConnection>(*this, std::move(socket))->read();
    accept();
  });
}

void ViewServer::Impl::hand_out() {
  // Cleared before the queue is emptied: a message put in after take_all() then posts a new
  // wake-up. In the other order it could sit in the queue until a later publish().
  wake_posted = false;
  for (const Outgoing& message : outgoing.take_all()) {
    for (auto it = sockets.begin(); it != sockets.end();) {
      if (auto socket = it->lock()) {
        socket->send(message);
        ++it;
      } else {
        it = sockets.erase(it);
      }
    }
  }
}

ViewServer::ViewServer(int port, std::string page) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.page = std::move(page);
  try {
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    d.acceptor.open(at.protocol());
    d.acceptor.set_option(asio::socket_base::reuse_address(true));
    d.acceptor.bind(at);
    d.acceptor.listen();
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             e.code().message());
  }
  // With port 0 the system chooses the port, so the real number is known only after bind(); the
  // Host and Origin texts are built from it.
  d.port = d.acceptor.local_endpoint().port();
  d.host = "127.0.0.1:" + std::to_string(d.port);
  d.origin = "http://" + d.host;
  // The pending accept gives run() work, without which it would return at once. The thread starts
  // last, so it finds the fields above already set.
  d.accept();
  d.thread = std::thread([&d] { d.io.run(); });
}

ViewServer::~ViewServer() {
  Impl& d = *impl_;
  // The socket list belongs to the io thread, so the closing is posted there instead of being done
  // here. stop() makes run() return, and the join keeps Impl alive until the thread has left it.
  asio::post(d.io, [&d] {
    beast::error_code ignored;
    d.acceptor.close(ignored);
    for (auto& weak : d.sockets)
      if (auto socket = weak.lock()) socket->close();
    d.io.stop();
  });
  d.thread.join();
}

int ViewServer::port() const {
  return impl_->port;
}

const std::string& ViewServer::token() const {
  return impl_->token;
}

std::string ViewServer::address() const {
  return impl_->origin + "/?token=" + impl_->token;
}

std::vector<std::string> ViewServer::take_requests() {
  return impl_->requests.take_all();
}

bool ViewServer::publish(std::string message, bool snapshot) {
  Impl& d = *impl_;
  if (!d.outgoing.put({std::make_shared<const std::string>(std::move(message)), snapshot})) {
    d.snapshot_wanted = true;
    return false;
  }
  // The message is already queued at this point, so a hand_out() that is posted but has not begun
  // will take it too: three quick calls may need one wake-up.
  if (!d.wake_posted.exchange(true)) asio::post(d.io, [&d] { d.hand_out(); });
  return true;
}

bool ViewServer::take_snapshot_request() {
  // Reads and clears in one step, so a request raised at the same moment is either returned now or
  // kept for the next call.
  return impl_->snapshot_wanted.exchange(false);
}

unsigned ViewServer::pages() const {
  return impl_->open_pages;
}

}  // namespace sim::view
