#pragma once
// A small Beast WebSocket client of the tests' own, on its own io_context: one read is always
// outstanding and messages queue up, so a test waits for the next one with a time limit.
#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace mendly::devservice::testing {

struct WsConnect {
  std::uint16_t port = 0;
  std::string target = "/ws";
  std::string user_agent = "mendly-desktop/0.4.4";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{3000};
};

// One WebSocket frame as a client writes it (masked, with a zero key): opcode 1 text, 0 a
// continuation, 9 a ping. For frames Beast would not send, such as invalid UTF-8 split anywhere.
inline std::string client_frame(int opcode, bool fin, std::string_view payload) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
  const std::size_t size = payload.size();
  if (size < 126) {
    frame += static_cast<char>(0x80 | size);
  } else if (size < 65536) {
    frame += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  }
  frame.append(4, '\0');  // the masking key: zero leaves the payload as it is
  frame += payload;
  return frame;
}

class WsClient {
 public:
  // The error: "status <n>" when the upgrade was answered with an HTTP status, else the reason.
  static std::expected<std::unique_ptr<WsClient>, std::string> connect(const WsConnect& how) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    auto client = std::unique_ptr<WsClient>(new WsClient());
    beast::error_code error;
    beast::get_lowest_layer(client->ws_).socket().connect(
        {boost::asio::ip::address_v4::loopback(), how.port}, error);
    if (error) return std::unexpected(error.message());
    client->ws_.set_option(websocket::stream_base::decorator([how](websocket::request_type& request) {
      if (!how.user_agent.empty()) request.set(beast::http::field::user_agent, how.user_agent);
      else request.erase(beast::http::field::user_agent);
      for (const auto& [name, value] : how.headers) request.set(name, value);
    }));
    client->ws_.read_message_max(64ULL << 20);
    client->ws_.control_callback([raw = client.get()](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++raw->pings_;
    });
    websocket::response_type response;
    bool done = false;
    client->ws_.async_handshake(response, "127.0.0.1", how.target, [&](beast::error_code e) {
      error = e;
      done = true;
    });
    client->io_.run_for(how.timeout);
    if (!done) return std::unexpected("timed out");
    if (error) {
      if (response.result_int() != 0 && response.result_int() != 101) {
        return std::unexpected("status " + std::to_string(response.result_int()));
      }
      return std::unexpected(error.message());
    }
    client->io_.restart();
    client->arm_read();
    return client;
  }

  void send(const std::string& text) {
    bool done = false;
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(text), [&](boost::beast::error_code, std::size_t) { done = true; });
    while (!done && !closed_) run_once(std::chrono::steady_clock::now() + std::chrono::seconds{3});
  }

  // Bytes straight onto the TCP stream, past Beast's own checks; see client_frame.
  void send_raw(const std::string& bytes) {
    boost::beast::error_code ignored;
    boost::asio::write(boost::beast::get_lowest_layer(ws_).socket(), boost::asio::buffer(bytes), ignored);
  }

  // The next text message, or nothing when none comes in time or the connection ended.
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::milliseconds{3000}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (inbox_.empty() && !closed_ && std::chrono::steady_clock::now() < deadline) run_once(deadline);
    if (inbox_.empty()) return std::nullopt;
    std::string text = std::move(inbox_.front());
    inbox_.pop_front();
    return text;
  }

  // Waits for the end of the connection; true when it ended in time.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::milliseconds{3000}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) run_once(deadline);
    return closed_;
  }
  // Lets the client take in what arrives for a while (pings, messages).
  void pump(std::chrono::milliseconds period) {
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) run_once(deadline);
  }

  [[nodiscard]] bool closed() const { return closed_; }
  // Whether the service ended with a close frame (not a dropped stream).
  [[nodiscard]] bool closed_cleanly() const { return close_error_ == boost::beast::websocket::error::closed; }
  [[nodiscard]] int pings() const { return pings_; }
  // The code of the service's close frame; 0 without one.
  [[nodiscard]] int close_code() const { return static_cast<int>(ws_.reason().code); }

  void drop() {
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
    pump(std::chrono::milliseconds{50});
  }

 private:
  WsClient() = default;

  void run_once(std::chrono::steady_clock::time_point deadline) {
    if (io_.stopped()) io_.restart();
    io_.run_one_until(deadline);
  }

  void arm_read() {
    ws_.async_read(buffer_, [this](boost::beast::error_code error, std::size_t) {
      if (error) {
        closed_ = true;
        close_error_ = error;
        return;
      }
      inbox_.push_back(boost::beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      arm_read();
    });
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{io_};
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
  boost::beast::error_code close_error_;
  int pings_ = 0;
};

}  // namespace mendly::devservice::testing
