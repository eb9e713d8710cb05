#include "mendly/app/core/web_url.h"

#include <fmt/core.h>
#include <boost/url/grammar/error.hpp>
#include <boost/url/grammar/parse.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/ipv4_address_rule.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/pct_encoded_rule.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "mendly/app/core/ui_texts.h"
#include "mendly/base/expected.h"
#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

struct SpecialScheme {
  std::string_view name;
  std::uint16_t default_port;
};

constexpr std::array<SpecialScheme, 5> kSpecialSchemes{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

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

// Where the authority of "scheme://authority/path?query#fragment" lies: after "//", up to the
// first "/", "?" or "#". Nothing when the text has no "scheme://".
struct AuthorityBounds {
  std::size_t begin;
  std::size_t end;
};

std::optional<AuthorityBounds> authority_bounds(std::string_view text) {
  const auto scheme_end = text.find(':');
  if (scheme_end == std::string_view::npos || text.compare(scheme_end + 1, 2, "//") != 0) return std::nullopt;
  const std::size_t begin = scheme_end + 3;
  return AuthorityBounds{begin, std::min(text.find_first_of("/?#", begin), text.size())};
}

// Browsers percent-encode spaces, quotes and non-ASCII bytes in the path, query and fragment;
// the authority is left as it is so that such a host stays invalid.
std::string escape_after_authority(const std::string& text) {
  std::size_t start = 0;
  if (const auto bounds = authority_bounds(text)) {
    start = bounds->end;
  } else if (const auto scheme_end = text.find(':'); scheme_end != std::string::npos) {
    start = scheme_end + 1;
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

// The authority as a browser splits it: the user name and password up to the last "@", then the
// host (a bracketed literal keeps its brackets), then the port after the ":" that ends the host.
struct AuthorityParts {
  std::optional<std::string_view> userinfo;
  std::string_view host;
  std::optional<std::uint16_t> port;  // absent when none is written or it is empty
};

std::expected<AuthorityParts, std::string> split_authority(std::string_view authority) {
  AuthorityParts parts;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::size_t host_end = authority.find(':');
  if (authority.starts_with('[')) {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos)
      return std::unexpected(std::string{"invalid address: bad host name"});
    ++host_end;
    if (host_end < authority.size() && authority[host_end] != ':') {
      return std::unexpected(std::string{"invalid address: bad host name"});
    }
  }
  host_end = std::min(host_end, authority.size());
  parts.host = authority.substr(0, host_end);
  if (host_end == authority.size()) return parts;

  const std::string_view port_text = authority.substr(host_end + 1);
  if (port_text.empty()) return parts;
  for (const char c : port_text) {
    if (c < '0' || c > '9') return std::unexpected(std::string{"invalid address: bad port"});
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
  if (error != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) {
    return std::unexpected(std::string{"invalid address: port out of range"});
  }
  parts.port = static_cast<std::uint16_t>(value);
  return parts;
}

// A browser reads a host whose last label is a number (decimal, or hexadecimal after "0x") as an
// IPv4 address and refuses it when that fails, as "1.2.3.4.5" does.
bool ends_in_number(std::string_view host) {
  if (host.ends_with('.') && host.size() > 1) host.remove_suffix(1);
  const auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (std::ranges::all_of(last, is_digit)) return true;
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  last.remove_prefix(2);
  return std::ranges::all_of(last,
                             [&](char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); });
}

// Boost.URL 1.81 counts one path segment where "scheme:" is followed by a single character that
// is neither "/" nor a path character ("p:?", "h:]"), and its builds with assertions on abort on
// that count. Such a text is read here as its release build reads it: "scheme:" with an empty
// query or fragment after it, or nothing, as anything else there is left over.
std::expected<boost::urls::url, std::string> read_uri(std::string_view text) {
  const auto failed = [](const boost::system::error_code& code) {
    return std::unexpected(fmt::format("invalid address: {}", code.message()));
  };
  const auto colon = text.find(':');
  if (colon != std::string_view::npos && colon + 2 == text.size()) {
    const char last = text.back();
    if (last != '/' && last != '%' && !boost::urls::pchars(last)) {
      const auto head = boost::urls::parse_uri(text.substr(0, colon + 1));
      if (!head) return failed(head.error());
      if (last != '?' && last != '#') return failed(boost::urls::grammar::error::leftover);
      boost::urls::url url{*head};
      if (last == '?') {
        url.set_encoded_query("");
      } else {
        url.set_encoded_fragment("");
      }
      return url;
    }
  }
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return failed(parsed.error());
  return boost::urls::url{*parsed};
}

// Whether Boost would end the host after a leading IPv4 address, as it does in a host written
// plainly ("4.18.0.0.nip.io").
bool leads_with_ipv4_address(std::string_view host) {
  const char* it = host.data();
  const char* const end = host.data() + host.size();
  return boost::urls::grammar::parse(it, end, boost::urls::ipv4_address_rule) && it != end;
}

// The address again from the browser's split of its authority: `without_authority` is the text
// with the authority taken out ("scheme://" and what follows it).
std::expected<boost::urls::url, std::string> rebuild_url(std::string_view without_authority,
                                                         const AuthorityParts& parts) {
  const auto rest = boost::urls::parse_uri(without_authority);
  if (!rest) return std::unexpected(fmt::format("invalid address: {}", rest.error().message()));
  boost::urls::url url{*rest};
  if (parts.userinfo) {
    // Userinfo characters that RFC 3986 does not allow, such as an earlier "@", get
    // percent-encoded as a browser does.
    const auto userinfo = boost::urls::make_pct_string_view(*parts.userinfo);
    if (!userinfo) return std::unexpected(std::string{"invalid address: bad user name"});
    url.set_encoded_userinfo(*userinfo);
  }
  if (parts.host.starts_with('[')) {
    const auto v6 = boost::urls::parse_ipv6_address(parts.host.substr(1, parts.host.size() - 2));
    if (!v6) return std::unexpected(std::string{"invalid address: bad host name"});
    url.set_host_ipv6(*v6);
  } else {
    const auto name = boost::urls::grammar::parse(
        parts.host,
        boost::urls::pct_encoded_rule(boost::urls::unreserved_chars + boost::urls::sub_delim_chars));
    // Boost ended the host after a leading IPv4 address; a name that still ends in a number has
    // more than four of them, which no browser reads as an address.
    if (!name || ends_in_number(parts.host))
      return std::unexpected(std::string{"invalid address: bad host name"});
    url.set_encoded_host(*name);
  }
  return url;
}

bool is_forbidden_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u >= 0x7F || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
         c == '@' || c == '\\' || c == '^' || c == '|' || c == '%';
}

}  // namespace

