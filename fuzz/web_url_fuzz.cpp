// Web addresses over any text. A normalized address is a fixed point: reading it again gives the
// same parts and the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/app/core/web_url.h"

namespace core = mendly::app::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = core::parse_web_url(text);
  if (!url) {
    MENDLY_FUZZ_CHECK(!url.error().empty());
    return 0;
  }
  MENDLY_FUZZ_CHECK(url->href.starts_with(url->scheme + ":"));

  const auto again = core::parse_web_url(url->href);
  MENDLY_FUZZ_CHECK(again.has_value());
  MENDLY_FUZZ_CHECK(again->href == url->href);
  MENDLY_FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
                    again->has_credentials == url->has_credentials);
  return 0;
}
