#pragma once
// http_client: an HTTPS client of the program for callers other than the service's own client
// (the speed test), on libcurl.
//
// What callers rely on:
// - Building one passes the process's TLS set-up guard (crypto_provider.h) first.
// - Every request carries User-Agent "mendly-desktop/<version>", replacing any given; server
//   certificates are verified against the system's trust (libcurl's defaults: peer and host
//   name checked); only http and https are spoken; redirects are not followed; there is no
//   overall time limit unless a request sets a deadline.
// - Opening a connection (name look-up, TCP and TLS) is limited by the settings' connect limit
//   when one is given.
// - Connections are kept open after an answer, at most `idle_per_host` of them for each scheme,
//   host and port; a request to a host that has one idle reuses it. Zero keeps none.
// - send() blocks its thread until the answer's body has ended or the request failed, and may
//   run on several threads at once. Callbacks run on that thread and must not throw.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mendly::app::core {

struct HttpClientSettings {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::size_t idle_per_host = 0;
};

enum class HttpClientMethod { get, post };

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientHead {
  std::uint16_t status = 0;
  HttpHeaders headers;  // of the final answer, names as sent, in arrival order

  // The first header of that name, ASCII case ignored.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientRequest {
  HttpClientMethod method = HttpClientMethod::get;
  std::string url;
  HttpHeaders headers;
  // The body of a POST, asked for chunk by chunk: the next bytes, or an empty span at its end.
  // The chunk must stay valid until the next call. None sends an empty body.
  std::function<std::span<const std::byte>()> body;
  // The body's length when known (sent as Content-Length; a body that ends sooner fails the
  // request); none sends it chunked.
  std::optional<std::uint64_t> body_size;
  // The status and headers, once they have arrived; false ends the request there.
  std::function<bool(const HttpClientHead&)> on_head;
  // Each piece of the answer's body as it arrives; false ends the request there.
  std::function<bool(std::span<const std::byte>)> on_body;
  // The whole request ends as timed out when it is not done by then.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct HttpClientAnswer {
  HttpClientHead head;
  // Connections this request had to open (0 when it reused a kept one).
  std::uint32_t new_connections = 0;
};

struct HttpClientError {
  // timed_out: the deadline or the connect limit passed; connect_failed: no connection could
  // be made (name, TCP, TLS, the certificate); stopped: a callback ended the request; other.
  enum class Kind { timed_out, connect_failed, stopped, other };
  Kind kind = Kind::other;
  std::string text;  // libcurl's description
};

class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  [[nodiscard]] std::expected<HttpClientAnswer, HttpClientError> send(const HttpClientRequest& request) const;

 private:
  std::shared_ptr<Impl> impl_;
};

// None when libcurl cannot be set up.
[[nodiscard]] std::optional<HttpClient> http_client(const HttpClientSettings& settings);

}  // namespace mendly::app::core
