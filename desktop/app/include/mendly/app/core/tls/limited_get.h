#pragma once
// limited_get: one GET of a download (catalog, front-end package, update) whose body is kept in
// memory only up to a limit, on a client made for the attempt.
//
// What callers rely on:
// - The answer's status comes back for every status; a body is read only for 200 to 299. A body
//   past `limit` stops the transfer at limit + 1 bytes: a server cannot make the program hold
//   more than that, whatever it declares.
// - The request carries only the client's user agent and `headers`; it must be done within
//   `timeout` from its start.
// - An address must be https, or http to a loopback host (the rule of server_url), checked
//   before anything is sent.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "mendly/app/core/tls/http_client.h"

namespace mendly::app::core {

struct LimitedGet {
  std::string url;
  std::size_t limit = 0;
  HttpHeaders headers;
  std::chrono::milliseconds timeout{60'000};
};

struct LimitedAnswer {
  std::uint16_t status = 0;
  std::string body;  // empty for a status outside 200 to 299
};

struct LimitedGetError {
  // broken_body: the head of a 200 to 299 answer came, then its body did not arrive whole.
  enum class Kind { refused_address, transport, broken_body, too_large };
  Kind kind = Kind::transport;
  std::string text;  // the client's text; "{url}: too large"; why the address was refused
};

// "404 Not Found": the code and its reason phrase (the code alone when it has none).
[[nodiscard]] std::string http_status_text(std::uint16_t status);

// True for https://, and for http:// to a loopback host.
[[nodiscard]] bool is_allowed_download_url(std::string_view url);

[[nodiscard]] std::expected<LimitedAnswer, LimitedGetError> limited_get(const HttpClient& client,
                                                                        const LimitedGet& request);

// Every trailing "/" removed.
[[nodiscard]] std::string_view trim_trailing_slashes(std::string_view url) noexcept;

}  // namespace mendly::app::core
