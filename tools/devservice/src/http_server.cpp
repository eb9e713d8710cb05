#include "http_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "mendly/base/log.h"
#include "ws_connection.h"

#include <boost/beast/websocket.hpp>

namespace mendly::devservice {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kHttpServerLog = "mendly_devservice::http";
constexpr auto kIdleLimit = std::chrono::seconds{30};
constexpr std::uint64_t kBodyLimit = 1U << 20;
// The speed test's uploads are up to 25,000,000 bytes each.
constexpr std::uint64_t kUploadBodyLimit = 32U << 20;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

// When accept fails (out of descriptors, most often) the pending connection stays queued and the
// next accept fails at once: pause before trying again and warn only now and then, or the loop
// spins a core and floods the log.
constexpr auto kAfterFailedAccept = std::chrono::milliseconds{100};
constexpr auto kAcceptWarningEvery = std::chrono::seconds{10};

constexpr auto kHttpServerTuple = asio::as_tuple(asio::use_awaitable);

HttpRequest plain_request(const http::request<http::string_body>& request) {
  HttpRequest plain;
  plain.method = std::string{request.method_string()};
  plain.target = std::string{request.target()};
  for (const auto& field : request)
    plain.headers.emplace_back(std::string{field.name_string()}, std::string{field.value()});
  plain.body = request.body();
  return plain;
}

// A start_problem may carry four 8,000,000-character screenshots; Beast's default is 16 MB.
constexpr std::uint64_t kMessageLimit = 64ULL << 20;

struct Shared {
  HttpServer::Handler handler;
  std::shared_ptr<WsHub> hub;
  // The TLS listener's context; ssl streams refer to it, so it lives as long as any connection.
  std::shared_ptr<ssl::context> tls;
};

// The handler's edge: an exception from it (nlohmann throws on a wrong type) becomes a 500
// answer instead of ending the io thread's coroutine without a reply.
Reply answer(const Shared& shared, const http::request<http::string_body>& request) noexcept {
  try {
    return shared.handler(plain_request(request));
  } catch (const std::exception& error) {
    base::log::error(kHttpServerLog, "{} {} failed: {}", request.method_string(),
                     request.target().substr(0, request.target().find('?')), error.what());
  } catch (...) {
    base::log::error(kHttpServerLog, "{} failed", request.method_string());
  }
  return Reply{
      .response =
          HttpResponse{.status = 500,
                       .content_type = "application/json",
                       .body = R"({"error":"server_error","message":"devservice failed on this request."})",
                       .headers = {}},
      .delay = {}};
}

// A streamed body: the head of `response` (its own body is empty), then zero bytes in pieces,
// paced to the rate when one is set. True when the connection may carry the next request; a cut
// body closes it at once, as a failing server would, so the client sees the body end short.
template <typename Stream>
asio::awaitable<bool> write_streamed(Stream& stream, http::response<http::string_body>& response,
                                     const StreamedBody& shape) {
  static constexpr std::array<char, 65'536> kZeros{};
  auto& lowest = beast::get_lowest_layer(stream);
  http::response<http::empty_body> head{response.result(), response.version()};
  for (const auto& field : response) {
    if (field.name() != http::field::content_length) head.insert(field.name_string(), field.value());
  }
  head.content_length(shape.bytes);
  head.keep_alive(response.keep_alive() && !shape.cut_after);
  http::response_serializer<http::empty_body> serializer(head);
  auto [head_error, head_written] = co_await http::async_write_header(stream, serializer, kHttpServerTuple);
  (void)head_written;
  if (head_error) co_return false;
  const std::uint64_t to_send = shape.cut_after ? std::min(*shape.cut_after, shape.bytes) : shape.bytes;
  // A paced body goes in pieces of about a twentieth of a second, so its rate holds over short
  // windows too.
  const std::uint64_t piece = shape.rate ? std::clamp<std::uint64_t>(*shape.rate / 20, 1, kZeros.size()) : kZeros.size();
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  asio::steady_timer pace(co_await asio::this_coro::executor);
  while (sent < to_send) {
    lowest.expires_after(kIdleLimit);
    const std::size_t n = static_cast<std::size_t>(std::min(piece, to_send - sent));
    auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(kZeros.data(), n), kHttpServerTuple);
    (void)written;
    if (write_error) co_return false;
    sent += n;
    if (shape.rate) {
      pace.expires_at(started + std::chrono::nanoseconds{static_cast<std::int64_t>(
                                    static_cast<double>(sent) * 1e9 / static_cast<double>(*shape.rate))});
      auto [wait_error] = co_await pace.async_wait(kHttpServerTuple);
      if (wait_error) co_return false;
    }
  }
  if (shape.cut_after) {
    beast::error_code ignored;
    lowest.socket().close(ignored);
    co_return false;
  }
  co_return head.keep_alive();
}

