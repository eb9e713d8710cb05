#include "mendly/app/core/server_url.h"

#include <fmt/core.h>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "mendly/app/core/web_url.h"

namespace mendly::app::core {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const auto v6 = boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2));
    return v6 && v6->is_loopback();
  }
  // Only the strict dotted form: "127.1" or "0x7f.0.0.1" would resolve to loopback in some
  // resolvers and elsewhere in others, so they are refused rather than guessed.
  const auto v4 = boost::urls::parse_ipv4_address(host);
  return v4 && v4->is_loopback();
}

std::expected<void, std::string> check_server_url(std::string_view text) {
  // The parser drops tabs and line breaks and trims spaces, the HTTP client does not: the bytes
  // checked must be the bytes used.
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return std::unexpected(std::string{"it holds spaces or control characters"});
  }
  auto url = parse_web_url(text);
  if (!url) return std::unexpected(std::move(url).error());
  if (url->has_credentials) return std::unexpected(std::string{"it carries a user name or password"});
  if (url->scheme == "https") return {};
  if (url->scheme != "http") return std::unexpected(fmt::format("{} is neither https nor http", url->scheme));
  if (!is_loopback_host(url->host)) {
    return std::unexpected(fmt::format("plain http goes only to this PC, not to {}", url->host));
  }
  return {};
}

}  // namespace mendly::app::core
