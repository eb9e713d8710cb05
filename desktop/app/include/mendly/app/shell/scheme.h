#pragma once
// A custom URL scheme ("mendui") whose requests the program answers itself. The webviews reach
// it as "mendui://localhost/<path>" or, where the engine maps custom schemes onto plain http,
// as "http://mendui.localhost/<path>"; the handler sees the same request either way.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendly::app::shell {

class Shell;

struct SchemeRequest {
  std::string method = "GET";
  std::string url;    // the whole address as the webview gave it
  std::string path;   // from the address, still percent-encoded; "/" when it had none
  std::string query;  // after "?", without it; empty when none. The fragment never arrives.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

struct SchemeResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::vector<std::uint8_t> body;

  friend bool operator==(const SchemeResponse&, const SchemeResponse&) = default;
};

// Runs once per request, before the backend answers the webview. Which thread calls it is the
// backend's choice (WebKitGTK: the main-loop thread), so it must not wait on the loop.
using SchemeHandler = std::function<SchemeResponse(Shell&, const SchemeRequest&)>;

// What every backend hands to the webview: the response as it is, unless a header cannot go
// over HTTP (a name that is not a token, or a value holding a control character other than
// horizontal tab, or DEL); then an empty 200 answer with no headers, since a half-built answer
// must not reach the page.
[[nodiscard]] SchemeResponse deliverable_response(SchemeResponse response);

// Where an address goes: "<scheme>://<host>/<path>?<query>#<fragment>" belongs to <scheme>,
// and "http://<scheme>.localhost/..." (or https) to <scheme> as well, since that is how engines
// that cannot register schemes of their own reach them. The path keeps its percent-encoding and
// is "/" when the address has none; the fragment is dropped. None when the text has no
// "<scheme>://" at its start.
struct SchemeUrl {
  std::string scheme;
  std::string path;
  std::string query;

  friend bool operator==(const SchemeUrl&, const SchemeUrl&) = default;
};
[[nodiscard]] std::optional<SchemeUrl> parse_scheme_url(std::string_view url);

}  // namespace mendly::app::shell
