/*
 * Splits request URLs into scheme, path and query, and checks response headers before delivery.
 * The host is used only to recover a scheme carried as a ".localhost" name and is otherwise
 * dropped. Path and query are passed on as written, without percent-decoding.
 */
#include "mendly/app/shell/scheme.h"

#include <algorithm>

namespace mendly::app::shell {
namespace {

// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_header(const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) return false;
  return std::ranges::none_of(value, [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range test; the cast
    // lets them pass. Carriage return and line feed are refused, so a value cannot start another
    // header line.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

bool is_scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// One bad header discards the whole response, status and body included, for a default-constructed
// one.
SchemeResponse deliverable_response(SchemeResponse response) {
  if (std::ranges::all_of(response.headers, valid_header)) return response;
  return SchemeResponse{};
}

std::optional<SchemeUrl> parse_scheme_url(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return std::nullopt;
  }
  SchemeUrl out;
  out.scheme = lower_ascii(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  // The fragment is cut first, so a '/' or '?' behind '#' cannot be taken for the path or query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto slash = rest.find_first_of("/?");
  const std::string host = lower_ascii(rest.substr(0, slash));
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    out.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  out.path = rest.empty() ? "/" : std::string(rest);
  constexpr std::string_view kLocalhost = ".localhost";
  if ((out.scheme == "http" || out.scheme == "https") && host.size() > kLocalhost.size() &&
      host.ends_with(kLocalhost)) {
    out.scheme = host.substr(0, host.size() - kLocalhost.size());
  }
  return out;
}

}  // namespace mendly::app::shell
