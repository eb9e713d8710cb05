/*
 * Turns a socket address into an opening request and carries one WebSocket over plain TCP or TLS.
 * A caller passes the address through add_user_agent, hands the request to new_socket_connection,
 * and awaits connect() before reading or sending. The scheme decides the stream type once, at
 * creation; both types share one class template, and the TLS steps are compiled in for the secure
 * stream alone. Failures come back as values: Asio's errors are redirected into an error_code
 * after every awaited step, so none of these coroutines throws for a network error.
 */
#include "socket_connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <charconv>

#include <fmt/format.h>

#include "../tls/socket_tls.h"
#include "mendly/app/core/program_version.h"
#include "mendly/app/core/server_url.h"
#include "mendly/base/text.h"

namespace mendly::app::core {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

// Wrapped in redirect_error at each call below, so that a failed operation fills an error_code
// instead of throwing out of the coroutine.
constexpr auto kAwait = asio::use_awaitable;

// For addresses turned down before any network work: there is neither an error code nor an HTTP
// status to report, so both stay empty and the text alone explains.
ConnectFailure request_failure(std::string text) {
  return ConnectFailure{
      .kind = ConnectFailure::Kind::other, .code = {}, .status = 0, .text = std::move(text)};
}

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Stream is PlainStream or TlsStream. The layers are reached through ws_: get_lowest_layer gives
// the TCP stream for both, next_layer() the TLS stream where there is one.
template <typename Stream>
class BeastConnection final : public SocketConnection {
 public:
  BeastConnection(asio::any_io_executor executor, SocketRequest request,
                  std::shared_ptr<asio::ssl::context> tls)
      : request_(std::move(request)), tls_(std::move(tls)), resolver_(executor), ws_(make_stream(executor)) {}

  // The steps build on one another: look up the host, open TCP, shake hands for TLS, then for
  // WebSocket. The first failure ends the coroutine with its reason, and nothing is retried here.
  asio::awaitable<std::expected<void, ConnectFailure>> connect() override {
    error_code error;
    const auto endpoints =
        co_await resolver_.async_resolve(request_.host, request_.port, asio::redirect_error(kAwait, error));
    if (error) co_return std::unexpected(connect_failure_of(error, error.message()));
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    // Takes the whole list of resolved endpoints and tries them in turn until one accepts, so a
    // host with several addresses fails only when none of them answers.
    co_await tcp_layer.async_connect(endpoints, asio::redirect_error(kAwait, error));
    if (error) co_return std::unexpected(connect_failure_of(error, error.message()));
    // Frames are small and answered at once; Nagle's delay would hold each one back.
    tcp_layer.socket().set_option(tcp::no_delay(true), error);

    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // The name has to be set on the SSL object before the handshake, because the certificate is
      // checked during it. Without a name to check against, the connection is given up rather than
      // opened unchecked.
      SSL* ssl = ws_.next_layer().native_handle();
      if (!expect_server_name(ssl, request_.host)) {
        co_return std::unexpected(ConnectFailure{.kind = ConnectFailure::Kind::tls,
                                                 .code = {},
                                                 .status = 0,
                                                 .text = "the server's name cannot be checked"});
      }
      co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                asio::redirect_error(kAwait, error));
      if (error) {
        ConnectFailure failure = connect_failure_of(error, error.message());
        // The handshake's own error says little about a rejected certificate, so the verifier's
        // reason, when there is one, is added in brackets.
        if (const auto verifier = verifier_text(ssl))
          failure.text = fmt::format("{} ({})", failure.text, *verifier);
        co_return std::unexpected(std::move(failure));
      }
    }

