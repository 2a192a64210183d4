// The view's HTTP and WebSocket server: one page (built into the binary)
// and one WebSocket per open page, on 127.0.0.1 only, on a thread of its
// own.
//
// Access: the address printed carries a random token (128 bits); every
// HTTP request and the WebSocket upgrade must present it (?token=...), or
// get 403. The Host header must name 127.0.0.1:PORT, so that a name that
// another site rebinds to the loopback cannot reach the page, and the
// WebSocket upgrade must come with the page's own Origin
// (http://127.0.0.1:PORT): a page of another site, open in the same
// browser, can neither type into the console nor press a button.
//
// The simulation thread never waits here: it takes what the pages sent with
// take_requests() and hands messages out with publish(), both through
// bounded queues. A page that falls behind drops what it has not been sent
// and waits for the next snapshot, which take_snapshot_request() asks for
// (as it does when a page opens).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sim::view {

class ViewServer {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port) and serves `page` at /.
  // Throws std::runtime_error when the port cannot be had.
  ViewServer(int port, std::string page);
  ~ViewServer();  // closes every connection and stops the thread
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  int port() const;
  const std::string& token() const;
  std::string address() const;  // http://127.0.0.1:PORT/?token=...

  // What the pages sent since the last call, oldest first.
  std::vector<std::string> take_requests();
  // Sends `message` to every open page; a snapshot also ends a page's wait
  // after it fell behind. False when the queue was full and the message
  // was dropped (a snapshot is then asked for).
  bool publish(std::string message, bool snapshot);
  // A page opened or fell behind since the last call: send a snapshot.
  bool take_snapshot_request();
  unsigned pages() const;  // WebSockets open now

  struct Impl;  // the server's state, shared with its connections (view_server.cpp)

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::view
