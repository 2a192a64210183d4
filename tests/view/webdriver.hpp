// A small WebDriver client for the view's browser tests: starts Debian's
// chromedriver on a free loopback port, opens one headless chromium session
// and speaks the W3C protocol to it over plain HTTP (one connection per
// command). Only what the tests use: navigate, run a script, find and click
// elements, type, pointer actions, screenshots.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace viewtest {

using json = nlohmann::json;

// Binds to port 0, so that the kernel chooses, and reads the choice back with getsockname.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// An HTTP answer is whole: its headers and as much body as Content-Length
// says, or the last chunk (a server may keep the connection open after).
// Without either, the server's close ends it.
inline bool complete(const std::string& answer) {
  const std::size_t body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return false;
  // Header names may come in either case, so a lowered copy of the headers is searched. The body
  // stays out of it, and text in it can't pass for a header.
  std::string head = answer.substr(0, body);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The name with its colon is 15 characters long, and stoul skips the space after it. With the
  // blank line found at 100 and a length of 20, the answer is whole at 124 bytes.
  const std::size_t length = head.find("content-length:");
  if (length != std::string::npos)
    return answer.size() >= body + 4 + std::stoul(head.substr(length + 15));
  if (head.find("transfer-encoding: chunked") != std::string::npos)
    return answer.find("\r\n0\r\n\r\n", body) != std::string::npos;
  return head.rfind("http/1.1 101", 0) == 0;  // an upgrade: the answer is its headers
}

