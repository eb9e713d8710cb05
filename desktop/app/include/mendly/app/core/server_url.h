#pragma once
// Which service addresses the program may send its tokens to: https anywhere, plain http only
// to this PC's own loopback host (127.0.0.0/8, ::1 or the name localhost). Anything else would
// carry the session token in the clear.
#include <expected>
#include <string>
#include <string_view>

namespace mendly::app::core {

// Checks a service address as the browser's parser reads it. The error is a short English
// reason that never quotes the address itself (it may carry a secret); it names the scheme or
// the host where that is the problem. Addresses with a user name or password are refused: the
// service takes none, and HTTP clients would send them along with every request.
[[nodiscard]] std::expected<void, std::string> check_server_url(std::string_view text);

// The host as parse_web_url gives it (lower-case, IPv6 in brackets): a dotted IPv4 address in
// 127.0.0.0/8, [::1] in any spelling, or exactly localhost.
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace mendly::app::core
