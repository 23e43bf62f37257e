#include "view/ViewServer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tamrix {
namespace detail {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRequestBytes = 8192;
constexpr int kMaxRequests = 32;  // HTTP connections open at once
// A request's header and body, or the next request on a kept-alive connection, arrive within
// this or the connection goes: a client holding connections half-open cannot keep others out.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
// A page with frames outstanding that acknowledges none for this long is disconnected, so that
// silent clients cannot hold the page slots (a real page reconnects within a second).
constexpr auto kAckTimeout = std::chrono::seconds(10);
constexpr auto kLogWindow = std::chrono::seconds(10);
constexpr int kLogLinesPerWindow = 5;

bool ipLiteral(const std::string& host) {
  unsigned char address[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1;
  return inet_pton(AF_INET, host.c_str(), address) == 1;
}

}  // namespace

class WsSession;
class HttpSession;

class ViewServer::Impl {
 public:
  Impl(const std::string& host, int port, std::string page, Connect connect)
      : page(std::move(page)), connect(std::move(connect)) {
    boost::system::error_code ec;
    const net::ip::address address = net::ip::make_address(host, ec);
    if (ec) throw std::runtime_error("'" + host + "' is not an IP address");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    auto fail = [&](const char* what) {
      throw std::runtime_error("cannot " + std::string(what) + " " + host + ":" +
                               std::to_string(port) + ": " + ec.message());
    };
    if (acceptor.open(endpoint.protocol(), ec)) fail("open a socket for");
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec)) fail("listen on");
    if (acceptor.listen(net::socket_base::max_listen_connections, ec)) fail("listen on");
    boundPort = acceptor.local_endpoint().port();
    hostInUrl = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    anyAddress = address.is_unspecified();
    const std::string suffix = ":" + std::to_string(boundPort);
    origins.push_back("http://" + hostInUrl + suffix);
    if (address.is_loopback()) {
      for (const char* alias : {"localhost", "127.0.0.1", "[::1]"})
        origins.push_back("http://" + std::string(alias) + suffix);
    }
  }

  // A page's own origin, or for a server on every address, any address of this port: no name
  // but localhost, so a page under another name (DNS rebinding) is refused too.
  bool originAllowed(beast::string_view origin) const {
    const std::string o(origin);
    if (std::find(origins.begin(), origins.end(), o) != origins.end()) return true;
    if (!anyAddress) return false;
    const std::string suffix = ":" + std::to_string(boundPort);
    if (o.rfind("http://", 0) != 0 || o.size() <= 7 + suffix.size() ||
        o.compare(o.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    const std::string host = o.substr(7, o.size() - 7 - suffix.size());
    return host == "localhost" || ipLiteral(host);
  }

  void drop(const std::string& what) {
    ++droppedCount;
    const auto now = Clock::now();
    if (now - logWindowStart >= kLogWindow) {
      if (suppressed > 0)
        std::fprintf(stderr, "tamrix: live view: %llu more dropped messages not shown\n",
                     static_cast<unsigned long long>(suppressed));
      logWindowStart = now;
      logged = 0;
      suppressed = 0;
    }
    if (logged < kLogLinesPerWindow) {
      ++logged;
      std::fprintf(stderr, "tamrix: live view: dropped %s\n", what.c_str());
    } else {
      ++suppressed;
    }
  }

  void accept();
  void tick();
  int openPages();

  // Declared first, so it goes last: the sessions its pending handlers own go with it.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer ticker{ioc};
  net::steady_timer retry{ioc};
  Clock::time_point nextTick;
  std::string page;
  Connect connect;
  int boundPort = 0;
  std::string hostInUrl;
  bool anyAddress = false;
  std::vector<std::string> origins;
  std::vector<std::weak_ptr<WsSession>> pages;
  std::vector<std::weak_ptr<HttpSession>> requests;
  std::atomic<std::uint64_t> droppedCount{0};
  Clock::time_point logWindowStart{};
  int logged = 0;
  std::uint64_t suppressed = 0;
  std::thread thread;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, ViewServer::Impl& server)
      : ws_(std::move(socket)), server_(server), pause_(ws_.get_executor()),
        refilled_(Clock::now()), window_(refilled_) {}

  void start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(ViewServer::kMaxMessageBytes);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tamrix"); }));
    ws_.async_accept(request, beast::bind_front_handler(&WsSession::accepted, shared_from_this()));
  }

  // Offers the page the next frame, unless it is still receiving the last one or has not yet
  // shown enough of those before.
  void tick() {
    if (!open_) return;
    if (unacknowledged_ > 0 && Clock::now() - acknowledged_ > kAckTimeout) {
      server_.drop("a page that acknowledged no frame for " +
                   std::to_string(std::chrono::seconds(kAckTimeout).count()) +
                   " s; the page is disconnected");
      close();
      return;
    }
    if (writing_ || unacknowledged_ >= ViewServer::kFramesUnacknowledged) return;
    bool frame = false;
    if (!client_->next(out_, frame)) return;
    if (frame && unacknowledged_++ == 0) acknowledged_ = Clock::now();
    writing_ = true;
    ws_.async_write(net::buffer(out_),
                    beast::bind_front_handler(&WsSession::written, shared_from_this()));
  }

 private:
  void close() {
    open_ = false;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);  // pending reads and writes end
  }

  void accepted(beast::error_code ec) {
    if (ec) return;
    client_ = server_.connect();
    open_ = true;
    ws_.text(true);
    tick();
    read();
  }

  void read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::received, shared_from_this()));
  }

  void received(beast::error_code ec, std::size_t) {
    if (ec) {
      open_ = false;
      if (ec == websocket::error::message_too_big)
        server_.drop("a message over " + std::to_string(ViewServer::kMaxMessageBytes) +
                     " bytes; the page is disconnected");
      return;
    }
    // The budget's second starts with the first message after the last one ended, so a message
    // counts in the second it is read in.
    const auto now = Clock::now();
    if (now - window_ >= std::chrono::seconds(1)) {
      window_ = now;
      droppedInWindow_ = 0;
    }
    if (!ws_.got_text()) {
      drop("a binary message");
    } else if (isAck()) {
      // Before the rate limit: a page drawing at its own pace must not starve its keys.
      if (unacknowledged_ > 0) {
        --unacknowledged_;
        acknowledged_ = Clock::now();
      } else
        drop("an acknowledgement with no frame outstanding");
    } else if (!takeToken()) {
      drop("a message over the rate limit");
    } else {
      const std::string error = client_->receive(beast::buffers_to_string(buffer_.data()));
      if (!error.empty()) drop("a message: " + error);
    }
    buffer_.consume(buffer_.size());
    // A page past its budget of dropped messages is not read until the next second: the rest
    // waits in its socket, and the server's work for one page stays bounded however fast it
    // sends (the stepping thread shares the machine with this one).
    if (droppedInWindow_ < ViewServer::kMaxDroppedPerSecond) {
      read();
      return;
    }
    pause_.expires_at(window_ + std::chrono::seconds(1));
    pause_.async_wait([self = shared_from_this()](beast::error_code waited) {
      if (!waited && self->open_) self->read();
    });
  }

  void drop(const std::string& what) {
    ++droppedInWindow_;
    server_.drop(what);
  }

  void written(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (ec) open_ = false;
  }

  bool isAck() const {
    static constexpr beast::string_view kAck = R"({"type":"ack"})";
    const auto data = buffer_.data();
    return data.size() == kAck.size() &&
           std::equal(kAck.begin(), kAck.end(), static_cast<const char*>(data.data()));
  }

  bool takeToken() {
    const auto now = Clock::now();
    tokens_ = std::min<double>(ViewServer::kInputBurst,
                               tokens_ + std::chrono::duration<double>(now - refilled_).count() *
                                             ViewServer::kInputPerSecond);
    refilled_ = now;
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

  websocket::stream<beast::tcp_stream> ws_;
  ViewServer::Impl& server_;
  beast::flat_buffer buffer_;
  net::steady_timer pause_;
  std::unique_ptr<ViewServer::Client> client_;
  std::string out_;
  bool open_ = false;
  bool writing_ = false;
  int unacknowledged_ = 0;
  Clock::time_point acknowledged_;  // the last acknowledgement, or the frame awaiting the first
  double tokens_ = ViewServer::kInputBurst;
  Clock::time_point refilled_;
  Clock::time_point window_;  // of the dropped-message budget
  int droppedInWindow_ = 0;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, ViewServer::Impl& server)
      : stream_(std::move(socket)), server_(server), buffer_(kMaxRequestBytes) {}

  // Waiting for a further request on a kept-alive connection: the first to go when the
  // connections are all taken.
  bool idle() const { return idle_; }
  Clock::time_point since() const { return since_; }
  void close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  void read() {
    idle_ = served_ > 0;
    since_ = Clock::now();
    parser_.emplace();
    parser_->header_limit(kMaxRequestBytes);
    parser_->body_limit(kMaxRequestBytes);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::received, shared_from_this()));
  }

 private:
  using Request = http::request<http::string_body>;

  void received(beast::error_code ec, std::size_t) {
    idle_ = false;
    ++served_;
    if (ec == http::error::header_limit || ec == http::error::body_limit ||
        ec == http::error::buffer_overflow) {
      reply(http::status::payload_too_large, "request too large\n", 11, false);
      return;
    }
    if (ec) return;  // closed, timed out or not HTTP: the connection just goes
    Request request = parser_->release();
    const std::string target(request.target());
    const std::string path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(request)) {
      if (path != "/ws") {
        reply(http::status::not_found, "not found\n", request.version(), false);
      } else if (!server_.originAllowed(request[http::field::origin])) {
        server_.drop("a connection from origin '" + std::string(request[http::field::origin]) +
                     "'");
        reply(http::status::forbidden, "origin not allowed\n", request.version(), false);
      } else if (server_.openPages() >= ViewServer::kMaxPages) {
        reply(http::status::service_unavailable, "too many pages open\n", request.version(),
              false);
      } else {
        stream_.expires_never();
        auto page = std::make_shared<WsSession>(stream_.release_socket(), server_);
        server_.pages.push_back(page);
        page->start(std::move(request));
      }
      return;
    }
    if (path != "/") {
      reply(http::status::not_found, "not found\n", request.version(), request.keep_alive());
    } else if (request.method() != http::verb::get) {
      reply(http::status::method_not_allowed, "only GET\n", request.version(),
            request.keep_alive());
    } else {
      auto res = std::make_shared<http::response<http::string_body>>(http::status::ok,
                                                                    request.version());
      res->set(http::field::server, "tamrix");
      res->set(http::field::content_type, "text/html; charset=utf-8");
      res->set(http::field::cache_control, "no-store");
      res->set("X-Content-Type-Options", "nosniff");
      res->set("Content-Security-Policy",
               "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
               "connect-src 'self' ws:; img-src data:");
      res->keep_alive(request.keep_alive());
      res->body() = server_.page;
      res->prepare_payload();
      send(res);
    }
  }

  void reply(http::status status, const char* text, unsigned version, bool keepAlive) {
    auto res = std::make_shared<http::response<http::string_body>>(status, version);
    res->set(http::field::server, "tamrix");
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::method_not_allowed) res->set(http::field::allow, "GET");
    res->keep_alive(keepAlive);
    res->body() = text;
    res->prepare_payload();
    send(res);
  }

  void send(std::shared_ptr<http::response<http::string_body>> res) {
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                        if (ec || !res->keep_alive()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->read();
                      });
  }

  beast::tcp_stream stream_;
  ViewServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool idle_ = false;
  int served_ = 0;
  Clock::time_point since_;
};

void ViewServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, say: try again a little later rather than spin.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](beast::error_code waited) {
        if (!waited) accept();
      });
      return;
    }
    requests.erase(std::remove_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r.expired(); }),
                   requests.end());
    if (static_cast<int>(requests.size()) >= kMaxRequests) {
      // Room for the newcomer: an idle kept-alive connection goes first, else the request that
      // has been arriving longest (a complete one takes milliseconds).
      std::shared_ptr<HttpSession> evicted;
      for (const auto& weak : requests) {
        auto r = weak.lock();
        if (r && (!evicted || (r->idle() && !evicted->idle()) ||
                  (r->idle() == evicted->idle() && r->since() < evicted->since())))
          evicted = r;
      }
      if (evicted) {
        evicted->close();
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [&](const auto& r) { return r.lock() == evicted; }),
                       requests.end());
      }
    }
    if (static_cast<int>(requests.size()) < kMaxRequests) {
      auto session = std::make_shared<HttpSession>(std::move(socket), *this);
      requests.push_back(session);
      session->read();
    }  // else the socket closes as it goes out of scope
    accept();
  });
}

int ViewServer::Impl::openPages() {
  pages.erase(std::remove_if(pages.begin(), pages.end(), [](const auto& p) { return p.expired(); }),
              pages.end());
  return static_cast<int>(pages.size());
}