// A TLS client gets this long for its handshake, as a plain one for its request.
constexpr auto kHandshakeLimit = kIdleLimit;

// One connection, plain (beast::tcp_stream) or TLS (beast::ssl_stream over it), already
// handshaken: requests until it closes, is idle too long or is upgraded.
template <typename Stream>
asio::awaitable<void> serve_requests(Stream stream, std::shared_ptr<const Shared> shared) {
  auto& lowest = beast::get_lowest_layer(stream);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // A declared length is held against the limit as the head ends: the upload endpoint's is
    // allowed then, and every other endpoint's is checked here.
    parser.body_limit(kUploadBodyLimit);
    parser.header_limit(kHeaderLimit);
    lowest.expires_after(kIdleLimit);
    auto [header_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kHttpServerTuple);
    (void)header_bytes;
    if (header_error) break;  // closed, idle too long, or not HTTP: nothing to answer
    const auto asked = parser.get().target();
    if (parser.get().method() != http::verb::post || asked.substr(0, asked.find('?')) != "/__up") {
      if (parser.content_length() && *parser.content_length() > kBodyLimit) break;
      parser.body_limit(kBodyLimit);
    }
    auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, kHttpServerTuple);
    (void)read_bytes;
    if (read_error) break;
    const auto& request = parser.get();

    Reply reply = answer(*shared, request);
    // The path only: queries and bodies can carry codes and tokens.
    const std::string_view target = request.target();
    base::log::debug(kHttpServerLog, "{} {} -> {}", request.method_string(),
                     target.substr(0, target.find('?')), reply.response.status);
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
      auto [wait_error] = co_await timer.async_wait(kHttpServerTuple);
      if (wait_error) break;
    }
    if (reply.upgrade && shared->hub) {
      // Once upgraded the session has no idle limit: silence is for the program to judge.
      lowest.expires_never();
      websocket::stream<Stream> socket_over(std::move(stream));
      socket_over.read_message_max(kMessageLimit);
      socket_over.set_option(websocket::stream_base::timeout{.handshake_timeout = std::chrono::seconds{10},
                                                             .idle_timeout = websocket::stream_base::none(),
                                                             .keep_alive_pings = false});
      socket_over.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::server, "mendly-devservice");
      }));
      auto [accept_error] = co_await socket_over.async_accept(request, kHttpServerTuple);
      if (accept_error) co_return;
      co_await serve_websocket(shared->hub, std::move(socket_over));
      co_return;
    }

    http::response<http::string_body> response{static_cast<http::status>(reply.response.status),
                                               request.version()};
    response.set(http::field::server, "mendly-devservice");
    if (!reply.response.content_type.empty())
      response.set(http::field::content_type, reply.response.content_type);
    for (const auto& [name, value] : reply.response.headers) response.insert(name, value);
    response.keep_alive(request.keep_alive());
    // 1xx, 204 and 304 carry neither a body nor a Content-Length (RFC 9110); a forced 204 with
    // a body loses it, as it would on the wire anyway.
    const auto status = reply.response.status;
    if (status >= 200 && status != 204 && status != 304) {
      response.body() = std::move(reply.response.body);
      response.prepare_payload();
    }

    lowest.expires_after(kIdleLimit);
    if (reply.response.streamed) {
      const bool kept = co_await write_streamed(stream, response, *reply.response.streamed);
      if (!kept) co_return;
      continue;
    }
    if (reply.response.declared_length || reply.response.stall_after_head.count() > 0) {
      // A faulty answer on purpose: the headers, a wait, the body, and the connection closed, as
      // a peer would after sending a length it does not keep.
      if (reply.response.declared_length) response.content_length(*reply.response.declared_length);
      response.keep_alive(false);
      http::response_serializer<http::string_body> serializer(response);
      auto [head_error, head_written] =
          co_await http::async_write_header(stream, serializer, kHttpServerTuple);
      (void)head_written;
      if (head_error) break;
      if (reply.response.stall_after_head.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, reply.response.stall_after_head);
        auto [wait_error] = co_await timer.async_wait(kHttpServerTuple);
        if (wait_error) break;
      }
      (void)co_await asio::async_write(stream, asio::buffer(response.body()), kHttpServerTuple);
      break;
    }
    auto [write_error, written] = co_await http::async_write(stream, response, kHttpServerTuple);
    (void)written;
    if (write_error || !response.keep_alive()) break;
  }
  beast::error_code ignored;
  lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve_plain(tcp::socket socket, std::shared_ptr<const Shared> shared) {
  co_await serve_requests(beast::tcp_stream(std::move(socket)), std::move(shared));
}

