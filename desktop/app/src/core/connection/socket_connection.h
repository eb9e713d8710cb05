#pragma once
// The service's socket: the opening request made from the socket address (add_user_agent), and
// one WebSocket connection over TCP (ws) or TLS (wss) with Boost.Beast. Private to the
// connection: everything here runs on the runtime's task thread.
//
// What the connection loop relies on:
// - connect() resolves, opens TCP, adds TLS for wss (the attempt's settings, the name checked),
//   and performs the opening handshake with User-Agent "mendly-desktop/<version>". It has no
//   time limit of its own: the loop bounds it and calls abort().
// - One read and one send or close may be in progress at once. Beast answers pings with pongs
//   itself inside read(); every control frame (ping, pong, close) is told to on_control. Its own
//   idle time-out and keep-alive pings are off.
// - abort() closes the socket at once: every operation in progress ends with an error.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection_rules.h"

namespace mendly::app::core {

// The opening request of the socket: where it goes, and the one header of ours. The other
// headers of the handshake (Host, Connection, Upgrade, Sec-WebSocket-Version 13 and a fresh
// random Sec-WebSocket-Key) are written by the WebSocket layer.
struct SocketRequest {
  bool tls = false;         // wss
  std::string host;         // to resolve and check the certificate against; IPv6 without brackets
  std::string port;         // as written, else 443 (wss) or 80 (ws)
  std::string host_header;  // host and port as the address writes them
  std::string target;       // path and query, "/" at least
  std::string user_agent;   // "mendly-desktop/<version>"
  bool loopback = false;    // the host is this PC's own
};

// A socket address that is no ws:// or wss:// URL with a host is a failure of kind other (the
// loop reports it as rejected), with a text that does not quote the address.
[[nodiscard]] std::expected<SocketRequest, ConnectFailure> add_user_agent(std::string_view url);

struct SocketFrame {
  enum class Kind { text, binary, closed, failed };
  Kind kind = Kind::failed;
  std::string text;                 // text: the message; failed: the error's text
  boost::system::error_code error;  // failed, closed
};

class SocketConnection {
 public:
  virtual ~SocketConnection() = default;

  [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, ConnectFailure>> connect() = 0;
  // Written and flushed as one text frame; the error's text on failure.
  [[nodiscard]] virtual boost::asio::awaitable<std::optional<std::string>> send_text(
      std::string_view text) = 0;
  [[nodiscard]] virtual boost::asio::awaitable<SocketFrame> read() = 0;
  // A close frame without status code or reason; failures are ignored.
  virtual boost::asio::awaitable<void> close() = 0;
  virtual void abort() noexcept = 0;
  virtual void on_control(std::function<void()> told) = 0;
};

// A connection not yet connected; `tls` is the attempt's context for wss, unused for ws.
[[nodiscard]] std::shared_ptr<SocketConnection> new_socket_connection(
    boost::asio::any_io_executor executor, SocketRequest request,
    std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace mendly::app::core
