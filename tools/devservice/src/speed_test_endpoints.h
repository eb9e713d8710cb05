#pragma once
// The speed-test service's two endpoints, as the program's speed test uses them: GET /__down with
// the query key `bytes` and POST /__up, each answered with a "server-timing" header.
#include <optional>

#include "http_message.h"

namespace mendly::devservice {

// The largest download one request may ask for.
inline constexpr std::uint64_t kLargestDownload = 100'000'000;

// The answer of an endpoint of the speed test, streamed for a download; none for any other
// request. A download whose size is missing or not a number up to kLargestDownload is a 400.
[[nodiscard]] std::optional<HttpResponse> speed_test_answer(const HttpRequest& request);

}  // namespace mendly::devservice
