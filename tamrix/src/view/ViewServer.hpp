// The live view's web server: the page at / and a WebSocket per open page at /ws, on one port,
// served by a thread of its own. Boost.Beast (HTTP and WebSocket over Boost.Asio, header-only).
//
// Nothing here ever waits for the stepping thread or makes it wait: every page is offered the
// owner's latest message at a steady frame rate. A page acknowledges each frame it has drawn
// (the text {"type":"ack"}), and a page with kFramesUnacknowledged frames not yet acknowledged
// misses the frame: a write completes once the bytes are in the kernel's socket buffers, so only
// the page's own word bounds the backlog between the latest state and what it shows. A slow or
// stuck page thus loses frames, never falls behind. Acknowledgements are no input: they take no
// token of the rate limit, and one with no frame outstanding is dropped.
// What a page sends is bounded in size (kMaxMessageBytes) and rate (a token bucket of kInputBurst
// messages refilled at kInputPerSecond); what breaks a bound or the owner refuses is dropped with
// a line on stderr, itself limited to a few lines per ten seconds. A page that has had
// kMaxDroppedPerSecond messages dropped within a second is not read again until that second is
// over, so a flood costs the server a bounded amount of work per page.
// Slots are bounded too, and freed: a request must arrive within a few seconds, idle kept-alive
// connections make room for new ones first, and a page that acknowledges nothing for a few
// seconds is disconnected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tamrix {
namespace detail {

class ViewServer {
 public:
  static constexpr std::size_t kMaxMessageBytes = 256;
  static constexpr int kFramesPerSecond = 30;
  static constexpr int kFramesUnacknowledged = 2;
  static constexpr int kInputBurst = 64;
  static constexpr int kInputPerSecond = 128;
  static constexpr int kMaxPages = 8;
  static constexpr int kMaxDroppedPerSecond = 1000;

  // One open page. Called on the server's thread only.
  class Client {
   public:
    virtual ~Client() = default;
    // The next message for the page; false when there is nothing new for it. `frame`: the page
    // acknowledges this message once it has shown it.
    virtual bool next(std::string& message, bool& frame) = 0;
    // A text message from the page: empty when taken, else why it was refused.
    virtual std::string receive(const std::string& message) = 0;
  };
  using Connect = std::function<std::unique_ptr<Client>()>;

  // Listens on `host` (an IP address) and `port` (0: a free one) and starts serving `page`.
  // Throws std::runtime_error saying why when it cannot listen.
  ViewServer(const std::string& host, int port, std::string page, Connect connect);
  // Closes every connection; no Client is called after it returns.
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  int port() const;
  // The address to open, http://host:port/.
  std::string url() const;
  // Messages dropped so far (malformed, refused, over a bound).
  std::uint64_t dropped() const;

 private:
  class Impl;
  friend class HttpSession;
  friend class WsSession;
  std::unique_ptr<Impl> impl_;
};

}  // namespace detail
}  // namespace tamrix
