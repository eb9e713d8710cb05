#pragma once
// A small Beast WebSocket client of the tests' own, on its own io_context, plain or over TLS: one
// read is always outstanding and messages queue up, so a test waits for the next one with a time
// limit.
#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace mendly::devservice::testing {

struct WsConnect {
  std::uint16_t port = 0;
  std::string target = "/ws";
  std::string user_agent = "mendly-desktop/0.4.4";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{3000};
  // TLS trusting only this CA (PEM), with the certificate checked for `host`.
  std::optional<std::string> ca_pem;
  std::string host = "127.0.0.1";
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
  virtual ~WsClient() = default;

  // The error: "status <n>" when the upgrade was answered with an HTTP status, "tls: <reason>"
  // when the TLS handshake failed, "timed out", else the reason.
  static std::expected<std::unique_ptr<WsClient>, std::string> connect(const WsConnect& how);

  void send(const std::string& text) {
    bool done = false;
    write_text(text, done);
    while (!done && !closed_) run_once(std::chrono::steady_clock::now() + std::chrono::seconds{3});
  }

  // Bytes straight onto the connection, past Beast's own checks; see client_frame.
  virtual void send_raw(const std::string& bytes) = 0;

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
  [[nodiscard]] virtual int close_code() const = 0;

  void drop() {
    close_socket();
    pump(std::chrono::milliseconds{50});
  }

 protected:
  WsClient() = default;

  virtual void write_text(const std::string& text, bool& done) = 0;
  virtual void close_socket() = 0;

  void run_once(std::chrono::steady_clock::time_point deadline) {
    if (io_.stopped()) io_.restart();
    io_.run_one_until(deadline);
  }

  void received(boost::beast::error_code error, std::string text) {
    if (error) {
      closed_ = true;
      close_error_ = error;
      return;
    }
    inbox_.push_back(std::move(text));
  }

  boost::asio::io_context io_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
  boost::beast::error_code close_error_;
  int pings_ = 0;
};

namespace detail {

template <typename Ws>
class SocketWsClient : public WsClient {
 public:
  template <typename... Args>
  explicit SocketWsClient(Args&&... args) : ws_(io_, std::forward<Args>(args)...) {}

  // The TCP connection, the TLS handshake when there is one, then the upgrade.
  std::optional<std::string> open(const WsConnect& how) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    beast::error_code error;
    beast::get_lowest_layer(ws_).socket().connect({boost::asio::ip::address_v4::loopback(), how.port}, error);
    if (error) return error.message();
    if constexpr (!std::is_same_v<typename Ws::next_layer_type, beast::tcp_stream>) {
      bool shaken = false;
      ws_.next_layer().set_verify_mode(boost::asio::ssl::verify_peer);
      ws_.next_layer().set_verify_callback(boost::asio::ssl::host_name_verification(how.host));
      ws_.next_layer().async_handshake(boost::asio::ssl::stream_base::client, [&](beast::error_code e) {
        error = e;
        shaken = true;
      });
      io_.run_for(how.timeout);
      if (!shaken) return "timed out";
      if (error) return "tls: " + error.message();
      io_.restart();
    }
    ws_.set_option(websocket::stream_base::decorator([how](websocket::request_type& request) {
      if (!how.user_agent.empty())
        request.set(beast::http::field::user_agent, how.user_agent);
      else
        request.erase(beast::http::field::user_agent);
      for (const auto& [name, value] : how.headers) request.set(name, value);
    }));
    ws_.read_message_max(64ULL << 20);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings_;
    });
    websocket::response_type response;
    bool done = false;
    ws_.async_handshake(response, how.host, how.target, [&](beast::error_code e) {
      error = e;
      done = true;
    });
    io_.run_for(how.timeout);
    if (!done) return "timed out";
    if (error) {
      if (response.result_int() != 0 && response.result_int() != 101) {
        return "status " + std::to_string(response.result_int());
      }
      return error.message();
    }
    io_.restart();
    arm_read();
    return std::nullopt;
  }

  void send_raw(const std::string& bytes) override {
    boost::beast::error_code ignored;
    boost::asio::write(ws_.next_layer(), boost::asio::buffer(bytes), ignored);
  }

  [[nodiscard]] int close_code() const override { return static_cast<int>(ws_.reason().code); }

 private:
  void write_text(const std::string& text, bool& done) override {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(text),
                    [&done](boost::beast::error_code, std::size_t) { done = true; });
  }

  void close_socket() override {
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void arm_read() {
    ws_.async_read(buffer_, [this](boost::beast::error_code error, std::size_t) {
      std::string text = error ? std::string{} : boost::beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      received(error, std::move(text));
      if (!error) arm_read();
    });
  }

  Ws ws_;
};

using PlainClient = SocketWsClient<boost::beast::websocket::stream<boost::beast::tcp_stream>>;

// The TLS context comes first, as the stream refers to it for its whole life.
struct TlsContextHolder {
  boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
};

class TlsClient final
    : private TlsContextHolder,
      public SocketWsClient<
          boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>> {
 public:
  TlsClient() : SocketWsClient(TlsContextHolder::context) {}
  boost::asio::ssl::context& tls_context() { return TlsContextHolder::context; }
};

}  // namespace detail

inline std::expected<std::unique_ptr<WsClient>, std::string> WsClient::connect(const WsConnect& how) {
  if (how.ca_pem) {
    auto client = std::make_unique<detail::TlsClient>();
    boost::system::error_code error;
    client->tls_context().add_certificate_authority(boost::asio::buffer(*how.ca_pem), error);
    if (error) return std::unexpected("tls: " + error.message());
    if (auto failure = client->open(how)) return std::unexpected(*failure);
    return client;
  }
  auto client = std::make_unique<detail::PlainClient>();
  if (auto failure = client->open(how)) return std::unexpected(*failure);
  return client;
}

}  // namespace mendly::devservice::testing
