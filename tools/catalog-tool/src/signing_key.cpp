/*
 * Converts a seed to and from hexadecimal text, two digits a byte with the high half first. Both
 * directions fill a SecretBytes buffer allocated at its final size, so no growing string leaves
 * pieces of the seed in freed memory.
 */
#include "mendly/catalog_tool/signing_key.h"

#include <cstdint>
#include <optional>

namespace mendly::catalog_tool {
namespace {

constexpr std::size_t kSeedDigits = 2 * base::crypto::kEd25519SeedSize;

// Unlike std::isspace, independent of the locale and defined for negative char values.
constexpr bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr std::optional<std::uint8_t> hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

base::Error bad_key() {
  return {"bad_signing_key",
          "it does not hold a signing key: 64 hexadecimal digits (a 32-byte Ed25519 seed)"};
}

}  // namespace

base::Result<base::crypto::SecretBytes> parse_signing_key(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // Exactly 64 characters from here on, so index 2 * i + 1 ends at 63.
  if (text.size() != kSeedDigits) return std::unexpected(bad_key());
  base::crypto::SecretBytes seed(base::crypto::kEd25519SeedSize);
  auto out = seed.mutable_view();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto high = hex_value(text[2 * i]);
    const auto low = hex_value(text[2 * i + 1]);
    if (!high || !low) return std::unexpected(bad_key());
    // "3f" gives 3 << 4 | 15, which is 63.
    out[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return seed;
}

base::crypto::SecretBytes signing_key_text(base::crypto::ByteView seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // One byte more than the digits, for the line break: 65 for a 32-byte seed.
  base::crypto::SecretBytes text(2 * seed.size() + 1);
  auto out = text.mutable_view();
  for (std::size_t i = 0; i < seed.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(kDigits[seed[i] >> 4]);
    out[2 * i + 1] = static_cast<std::uint8_t>(kDigits[seed[i] & 0x0f]);
  }
  out.back() = '\n';
  return text;
}

}  // namespace mendly::catalog_tool