// Sends `request` to 127.0.0.1:`port` and returns the server's answer ("" if
// it could not connect).
inline std::string talk(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  // send may take only part of the request, so the loop goes on from what was sent. MSG_NOSIGNAL
  // turns a closed connection into an error return, where SIGPIPE would end the test process.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // The limit holds for each recv, not for the whole answer. When it passes, recv fails and the
  // caller gets what has arrived so far.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buf[8192];
  ssize_t n;
  while (!complete(answer) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
    answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// Gathers six bits per character and puts out a byte whenever eight are there. For "TW" that is 19
// and 22, so 1238 in twelve bits; shifted right by the four left over it gives 77, 'M'. Characters
// outside the alphabet, such as padding and line breaks, are skipped.
inline std::vector<std::uint8_t> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // The cast keeps the low eight bits, so bits already put out need no clearing.
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

// Owns one chromedriver process and one session in it. The destructor ends both, which is why a
// Browser can't be copied.
class Browser {
 public:
  // Starts chromedriver and a session; throws std::runtime_error (with
  // what went wrong) when no browser can be had.
  Browser() {
    port_ = free_port();
    driver_ = ::fork();
    // The child silences its output and becomes chromedriver. execlp returns only on failure, and
    // _exit then leaves without running the exit handlers copied from the test process.
    if (driver_ == 0) {
      const std::string port = "--port=" + std::to_string(port_);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execlp("chromedriver", "chromedriver", port.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Until the driver listens, talk gets no connection and ready() is false. The waitpid call
    // notices a child that has already ended, for instance with 127 when there is no chromedriver
    // to run, so that case need not wait out the ten seconds.
    while (!ready()) {
      int status = 0;
      if (::waitpid(driver_, &status, WNOHANG) == driver_) {
        driver_ = -1;
        throw std::runtime_error("chromedriver did not start");
      }
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("chromedriver did not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // In these nested braces a list made up of pairs that start with a string becomes a JSON
    // object, and other lists become arrays, as the one for args does. --no-sandbox lets chromium
    // run as root, and --disable-dev-shm-usage keeps it off a /dev/shm that may be small in a
    // container.
    const json caps = {{"capabilities",
                        {{"alwaysMatch",
                          {{"browserName", "chrome"},
                           {"goog:chromeOptions",
                            {{"args",
                              {"--headless=new", "--no-sandbox", "--disable-gpu",
                               "--disable-dev-shm-usage", "--window-size=1400,1000"}}}}}}}}};
    const json answer = command("POST", "/session", caps);
    if (!answer.contains("sessionId"))
      throw std::runtime_error("no browser session: " + answer.dump());
    session_ = "/session/" + answer["sessionId"].get<std::string>();
  }

  ~Browser() {
    // The session goes first, while the driver is still there to close the browser. Then the
    // driver is stopped and waited for, so no zombie is left.
    if (!session_.empty()) command("DELETE", session_, nullptr);
    if (driver_ > 0) {
      ::kill(driver_, SIGTERM);
      ::waitpid(driver_, nullptr, 0);
    }
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  void go(const std::string& url) { command("POST", session_ + "/url", {{"url", url}}); }

  // Runs `script` (a function body: `return ...;`) in the page.
  json run(const std::string& script, const json& args = json::array()) {
    const json answer =
        command("POST", session_ + "/execute/sync", {{"script", script}, {"args", args}});
    // A script that throws is answered with an object holding "error". A script must therefore not
    // return an object with that key itself.
    if (answer.contains("error")) throw std::runtime_error("script failed: " + answer.dump());
    return answer;
  }

  // Polls `script` until it returns true, or `timeout` passes.
  bool wait_for(const std::string& script, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The script runs at least once, even with a timeout of zero.
    do {
      // Only a real true counts; a script that returns 1 or a string keeps the loop going.
      if (run(script) == json(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Returns the id WebDriver gives the first match, for use in later command paths. The answer is
  // an object whose one value is that id, so it is taken without naming the key.
  std::string element(const std::string& css) {
    const json e =
        command("POST", session_ + "/element", {{"using", "css selector"}, {"value", css}});
    if (!e.is_object() || e.empty() || e.contains("error"))
      throw std::runtime_error("no element " + css);
    return e.begin().value().get<std::string>();
  }

  void type(const std::string& css, const std::string& text) {
    command("POST", session_ + "/element/" + element(css) + "/value", {{"text", text}});
  }

  // Pointer actions in page coordinates: {"move", x, y}, {"down"},
  // {"up"}, {"pause", ms}.
  struct Step {
    std::string what;
    // For "pause", x holds the milliseconds.
    int x = 0, y = 0;
  };
  // Sends the steps as one action sequence of a single mouse, played in order. The session
  // remembers the button between calls, so a "down" without its "up" stays pressed into the next
  // one.
  void pointer(const std::vector<Step>& steps) {
    json actions = json::array();
    for (const Step& s : steps) {
      if (s.what == "move")
        actions.push_back({{"type", "pointerMove"},
                           {"x", s.x},
                           {"y", s.y},
                           {"duration", 20},
                           {"origin", "viewport"}});
      else if (s.what == "pause")
        actions.push_back({{"type", "pause"}, {"duration", s.x}});
      else
        actions.push_back(
            {{"type", s.what == "down" ? "pointerDown" : "pointerUp"}, {"button", 0}});
    }
    command("POST", session_ + "/actions",
            {{"actions",
              {{{"type", "pointer"},
                {"id", "mouse"},
                {"parameters", {{"pointerType", "mouse"}}},
                {"actions", actions}}}}});
  }

  // The centre of an element in viewport coordinates, and its size.
  struct Box {
    // x and y are the centre, so they can go straight into a "move" step.
    int x, y, width, height;
  };
  Box box(const std::string& css) {
    // The braces around css make a one-element array, which the script sees as arguments[0], so
    // the selector needs no quoting. If nothing matches, the script fails on null and run throws.
    const json r =
        run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2),"
            "Math.round(r.width), Math.round(r.height)];",
            {css});
    return {r[0], r[1], r[2], r[3]};
  }

  void screenshot(const std::string& path) {
    // The answer is the PNG as a base64 string; an error object in its place makes the get below
    // throw.
    const json png = command("GET", session_ + "/screenshot", nullptr);
    const std::vector<std::uint8_t> bytes = base64_decode(png.get<std::string>());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

 private:
  bool ready() {
    const std::string answer =
        talk(port_, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return answer.find("\"ready\":true") != std::string::npos;
  }

  // Sends one command on its own connection and returns the "value" member of the answer. No
  // answer, or one that isn't JSON with a "value", gives an empty object, and WebDriver's own
  // errors come back as a value with "error" in it. Callers therefore look for the key they need.
  json command(const std::string& method, const std::string& path, const json& body) {
    const std::string text = body.is_null() ? "" : body.dump();
    const std::string answer = talk(
        port_, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(text.size()) + "\r\n\r\n" + text);
    const std::size_t body_at = answer.find("\r\n\r\n");
    if (body_at == std::string::npos) return json::object();
    std::string payload = answer.substr(body_at + 4);
    if (answer.find("Transfer-Encoding: chunked") != std::string::npos) payload = unchunk(payload);
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception.
    const json j = json::parse(payload, nullptr, false);
    if (j.is_discarded() || !j.contains("value")) return json::object();
    return j["value"];
  }

  // Joins the chunks of a body, each led by its size in hex. In "4\r\nabcd\r\n0\r\n\r\n" the first
  // line ends at 1, four bytes are taken from 3, and the next size is read at 1 + 2 + 4 + 2 = 9,
  // where the zero ends it.
  static std::string unchunk(const std::string& s) {
    std::string out;
    std::size_t at = 0;
    while (at < s.size()) {
      const std::size_t eol = s.find("\r\n", at);
      if (eol == std::string::npos) break;
      const std::size_t n = std::stoul(s.substr(at, eol - at), nullptr, 16);
      if (n == 0) break;
      out += s.substr(eol + 2, n);
      at = eol + 2 + n + 2;
    }
    return out;
  }

  int port_ = 0;
  // -1 means no child. The destructor checks for it, since kill with -1 would signal every process
  // it may reach.
  pid_t driver_ = -1;
  // Path prefix of the session's commands, empty until the session is open.
  std::string session_;
};

}  // namespace viewtest