void ViewServer::Impl::tick() {
  nextTick += std::chrono::microseconds(1000000 / kFramesPerSecond);
  const auto now = Clock::now();
  if (nextTick < now) nextTick = now;  // after a stall, no burst of frames to catch up
  ticker.expires_at(nextTick);
  ticker.async_wait([this](beast::error_code ec) {
    if (ec) return;
    for (const auto& weak : pages)
      if (auto page = weak.lock()) page->tick();
    tick();
  });
}

ViewServer::ViewServer(const std::string& host, int port, std::string page, Connect connect)
    : impl_(std::make_unique<Impl>(host, port, std::move(page), std::move(connect))) {
  impl_->accept();
  impl_->nextTick = Clock::now();
  impl_->tick();
  Impl& impl = *impl_;
  impl_->thread = std::thread([&impl] {
    for (;;) {
      try {
        impl.ioc.run();
        return;
      } catch (const std::exception& e) {
        // One connection's trouble must not end the view for the others.
        std::fprintf(stderr, "tamrix: live view: %s\n", e.what());
      }
    }
  });
}

ViewServer::~ViewServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

int ViewServer::port() const { return impl_->boundPort; }

std::string ViewServer::url() const {
  return "http://" + impl_->hostInUrl + ":" + std::to_string(impl_->boundPort) + "/";
}

std::uint64_t ViewServer::dropped() const { return impl_->droppedCount.load(); }

}  // namespace detail
}  // namespace tamrix
