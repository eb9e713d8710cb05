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
// - Server certificates chain to libcurl's default roots or to the settings' extra roots (PEM,
//   in memory: a CA of a test run or of the simulated PC).
// - send() blocks its thread until the answer's body has ended or the request failed, and may
//   run on several threads at once. Callbacks run on that thread and must not throw.
// - HttpClientLoop runs many requests, of one client or several, together on the one thread that
//   drives it: one libcurl multi handle, moved by run_once(). Its callbacks and completions run
//   inside run_once() on that thread. There, connections are kept by the loop for whichever
//   client asks next, and are never shared by two requests at a time (no multiplexing), so a
//   request never waits for a connection that another one holds.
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
  // PEM certificates trusted as roots besides libcurl's own; empty: none.
  std::string extra_roots_pem;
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
  // Once the head has arrived, the rest must be done within this, in place of the deadline.
  // Only HttpClientLoop honours it; send() refuses a request that sets it.
  std::optional<std::chrono::nanoseconds> body_limit;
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

using HttpClientOutcome = std::expected<HttpClientAnswer, HttpClientError>;

class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  [[nodiscard]] HttpClientOutcome send(const HttpClientRequest& request) const;

 private:
  friend class HttpClientLoop;
  std::shared_ptr<Impl> impl_;
};

class HttpClientLoop {
 public:
  using Done = std::move_only_function<void(HttpClientOutcome)>;
  using TransferId = std::uint64_t;

  // None when libcurl cannot be set up.
  [[nodiscard]] static std::unique_ptr<HttpClientLoop> create();
  ~HttpClientLoop();  // drops every running request without calling its `done`
  HttpClientLoop(const HttpClientLoop&) = delete;
  HttpClientLoop& operator=(const HttpClientLoop&) = delete;

  // Starts a request of `client`; `done` is called exactly once, from a later run_once() or
  // from drop(), unless the loop is destroyed first. A request that cannot even be prepared
  // is done at the next run_once().
  TransferId start(const HttpClient& client, HttpClientRequest request, Done done);
  // Ends a running request now: `done` gets kind stopped. Nothing for a request that is done.
  void drop(TransferId id);
  // Waits at most `wait` for network activity (less when a deadline or libcurl's own timer
  // comes sooner), moves every request, ends those past their deadline and calls `done` of each
  // request that ended.
  void run_once(std::chrono::milliseconds wait);
  [[nodiscard]] std::size_t running() const noexcept;

 private:
  struct Impl;
  explicit HttpClientLoop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// None when libcurl cannot be set up.
[[nodiscard]] std::optional<HttpClient> http_client(const HttpClientSettings& settings);

}  // namespace mendly::app::core
