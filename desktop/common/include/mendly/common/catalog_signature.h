#pragma once
// catalog.sig.json: who signed a document (catalog.json, or a front-end package's manifest.json)
// and proof that its bytes are the ones signed.
//
// What callers rely on:
// - verify_catalog_signature checks, in this order, and stops at the first failure: the
//   signature file reads; its algorithm is "ed25519"; the trusted-key text reads; key_id is in
//   it; sha256_hex of the document equals catalog_sha256 (before the key is decoded, so a
//   changed document is reported even under a bad key); the key decodes to a curve point; the
//   signature decodes to 64 bytes; strict Ed25519 verifies it over the document's bytes. Success
//   gives the key id.
// - signed_at is not covered by the signature: callers that order catalogs by it trust a field
//   anyone holding a valid signature file can change.
// - Pure functions: no state, no files, any thread.
#include <expected>
#include <string>
#include <string_view>

#include "mendly/base/crypto.h"

namespace mendly::common {

using base::crypto::sha256_hex;

struct CatalogSignature {
  std::string algorithm;
  std::string key_id;
  std::string catalog_sha256;
  std::string signature;
  std::string signed_at;
};

class SignatureError {
 public:
  enum class Kind {
    invalid_json,
    unsupported_algorithm,
    unknown_key_id,
    bad_public_key,
    catalog_changed,
    mismatch
  };

  static SignatureError invalid_json(std::string reader_text) {
    return {Kind::invalid_json, std::move(reader_text)};
  }
  static SignatureError unsupported_algorithm(std::string value) {
    return {Kind::unsupported_algorithm, std::move(value)};
  }
  static SignatureError unknown_key_id(std::string key_id) {
    return {Kind::unknown_key_id, std::move(key_id)};
  }
  static SignatureError bad_public_key(std::string key_id) {
    return {Kind::bad_public_key, std::move(key_id)};
  }
  static SignatureError catalog_changed() { return {Kind::catalog_changed, {}}; }
  static SignatureError mismatch() { return {Kind::mismatch, {}}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The value the case carries (reader text, algorithm or key id); empty for the last two.
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] std::string text() const;

  friend bool operator==(const SignatureError&, const SignatureError&) = default;

 private:
  SignatureError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Every failure is invalid_json with the reader's "... at line L column C".
[[nodiscard]] std::expected<CatalogSignature, SignatureError> parse_catalog_signature(
    std::string_view text) noexcept;

// `document` exactly as stored; `signature_text` the signature file as UTF-8; `trusted_keys` a
// JSON object of key id to the standard Base64 text of a 32-byte Ed25519 public key.
[[nodiscard]] std::expected<std::string, SignatureError> verify_catalog_signature(
    std::string_view document, std::string_view signature_text, std::string_view trusted_keys) noexcept;

}  // namespace mendly::common
