/*
 * Builds and checks the trusted-key text, a JSON object from key id to the Base64 of an Ed25519
 * public key. The writer makes a fixed layout for one key; the check takes any layout and one or
 * more keys, and stops at the first fault it finds. Key ids have a separate test, which the check
 * does not apply.
 */
#include "mendly/catalog_tool/trusted_keys_text.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"

namespace mendly::catalog_tool {
namespace {

base::Error bad_keys(std::string message) {
  return {"bad_trusted_keys", std::move(message)};
}

}  // namespace

std::string trusted_keys_text(std::string_view key_id, const base::crypto::Ed25519PublicKey& key) {
  std::string text = "{\n  ";
  base::json::append_string(text, key_id);
  text += ": ";
  base::json::append_string(text, base::crypto::base64_encode(key));
  text += "\n}\n";
  return text;
}

base::Result<void> check_trusted_keys(std::string_view text) {
  auto value = base::json::parse_strict(text);
  if (!value) return std::unexpected(bad_keys(fmt::format("not valid JSON: {}", value.error().to_text())));
  if (!value->is_object()) return std::unexpected(bad_keys("not a JSON object of key ids and public keys"));
  if (value->empty()) return std::unexpected(bad_keys("it names no key"));
  for (const auto& [key_id, key] : value->items()) {
    if (!key.is_string()) {
      return std::unexpected(bad_keys(fmt::format("the key of \"{}\" is not a JSON string", key_id)));
    }
    // The size is tested before the curve: an Ed25519 public key is 32 bytes, and text that
    // decodes to 31 is refused without the point test running.
    const auto bytes = base::crypto::base64_decode(key.get_ref<const std::string&>());
    if (!bytes || bytes->size() != base::crypto::kEd25519PublicKeySize ||
        !base::crypto::is_ed25519_point(*bytes)) {
      return std::unexpected(
          bad_keys(fmt::format("the key of \"{}\" is not the Base64 text of an Ed25519 public key", key_id)));
    }
  }
  return {};
}

bool is_valid_key_id(std::string_view key_id) noexcept {
  if (key_id.empty() || key_id.size() > 64) return false;
  for (const char c : key_id) {
    // Plain ASCII ranges keep the answer free of the locale. Bytes of a UTF-8 letter such as "é"
    // fall outside them whether char is signed or not.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace mendly::catalog_tool
