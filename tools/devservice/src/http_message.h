#pragma once
// Plain request and answer records between the socket layer and the service's handlers, so the
// handlers stay free of Beast and can be exercised without a socket.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendly::devservice {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as received, e.g. "POST"
  std::string target;  // path and query as received
  HeaderList headers;  // in arrival order, names as sent
  std::string body;    // raw bytes

  // The path part of the target (before "?"), still percent-encoded.
  [[nodiscard]] std::string_view path() const;
  // The query part of the target (after "?"), empty when there is none.
  [[nodiscard]] std::string_view query() const;
  // First header of that name, compared without regard to ASCII case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The token of an "Authorization: Bearer <token>" header.
  [[nodiscard]] std::optional<std::string_view> bearer_token() const;
};

// A body of zero bytes made while it is sent, for the speed-test endpoints: at most `rate` bytes
// per second when set, and the connection cut after `cut_after` bytes of it when set.
struct StreamedBody {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> rate;
  std::optional<std::uint64_t> cut_after;
};

struct HttpResponse {
  std::uint16_t status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  HeaderList headers;                             // further headers, e.g. Location
  std::optional<std::uint64_t> declared_length;   // sent as Content-Length in place of the body's
  std::chrono::milliseconds stall_after_head{0};  // between the headers and the body
  std::optional<StreamedBody> streamed;           // in place of `body`
};

// Form-encoded query pairs: "+" is a blank and percent escapes are decoded; for a key given more
// than once the last value wins.
[[nodiscard]] std::map<std::string, std::string> parse_query(std::string_view query);

// Percent-encodes everything but the unreserved characters of RFC 3986.
[[nodiscard]] std::string url_encode(std::string_view text);

}  // namespace mendly::devservice
