// catalog.sig.json and the trusted-key text over any bytes. The input is split at its first NUL:
// the signature file before it, the trusted keys after it (a fixed key set when there is none).
// Every failure must come back as a value that renders as a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/common/catalog_signature.h"

namespace common = mendly::common;

namespace {

constexpr std::string_view kDocument = R"({"format":1,"version":"1.0.0","functions":[]})";
// A key that decodes to a curve point: the Ed25519 base point.
constexpr std::string_view kTrustedKeys = R"({"dev":"WGZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY="})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view signature = input.substr(0, nul);
  const std::string_view keys = nul == std::string_view::npos ? kTrustedKeys : input.substr(nul + 1);

  if (const auto parsed = common::parse_catalog_signature(signature); !parsed) {
    MENDLY_FUZZ_CHECK(parsed.error().kind() == common::SignatureError::Kind::invalid_json);
    MENDLY_FUZZ_CHECK(!parsed.error().text().empty());
  }
  if (const auto verified = common::verify_catalog_signature(kDocument, signature, keys); !verified) {
    MENDLY_FUZZ_CHECK(!verified.error().text().empty());
  }
  return 0;
}
