/*
 * Fetches one address with a GET and keeps the body in memory up to a given limit. limited_get
 * checks the address first, then hands the client two callbacks that share local state: the head
 * callback notes the status and decides whether a body is wanted, the body callback collects
 * pieces until the limit is passed. After send returns, that state tells a stop the callbacks
 * asked for from a real failure.
 */
#include "mendly/app/core/tls/limited_get.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include <boost/beast/http/status.hpp>

#include "mendly/app/core/server_url.h"

namespace mendly::app::core {

// A status Beast does not list comes back as the bare number, so 404 gives "404 Not Found" but 799
// gives "799".
std::string http_status_text(std::uint16_t status) {
  namespace http = boost::beast::http;
  const auto known = http::int_to_status(status);
  if (known == http::status::unknown) return std::to_string(status);
  const auto reason = http::obsolete_reason(known);
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

bool is_allowed_download_url(std::string_view url) {
  return check_server_url(url).has_value();
}

// The result is a view into the caller's text and must not outlive it. A text made only of slashes
// becomes empty.
std::string_view trim_trailing_slashes(std::string_view url) noexcept {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

namespace {

// The Content-Length of an answer, when it holds one number and nothing else.
std::optional<std::uint64_t> declared_length(const HttpClientHead& head) {
  const auto text = head.header("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars stops at the first non-digit, so "120, 120" leaves end short of the text and counts
  // as no length; a number beyond 64 bits sets error.
  if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<LimitedAnswer, LimitedGetError> limited_get(const HttpClient& client,
                                                          const LimitedGet& request) {
  if (auto allowed = check_server_url(request.url); !allowed) {
    return std::unexpected(
        LimitedGetError{.kind = LimitedGetError::Kind::refused_address,
                        .text = fmt::format("{}: refused, {}", request.url, allowed.error())});
  }
  LimitedAnswer answer;
  bool too_large = false;
  bool body_wanted = false;
  HttpClientRequest get{
      .method = HttpClientMethod::get,
      .url = request.url,
      .headers = request.headers,
      .body = {},
      .body_size = std::nullopt,
      .on_head =
          [&](const HttpClientHead& head) {
            answer.status = head.status;
            body_wanted = head.status >= 200 && head.status <= 299;
            // The declared length, never more than the limit allows, saves growing the body
            // piece by piece; the limit is still applied to what arrives.
            if (body_wanted) {
              if (const auto length = declared_length(head)) {
                answer.body.reserve(
                    static_cast<std::size_t>(std::min<std::uint64_t>(*length, request.limit + 1)));
              }
            }
            return body_wanted;
          },
      .on_body =
          [&](std::span<const std::byte> piece) {
            // One byte past the limit is enough to know it is too large.
            const std::size_t room = request.limit + 1 - answer.body.size();
            // With a limit of 10 and 8 bytes held, room is 3: a piece of 5 adds 3 bytes, the size
            // becomes 11 and the transfer stops.
            const std::size_t taken = std::min(room, piece.size());
            answer.body.append(reinterpret_cast<const char*>(piece.data()), taken);
            if (answer.body.size() > request.limit) {
              too_large = true;
              return false;
            }
            return true;
          },
      .deadline = std::chrono::steady_clock::now() + request.timeout,
  };
  auto sent = client.send(get);
  // Tested before the result of send, because a stop asked for by on_body would otherwise be
  // reported as broken_body.
  if (too_large) {
    return std::unexpected(LimitedGetError{.kind = LimitedGetError::Kind::too_large,
                                           .text = fmt::format("{}: too large", request.url)});
  }
  if (!sent) {
    // A status outside 200 to 299 ends the transfer at its head on purpose.
    if (sent.error().kind == HttpClientError::Kind::stopped && answer.status != 0 && !body_wanted) {
      answer.body.clear();
      return answer;
    }
    return std::unexpected(
        LimitedGetError{.kind = body_wanted ? LimitedGetError::Kind::broken_body : LimitedGetError::Kind::transport,
                        .text = sent.error().text});
  }
  answer.status = sent->head.status;
  // A status such as 404 is still returned as an answer and not as an error, so callers must test
  // the status themselves.
  if (answer.status < 200 || answer.status > 299) answer.body.clear();
  return answer;
}

}  // namespace mendly::app::core
