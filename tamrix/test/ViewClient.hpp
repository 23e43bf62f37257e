// A page of the live view without a browser: a WebSocket client (Boost.Beast) on a thread of
// its own that keeps every message it receives and, as the page does, acknowledges each state
// (unless told not to); and raw-socket helpers for what no browser sends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tamrix_test {

namespace view_net = boost::asio;
namespace view_beast = boost::beast;

struct ViewAddress {
  std::string host;
  std::string port;
  std::string origin() const { return "http://" + host + ":" + port; }
};

// Host and port of a URL http://host:port/.
inline ViewAddress viewAddress(const std::string& url) {
  std::smatch m;
  std::regex_match(url, m, std::regex("http://([^/]+):([0-9]+)/"));
  return {m[1], m[2]};
}

class ViewClient {
 public:
  ViewClient(const ViewAddress& at, const std::string& origin, bool acknowledge = true)
      : ws_(ioc_), acknowledge_(acknowledge) {
    view_net::ip::tcp::resolver resolver(ioc_);
    view_net::connect(ws_.next_layer(), resolver.resolve(at.host, at.port));
    ws_.set_option(view_beast::websocket::stream_base::decorator(
        [origin](view_beast::websocket::request_type& req) {
          req.set(view_beast::http::field::origin, origin);
        }));
    ws_.read_message_max(64 << 20);
    ws_.handshake(at.host + ":" + at.port, "/ws");  // throws when refused
    read();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~ViewClient() {
    ioc_.stop();
    thread_.join();
  }

  void send(const std::string& text, bool binary = false) {
    view_net::post(ioc_, [this, text, binary] {
      outbox_.push_back({text, binary});
      if (outbox_.size() == 1) writeNext();
    });
  }

  // Stops or resumes acknowledging states; resuming acknowledges those received meanwhile.
  void acknowledge(bool on) {
    view_net::post(ioc_, [this, on] {
      acknowledge_ = on;
      flushAcks();
    });
  }

  // Waits (at most `timeout`) until `done` holds for the messages received so far.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  void read() {
    ws_.async_read(buffer_, [this](view_beast::error_code ec, std::size_t) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ec) {
        closed_ = true;
        changed_.notify_all();
        return;
      }
      messages_.push_back(view_beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      if (messages_.back().rfind(R"({"type":"state")", 0) == 0) {
        ++unacknowledged_;
        flushAcks();
      }
      changed_.notify_all();
      read();
    });
  }
  // On the client's thread.
  void flushAcks() {
    for (; acknowledge_ && unacknowledged_ > 0; --unacknowledged_) {
      outbox_.push_back({R"({"type":"ack"})", false});
      if (outbox_.size() == 1) writeNext();
    }
  }
  void writeNext() {
    ws_.binary(outbox_.front().second);
    ws_.async_write(view_net::buffer(outbox_.front().first),
                    [this](view_beast::error_code ec, std::size_t) {
                      outbox_.pop_front();
                      if (!ec && !outbox_.empty()) writeNext();
                    });
  }

  view_net::io_context ioc_;
  view_beast::websocket::stream<view_net::ip::tcp::socket> ws_;
  view_beast::flat_buffer buffer_;
  std::deque<std::pair<std::string, bool>> outbox_;
  bool acknowledge_;
  int unacknowledged_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  bool closed_ = false;
  std::thread thread_;
};

// A plain TCP connection to the server, for requests and bytes of our own choosing.
class RawConnection {
 public:
  explicit RawConnection(const ViewAddress& at, int receiveBuffer = 0) : socket_(ioc_) {
    view_net::ip::tcp::resolver resolver(ioc_);
    auto endpoints = resolver.resolve(at.host, at.port);
    socket_.open(endpoints.begin()->endpoint().protocol());
    if (receiveBuffer > 0)
      socket_.set_option(view_net::socket_base::receive_buffer_size(receiveBuffer));
    socket_.connect(*endpoints.begin());
  }
  void write(const std::string& bytes) {
    view_beast::error_code ec;  // the server may have closed already: no matter
    view_net::write(socket_, view_net::buffer(bytes), ec);
  }
  // Everything until the server closes or `timeout` passes.
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    socket_.non_blocking(true);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      view_beast::error_code ec;
      const std::size_t n = socket_.read_some(view_net::buffer(buffer), ec);
      if (ec == view_net::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (ec) break;
      got.append(buffer, n);
    }
    return got;
  }
  // Reads up to the end of the response head.
  std::string readHead(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    socket_.non_blocking(true);
    char c;
    while (got.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      view_beast::error_code ec;
      const std::size_t n = socket_.read_some(view_net::buffer(&c, 1), ec);
      if (ec == view_net::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (ec) break;
      if (n == 1) got += c;
    }
    return got;
  }

 private:
  view_net::io_context ioc_;
  view_net::ip::tcp::socket socket_;
};

// The request that opens a WebSocket at /ws.
inline std::string upgradeRequest(const ViewAddress& at, const std::string& origin) {
  std::string request = "GET /ws HTTP/1.1\r\nHost: " + at.host + ":" + at.port +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  return request + "\r\n";
}

}  // namespace tamrix_test
