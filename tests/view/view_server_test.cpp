// The view's server as another program on the host meets it: the page only
// with the token and the right Host, the WebSocket only from the page's own
// origin, and messages both ways once it is open (a page's first is a
// snapshot).
#include "view/view_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>  // before Asio, whose awaitable.hpp uses std::exchange without it
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on
#include <thread>

#include "webdriver.hpp"

namespace viewtest {
namespace {

using namespace std::chrono_literals;

std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

class Server : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which port() then reports. The host string is built
  // from it, so server has to stay declared first: members are initialised in declaration order.
  sim::view::ViewServer server{0, "<p>the page</p>"};
  std::string host = "127.0.0.1:" + std::to_string(server.port());

  std::string get(const std::string& target, const std::string& host_header) {
    return talk(server.port(), "GET " + target + " HTTP/1.1\r\nHost: " + host_header +
                                   "\r\nConnection: close\r\n\r\n");
  }
  // Writes the handshake by hand so that a test can claim whatever origin it likes. An empty
  // origin leaves the header out altogether, which is a different case from the literal "null".
  // The Host is the right one, so a refusal comes from the token or the origin.
  std::string upgrade(const std::string& target, const std::string& origin) {
    return talk(server.port(),
                "GET " + target + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                    (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n");
  }
};

TEST_F(Server, ServesThePageOnlyWithTokenAndOwnHost) {
  EXPECT_EQ(server.address(), "http://" + host + "/?token=" + server.token());
  EXPECT_EQ(server.token().size(), 32u);
  const std::string ok = get("/?token=" + server.token(), host);
  EXPECT_EQ(status_line(ok), "HTTP/1.1 200 OK");
  EXPECT_NE(ok.find("<p>the page</p>"), std::string::npos);
  std::string wrong = server.token();
  // Swaps the first character for one that surely differs and keeps the length, so the token must
  // be refused for its content.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string target, host;
  };
  // Each row spoils one thing: no token, an empty one, a wrong one of full length, one short by
  // its first character, then the right token under a foreign Host. Even localhost is refused,
  // though the request reaches the same port.
  for (const Case& c :
       {Case{"/", host}, Case{"/?token=", host}, Case{"/?token=" + wrong, host},
        Case{"/?token=" + server.token().substr(1), host},
        Case{"/?token=" + server.token(), "localhost:" + std::to_string(server.port())},
        Case{"/?token=" + server.token(), "attacker.example"}})
    EXPECT_EQ(status_line(get(c.target, c.host)), "HTTP/1.1 403 Forbidden")
        << c.target << " " << c.host;
}

TEST_F(Server, APortInUseIsRefusedWithItsNumber) {
  try {
    // The fixture's server still holds this port, so the constructor has to throw.
    sim::view::ViewServer second(server.port(), "");
    FAIL() << "a second server on the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot listen on " + host), std::string::npos)
        << e.what();
  }
}

TEST_F(Server, WebSocketOnlyFromThePagesOrigin) {
  const std::string ws = "/ws?token=" + server.token();
  // The token is right in each of these, so only the origin can be the reason for the refusal.
  for (const std::string& origin : std::vector<std::string>{
           "http://evil.example", "null", "", "http://localhost:" + std::to_string(server.port())})
    EXPECT_EQ(status_line(upgrade(ws, origin)), "HTTP/1.1 403 Forbidden") << origin;
  // The reverse case: the page's own origin, but no token.
  EXPECT_EQ(status_line(upgrade("/ws", "http://" + host)), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(server.pages(), 0u);
}

TEST_F(Server, PageSocketCarriesBothWaysFromItsFirstSnapshot) {
  namespace beast = boost::beast;
  boost::asio::io_context io;
  beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect(
      {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())});
  // Has to be set before the handshake, which calls it on the request it builds. Without it no
  // Origin would be sent, and the server refuses that.
  ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& r) {
    r.set(beast::http::field::origin, "http://" + host);
  }));
  ws.handshake(host, "/ws?token=" + server.token());
  // The handshake can return here before the server has counted the page, so this polls for up to
  // about a second (200 times 5 ms).
  for (int i = 0; i < 200 && server.pages() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.pages(), 1u);
  // Taking the request also clears it, hence true and then false.
  EXPECT_TRUE(server.take_snapshot_request()) << "a page that opens asks for a snapshot";
  EXPECT_FALSE(server.take_snapshot_request());

  // Updates before its first snapshot are of no use to a page.
  EXPECT_TRUE(server.publish("update 1", false));
  EXPECT_TRUE(server.publish("snapshot", true));
  EXPECT_TRUE(server.publish("update 2", false));
  // Had "update 1" been sent, it would be the first message read here. A fresh buffer for each
  // read keeps the messages apart, as read appends.
  for (const char* expected : {"snapshot", "update 2"}) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), expected);
  }

  ws.write(boost::asio::buffer(std::string(R"({"cmd":"keys","text":"c"})")));
  std::vector<std::string> got;
  // Each call replaces got, so the loop ends at the first answer that is not empty.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    got = server.take_requests();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(got, std::vector<std::string>{R"({"cmd":"keys","text":"c"})"});
}

}  // namespace
}  // namespace viewtest