std::expected<WebUrl, std::string> parse_web_url(std::string_view text) {
  const std::string prepared = escape_after_authority(preprocess(text));
  MENDLY_TRY(auto url, read_uri(prepared));

  // Boost.URL 1.81 ends the authority early: "https://127.0.0.1.nip.io/" gives host "127.0.0.1"
  // and the path ".nip.io/", "https://example.com:evil.com/" an empty port and the path
  // "evil.com/". The authority is split here as a browser does, and where Boost read it
  // differently the address is built again from these parts.
  AuthorityParts parts;
  if (const auto bounds = authority_bounds(prepared); bounds && url.has_authority()) {
    const std::string_view authority =
        std::string_view{prepared}.substr(bounds->begin, bounds->end - bounds->begin);
    MENDLY_TRY(parts, split_authority(authority));
    if (url.encoded_authority() != authority) {
      MENDLY_TRY(url, rebuild_url(prepared.substr(0, bounds->begin) + prepared.substr(bounds->end), parts));
    }
  }
  url.normalize_scheme();
  url.normalize_authority();

  WebUrl result;
  result.scheme = base::text::ascii_lowercase(url.scheme());
  const SpecialScheme* special = special_scheme(result.scheme);
  if (url.has_authority()) {
    if (url.host_type() == boost::urls::host_type::ipv6 ||
        url.host_type() == boost::urls::host_type::ipvfuture) {
      result.host = base::text::ascii_lowercase(url.encoded_host_address());
      result.host = "[" + result.host + "]";
    } else {
      result.host = base::text::ascii_lowercase(url.host());
      for (const char c : result.host) {
        if (is_forbidden_host_char(c)) return std::unexpected(std::string{"invalid address: bad host name"});
      }
      // A host whose escapes hid a leading IPv4 address ("4.1%38.0.0..0,83.1") is judged as its
      // decoded form, which the address is written with, is judged when read.
      if (leads_with_ipv4_address(result.host) && ends_in_number(result.host)) {
        return std::unexpected(std::string{"invalid address: bad host name"});
      }
      url.set_host(result.host);
    }
    result.has_credentials = url.has_userinfo();
    url.remove_port();
    if (parts.port && (special == nullptr || *parts.port != special->default_port)) {
      result.port = parts.port;
      url.set_port_number(*parts.port);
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

namespace {

class ShellUrlOpener final : public UrlOpener {
 public:
  explicit ShellUrlOpener(std::shared_ptr<platform::Shell> shell) : shell_(std::move(shell)) {}
  std::int64_t open(const std::string& url) override { return shell_->open(url); }

 private:
  std::shared_ptr<platform::Shell> shell_;
};

}  // namespace

std::unique_ptr<UrlOpener> shell_url_opener(std::shared_ptr<platform::Shell> shell) {
  return std::make_unique<ShellUrlOpener>(std::move(shell));
}

std::expected<void, std::string> open_in_browser(UrlOpener& opener, std::string_view text) {
  auto url = parse_web_url(text);
  if (!url) return std::unexpected(std::move(url).error());
  const std::int64_t code = opener.open(url->href);
  if (code <= 32) return std::unexpected(fill_text(ui_texts().browser_open_failed, {std::to_string(code)}));
  return {};
}

}  // namespace mendly::app::core
