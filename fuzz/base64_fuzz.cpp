// The strict Base64 decoders (standard with padding, URL-safe without). Strict means exactly one
// text per byte string: whatever decodes must encode back to the very same text, and the input
// bytes themselves must come back from their own encoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/base/crypto.h"

namespace crypto = mendly::base::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const crypto::ByteView bytes(data, size);

  if (const auto decoded = crypto::base64_decode(text)) {
    MENDLY_FUZZ_CHECK(crypto::base64_encode(*decoded) == text);
  } else {
    MENDLY_FUZZ_CHECK(decoded.error().code == "bad_base64");
  }
  if (const auto decoded = crypto::base64url_decode(text)) {
    MENDLY_FUZZ_CHECK(crypto::base64url_encode(*decoded) == text);
  }

  const auto standard = crypto::base64_decode(crypto::base64_encode(bytes));
  MENDLY_FUZZ_CHECK(standard.has_value() && std::ranges::equal(*standard, bytes));
  const auto url_safe = crypto::base64url_decode(crypto::base64url_encode(bytes));
  MENDLY_FUZZ_CHECK(url_safe.has_value() && std::ranges::equal(*url_safe, bytes));
  return 0;
}
