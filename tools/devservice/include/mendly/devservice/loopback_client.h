#pragma once
// A small blocking HTTP client for loopback addresses only (127.0.0.0/8, ::1, localhost), plain
// HTTP or HTTPS that trusts one given CA and nothing else, no proxy, no redirects followed. Tests use it to
// talk to devservice and to the desktop program's own listeners; FakeBrowser uses it to play the browser.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/base/expected.h"
#include "mendly/devservice/devservice.h"

namespace mendly::devservice {

struct HttpCall {
  std::string method = "GET";
  std::string url;
  Headers headers;                  // sent as given, after the client's own
  std::optional<std::string> body;  // sent as given; no Content-Type is added
  std::chrono::milliseconds timeout = std::chrono::seconds{10};
  // For an https URL: the only CA trusted (PEM); the host name is checked against the certificate.
  std::optional<std::string> ca_pem;
};

struct HttpReply {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Error codes: "not_loopback" (the URL is not HTTP to a loopback host, or https without a CA:
// nothing is sent), "timed_out", "no_connection", "tls_refused" (the certificate did not verify),
// "request_failed".
[[nodiscard]] base::Result<HttpReply> http_send(const HttpCall& call);

// POST with a JSON body (Content-Type application/json) and an optional bearer token.
[[nodiscard]] base::Result<HttpReply> http_post_json(std::string_view url, std::string_view json,
                                                     std::optional<std::string_view> bearer = std::nullopt);
[[nodiscard]] base::Result<HttpReply> http_get(std::string_view url,
                                               std::optional<std::string_view> bearer = std::nullopt);

// Whether the URL is plain HTTP to a loopback host.
[[nodiscard]] bool is_loopback_http_url(std::string_view url);

}  // namespace mendly::devservice
