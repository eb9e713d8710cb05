#include "mendly/app/core/web_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/core.h>

#include <array>
#include <charconv>

#include "mendly/app/core/ui_texts.h"
#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

struct SpecialScheme {
  std::string_view name;
  std::uint16_t default_port;
};

constexpr std::array<SpecialScheme, 5> kSpecialSchemes{{
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

// As a browser does first: leading and trailing C0 controls and spaces go, tabs and line breaks
// anywhere are dropped.
std::string preprocess(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool needs_escape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
         c == '|' || c == '^';
}

// Browsers percent-encode spaces, quotes and non-ASCII bytes in the path, query and fragment;
// the authority is left as it is so that such a host stays invalid.
std::string escape_after_authority(const std::string& text) {
  std::size_t start = 0;
  if (const auto scheme_end = text.find(':'); scheme_end != std::string::npos) {
    start = scheme_end + 1;
    if (text.compare(start, 2, "//") == 0) {
      start = text.find_first_of("/?#", start + 2);
      if (start == std::string::npos) return text;
    }
  }
  std::string out = text.substr(0, start);
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (needs_escape(c)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool is_forbidden_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u >= 0x7F || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
         c == '@' || c == '\\' || c == '^' || c == '|' || c == '%';
}

}  // namespace

std::expected<WebUrl, std::string> parse_web_url(std::string_view text) {
  const std::string prepared = escape_after_authority(preprocess(text));
  auto parsed = boost::urls::parse_uri(prepared);
  if (!parsed) return std::unexpected(fmt::format("invalid address: {}", parsed.error().message()));
  boost::urls::url url{*parsed};
  url.normalize_scheme();
  url.normalize_authority();

  // Boost.URL 1.81 reads "https://example.com:evil.com/" as host "example.com", an empty port and
  // the rootless path "evil.com/", so host and href would name different hosts. After an
  // authority a path is empty or begins with "/"; anything else was a port that is not a number.
  if (url.has_authority() && !url.encoded_path().empty() && url.encoded_path().front() != '/') {
    return std::unexpected(std::string{"invalid address: port out of range"});
  }

  WebUrl result;
  result.scheme = base::text::ascii_lowercase(url.scheme());
  const SpecialScheme* special = special_scheme(result.scheme);
  if (url.has_authority()) {
    if (url.host_type() == boost::urls::host_type::ipv6 || url.host_type() == boost::urls::host_type::ipvfuture) {
      result.host = base::text::ascii_lowercase(url.encoded_host_address());
      result.host = "[" + result.host + "]";
    } else {
      result.host = base::text::ascii_lowercase(url.host());
      for (const char c : result.host) {
        if (is_forbidden_host_char(c)) return std::unexpected(std::string{"invalid address: bad host name"});
      }
      url.set_host(result.host);
    }
    result.has_credentials = url.has_userinfo();
    if (url.has_port()) {
      const std::string_view port_text = url.port();
      if (port_text.empty()) {
        url.remove_port();
      } else {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (error != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) {
          return std::unexpected(std::string{"invalid address: port out of range"});
        }
        if (special != nullptr && value == special->default_port) {
          url.remove_port();
        } else {
          result.port = static_cast<std::uint16_t>(value);
          url.set_port_number(static_cast<std::uint16_t>(value));
        }
      }
    }
  }
  if (special != nullptr) {
    // A browser reads every special address as scheme://host/path.
    if (!url.has_authority() || result.host.empty()) {
      return std::unexpected(std::string{"invalid address: missing host"});
    }
  }
  result.href = std::string{url.buffer()};
  if (special != nullptr && url.encoded_path().empty()) {
    // An empty path of a special address is "/"; set_encoded_path("/") would write "/./".
    result.href.insert(result.scheme.size() + 3 + url.encoded_authority().size(), "/");
  }
  return result;
}

bool is_https_url(std::string_view text) {
  const auto url = parse_web_url(text);
  return url && url->scheme == "https" && !url->host.empty();
}

std::expected<void, std::string> open_in_browser(UrlOpener& opener, std::string_view text) {
  auto url = parse_web_url(text);
  if (!url) return std::unexpected(std::move(url).error());
  const std::int64_t code = opener.open(url->href);
  if (code <= 32) return std::unexpected(fill_text(ui_texts().browser_open_failed, {std::to_string(code)}));
  return {};
}

}  // namespace mendly::app::core