asio::awaitable<void> serve_tls(tcp::socket socket, std::shared_ptr<const Shared> shared) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *shared->tls);
  beast::get_lowest_layer(stream).expires_after(kHandshakeLimit);
  // A client that refuses the certificate ends here, as does one that speaks plain HTTP.
  auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::server, kHttpServerTuple);
  if (handshake_error) co_return;
  co_await serve_requests(std::move(stream), std::move(shared));
}

using Serve = asio::awaitable<void> (*)(tcp::socket, std::shared_ptr<const Shared>);

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<const Shared> shared,
                                  Serve serve) {
  std::optional<std::chrono::steady_clock::time_point> last_warning;
  std::uint64_t unreported = 0;
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kHttpServerTuple);
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      ++unreported;
      const auto now = std::chrono::steady_clock::now();
      if (!last_warning || now - *last_warning >= kAcceptWarningEvery) {
        base::log::warn(kHttpServerLog, "accept failed {} time(s) since the last warning: {}", unreported,
                        error.message());
        last_warning = now;
        unreported = 0;
      }
      asio::steady_timer pause(acceptor.get_executor(), kAfterFailedAccept);
      auto [pause_error] = co_await pause.async_wait(kHttpServerTuple);
      if (pause_error) co_return;
      continue;
    }
    beast::error_code no_delay_error;
    socket.set_option(tcp::no_delay(true), no_delay_error);
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), shared), asio::detached);
  }
}

// Opens, binds and listens on 127.0.0.1:port; the port it got.
base::Result<std::uint16_t> listen_on(tcp::acceptor& acceptor, std::uint16_t port) {
  const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), port};
  beast::error_code error;
  const auto fail = [&](std::string_view step) -> base::Result<std::uint16_t> {
    return std::unexpected(base::Error{
        .code = "listen_failed",
        .message = fmt::format("Could not listen on 127.0.0.1:{} ({}: {}).", port, step, error.message())});
  };
  acceptor.open(endpoint.protocol(), error);
  if (error) return fail("open");
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (error) return fail("reuse");
  acceptor.bind(endpoint, error);
  if (error) return fail("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail("listen");
  const auto bound = acceptor.local_endpoint(error).port();
  if (error) return fail("local address");
  return bound;
}

base::Result<std::shared_ptr<ssl::context>> tls_context(const TlsListener& tls) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  beast::error_code error;
  const auto fail = [&](std::string_view step) -> base::Result<std::shared_ptr<ssl::context>> {
    return std::unexpected(
        base::Error{.code = "listen_failed",
                    .message = fmt::format("Could not set up TLS ({}: {}).", step, error.message())});
  };
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                       error);
  if (error) return fail("options");
  context->use_certificate_chain(asio::buffer(tls.certificate_pem), error);
  if (error) return fail("certificate");
  context->use_private_key(asio::buffer(tls.key_pem), ssl::context::pem, error);
  if (error) return fail("key");
  return context;
}

}  // namespace

struct HttpServer::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  tcp::acceptor tls_acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  std::optional<std::uint16_t> tls_port;
  std::shared_ptr<WsHub> hub;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  stop();
}

base::Result<std::unique_ptr<HttpServer>> HttpServer::start(std::uint16_t port, Handler handler,
                                                            std::shared_ptr<WsHub> hub,
                                                            std::optional<TlsListener> tls) {
  auto impl = std::make_unique<Impl>();
  MENDLY_TRY(impl->port, listen_on(impl->acceptor, port));
  std::shared_ptr<ssl::context> context;
  if (tls) {
    MENDLY_TRY(context, tls_context(*tls));
    MENDLY_TRY(impl->tls_port, listen_on(impl->tls_acceptor, tls->port));
  }

  impl->hub = hub;
  auto shared = std::make_shared<const Shared>(
      Shared{.handler = std::move(handler), .hub = std::move(hub), .tls = context});
  asio::co_spawn(impl->io, accept_loop(impl->acceptor, shared, &serve_plain), asio::detached);
  if (context) asio::co_spawn(impl->io, accept_loop(impl->tls_acceptor, shared, &serve_tls), asio::detached);
  Impl& running = *impl;
  running.thread = std::thread([&running] { running.io.run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::optional<std::uint16_t> HttpServer::tls_port() const noexcept {
  return impl_->tls_port;
}

std::uint16_t HttpServer::port() const noexcept {
  return impl_->port;
}

void HttpServer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->io.stop();
  impl_->thread.join();
  if (impl_->hub) impl_->hub->release_io();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->tls_acceptor.close(ignored);
}

}  // namespace mendly::devservice