    // No time-outs and no keep-alive pings of Beast's: the loop keeps its own limits.
    ws_.set_option(websocket::stream_base::timeout{.handshake_timeout = websocket::stream_base::none(),
                                                   .idle_timeout = websocket::stream_base::none(),
                                                   .keep_alive_pings = false});
    // The decorator runs later, while the handshake request is being built, so it holds its own
    // copy of the agent text.
    ws_.set_option(
        websocket::stream_base::decorator([agent = request_.user_agent](websocket::request_type& request) {
          request.set(beast::http::field::user_agent, agent);
        }));
    // Looks at control_ when a frame arrives, not now: on_control may be called before or after
    // connect(), and with nothing set the frame passes unreported.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) {
      if (control_) control_();
    });
    websocket::response_type answer;
    co_await ws_.async_handshake(answer, request_.host_header, request_.target,
                                 asio::redirect_error(kAwait, error));
    // The server answered with HTTP but did not switch protocols. Its status, 401 for example, is
    // passed on, so the caller can tell a refusal from a broken line.
    if (error == websocket::error::upgrade_declined) {
      co_return std::unexpected(ConnectFailure{.kind = ConnectFailure::Kind::http_status,
                                               .code = error,
                                               .status = answer.result_int(),
                                               .text = error.message()});
    }
    if (error) co_return std::unexpected(connect_failure_of(error, error.message()));
    // Marks outgoing messages as text; send_text relies on it and sets no type itself.
    ws_.text(true);
    co_return std::expected<void, ConnectFailure>{};
  }

  // The text is not copied: the caller keeps its characters alive until the awaitable has
  // finished. An empty optional means success.
  asio::awaitable<std::optional<std::string>> send_text(std::string_view text) override {
    error_code error;
    co_await ws_.async_write(asio::buffer(text.data(), text.size()), asio::redirect_error(kAwait, error));
    if (error) co_return error.message();
    co_return std::nullopt;
  }

  asio::awaitable<SocketFrame> read() override {
    // A fresh buffer for each call, so one message never runs into the next.
    beast::flat_buffer buffer;
    error_code error;
    co_await ws_.async_read(buffer, asio::redirect_error(kAwait, error));
    // Three ways for the other side to end count as closed, not failed: a WebSocket close, the end
    // of the TCP stream, and a TLS stream cut off without its closing message.
    if (error == websocket::error::closed || error == asio::error::eof ||
        error == asio::ssl::error::stream_truncated) {
      co_return SocketFrame{.kind = SocketFrame::Kind::closed, .text = {}, .error = error};
    }
    if (error)
      co_return SocketFrame{.kind = SocketFrame::Kind::failed, .text = error.message(), .error = error};
    // The content of a binary message is dropped; the caller learns just that one came.
    if (!ws_.got_text()) co_return SocketFrame{.kind = SocketFrame::Kind::binary, .text = {}, .error = {}};
    co_return SocketFrame{
        .kind = SocketFrame::Kind::text, .text = beast::buffers_to_string(buffer.data()), .error = {}};
  }

  asio::awaitable<void> close() override {
    error_code ignored;
    const websocket::close_reason no_reason;  // a close frame without status code or reason
    co_await ws_.async_close(no_reason, asio::redirect_error(kAwait, ignored));
  }

  // Cancelling the resolver ends a lookup, when no socket is open yet; closing the socket ends
  // whatever runs after it. Both are needed to stop connect() at any stage.
  void abort() noexcept override {
    resolver_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void on_control(std::function<void()> told) override { control_ = std::move(told); }

 private:
  // Called from the constructor's initialiser list, so it may use tls_ but no member declared
  // after it.
  Stream make_stream(const asio::any_io_executor& executor) {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      return Stream(executor, *tls_);
    } else {
      return Stream(executor);
    }
  }

  SocketRequest request_;
  std::shared_ptr<asio::ssl::context> tls_;  // before ws_: the stream uses it
  tcp::resolver resolver_;
  Stream ws_;
  std::function<void()> control_;
};

}  // namespace

std::expected<SocketRequest, ConnectFailure> add_user_agent(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(request_failure("the socket address is not a valid URL"));
  const std::string scheme = base::text::ascii_lowercase(parsed->scheme());
  if (scheme != "ws" && scheme != "wss") {
    return std::unexpected(request_failure("the socket address must start with ws:// or wss://"));
  }
  if (parsed->has_userinfo())
    return std::unexpected(request_failure("the socket address must not carry a user name"));
  SocketRequest request;
  request.tls = scheme == "wss";
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv6:
      // The parsed address is written out without brackets, the form the resolver takes;
      // host_header keeps them.
      request.host = parsed->host_ipv6_address().to_string();
      break;
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::name:
      request.host = base::text::ascii_lowercase(parsed->host());
      break;
    // A host of another kind leaves the name empty, and the check below rejects it.
    default:
      break;
  }
  if (request.host.empty()) return std::unexpected(request_failure("the socket address has no host"));
  if (parsed->has_port()) {
    unsigned port = 0;
    const auto text = parsed->port();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size() || port == 0 || port > 65535) {
      return std::unexpected(request_failure("the socket address has no valid port"));
    }
    request.port = std::string(text);
  } else {
    request.port = request.tls ? "443" : "80";
  }
  request.host_header = std::string(parsed->encoded_host_and_port());
  request.target = std::string(parsed->encoded_target());
  if (request.target.empty() || request.target.front() != '/') request.target.insert(0, "/");
  request.user_agent = fmt::format("mendly-desktop/{}", kProgramVersion);
  // The loopback check gets an IPv6 host in brackets, so ::1 is passed as [::1].
  const std::string checked_host =
      parsed->host_type() == boost::urls::host_type::ipv6 ? "[" + request.host + "]" : request.host;
  request.loopback = is_loopback_host(checked_host);
  return request;
}

// For wss the context must not be null, since the stream is built from it; the connection shares
// its ownership for as long as it lives.
std::shared_ptr<SocketConnection> new_socket_connection(asio::any_io_executor executor, SocketRequest request,
                                                        std::shared_ptr<asio::ssl::context> tls) {
  if (request.tls)
    return std::make_shared<BeastConnection<TlsStream>>(std::move(executor), std::move(request),
                                                        std::move(tls));
  return std::make_shared<BeastConnection<PlainStream>>(std::move(executor), std::move(request), nullptr);
}

}  // namespace mendly::app::core
