/*
 * Answers the two speed-test paths and returns nullopt for anything else, so the caller can go on
 * to its other routes. A download carries just a byte count in `streamed`, with no rate or cut;
 * the caller may fill those in before sending.
 */
#include "speed_test_endpoints.h"

#include <charconv>

namespace mendly::devservice {
namespace {

// What Cloudflare's service says it spent on a request, in the same form.
constexpr std::string_view kSpeedServerTiming = "cfRequestDuration;dur=0.1";

HttpResponse speed_answer(std::uint16_t status, std::string body) {
  return HttpResponse{.status = status,
                      .content_type = status == 200 ? "application/octet-stream" : "text/plain",
                      .body = std::move(body),
                      .headers = {{"server-timing", std::string(kSpeedServerTiming)}},
                      .declared_length = std::nullopt,
                      .stall_after_head = {},
                      .streamed = std::nullopt};
}

}  // namespace

std::optional<HttpResponse> speed_test_answer(const HttpRequest& request) {
  const std::string_view path = request.path();
  if (path == "/__up" && request.method == "POST") return speed_answer(200, {});
  if (path != "/__down" || request.method != "GET") return std::nullopt;
  const auto query = parse_query(request.query());
  const auto bytes = query.find("bytes");
  std::uint64_t size = 0;
  if (bytes == query.end()) return speed_answer(400, "bytes is missing");
  const std::string& digits = bytes->second;
  // The whole text must be one number. "12abc" stops early at `end`, "-1" and an empty value give
  // an error code, and so does a number too big for 64 bits. 100000000 is accepted and 100000001
  // is refused.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (ec != std::errc{} || end != digits.data() + digits.size() || size > kLargestDownload) {
    return speed_answer(400, "bytes is not a size this service sends");
  }
  HttpResponse answer = speed_answer(200, {});
  answer.streamed = StreamedBody{.bytes = size, .rate = std::nullopt, .cut_after = std::nullopt};
  return answer;
}

}  // namespace mendly::devservice
