/*
 * Decides whether a catalog document matches its detached signature and, if so, returns the id of
 * the key that signed it. The signature text is parsed into five strings, the named key is looked
 * up in a JSON map of key ids, the document's hash is compared, and the Ed25519 signature is then
 * checked over the document's bytes. Each step returns its own kind of SignatureError, and the
 * first failure ends the check. Both JSON readers return unlocated faults that their callers place
 * with the same reader.
 */
#include "mendly/common/catalog_signature.h"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <map>
#include <new>

#include "mendly/base/expected.h"
#include "mendly/base/json_reader.h"

namespace mendly::common {
namespace {

using base::json::Reader;
using base::json::ReadError;
using base::json::ReadResult;
using Ok = std::monostate;

ReadResult<CatalogSignature> read_signature(Reader& r) {
  static constexpr std::array<std::string_view, 5> kNames{"algorithm", "key_id", "catalog_sha256",
                                                          "signature", "signed_at"};
  CatalogSignature out;
  // Runs parallel to kNames, so slots[i] must point at the member named by kNames[i]. The pointers
  // refer to `out` and are used only before it is returned.
  std::array<std::string*, 5> slots{&out.algorithm, &out.key_id, &out.catalog_sha256, &out.signature,
                                    &out.signed_at};
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  // Only the object form is accepted; the array form that the catalog's records allow is refused.
  if (*next != '{') return std::unexpected(r.invalid_type("struct CatalogSignature"));
  MENDLY_TRY(Ok begun, r.begin_object());
  (void)begun;
  std::bitset<5> seen;
  while (true) {
    MENDLY_TRY(auto key, r.next_key());
    if (!key) break;
    std::size_t index = kNames.size();
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      // No break is needed, since the names are distinct and at most one can match. An index left
      // at kNames.size() marks an unknown member, whose value is skipped below.
      if (kNames[i] == *key) index = i;
    }
    if (index < kNames.size() && seen.test(index)) {
      return std::unexpected(r.locate_in_object(ReadError{fmt::format("duplicate field `{}`", *key)}));
    }
    MENDLY_TRY(Ok colon, r.colon());
    (void)colon;
    if (index == kNames.size()) {
      MENDLY_TRY(Ok skipped, r.skip_value());
      (void)skipped;
      continue;
    }
    seen.set(index);
    MENDLY_TRY(*slots[index], r.read_string());
  }
  // All five fields are required, and the first absent one in the order of kNames is reported.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (!seen.test(i))
      return std::unexpected(r.locate_in_object(ReadError{fmt::format("missing field `{}`", kNames[i])}));
  }
  MENDLY_TRY(Ok closed, r.end_object());
  (void)closed;
  MENDLY_TRY(Ok finished, r.finish());
  (void)finished;
  return out;
}

// Key id to Base64 key text; a key id named twice keeps its last value.
ReadResult<std::map<std::string, std::string>> read_trusted_keys(Reader& r) {
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next != '{') return std::unexpected(r.invalid_type("a map"));
  MENDLY_TRY(Ok begun, r.begin_object());
  (void)begun;
  std::map<std::string, std::string> out;
  while (true) {
    MENDLY_TRY(auto key, r.next_key());
    if (!key) break;
    MENDLY_TRY(Ok colon, r.colon());
    (void)colon;
    MENDLY_TRY(auto value, r.read_string());
    out.insert_or_assign(std::move(*key), std::move(value));
  }
  MENDLY_TRY(Ok closed, r.end_object());
  (void)closed;
  MENDLY_TRY(Ok finished, r.finish());
  (void)finished;
  return out;
}

}  // namespace

std::string SignatureError::text() const {
  switch (kind_) {
    case Kind::invalid_json:
      return fmt::format("the signature file is not valid JSON: {}", detail_);
    case Kind::unsupported_algorithm:
      return fmt::format("unsupported algorithm \"{}\"", detail_);
    case Kind::unknown_key_id:
      return fmt::format("unknown key id \"{}\"", detail_);
    case Kind::bad_public_key:
      return fmt::format("bad public key \"{}\"", detail_);
    case Kind::catalog_changed:
      return "catalog.json has changed since it was signed";
    case Kind::mismatch:
      return "the signature does not match";
  }
  // Reached only if kind_ holds none of the listed values. The switch has no default label, so a
  // compiler can warn when a new kind is not handled.
  return "the signature does not match";
}

std::expected<CatalogSignature, SignatureError> parse_catalog_signature(std::string_view text) noexcept {
  try {
    Reader reader(text);
    auto signature = read_signature(reader);
    // The fault is located while `reader` still exists and then flattened to text, because
    // SignatureError carries a string and not a ReadError.
    if (!signature)
      return std::unexpected(SignatureError::invalid_json(reader.locate(signature.error()).to_text()));
    return std::move(*signature);
  } catch (const std::bad_alloc&) {
    return std::unexpected(SignatureError::invalid_json("out of memory"));
  }
}

std::expected<std::string, SignatureError> verify_catalog_signature(std::string_view document,
                                                                    std::string_view signature_text,
                                                                    std::string_view trusted_keys) noexcept {
  try {
    MENDLY_TRY(const auto signature, parse_catalog_signature(signature_text));
    // Tested before the key list is parsed, so an unsupported algorithm is reported even if that
    // list is malformed.
    if (signature.algorithm != "ed25519")
      return std::unexpected(SignatureError::unsupported_algorithm(signature.algorithm));

    Reader key_reader(trusted_keys);
    auto keys = read_trusted_keys(key_reader);
    if (!keys)
      return std::unexpected(SignatureError::invalid_json(key_reader.locate(keys.error()).to_text()));
    const auto key = keys->find(signature.key_id);
    if (key == keys->end()) return std::unexpected(SignatureError::unknown_key_id(signature.key_id));

    // The comparison is textual, so the recorded hash must have the same letter case as sha256_hex
    // produces. It gives a changed document its own error; the signature below is checked over the
    // document itself, not over this hash.
    if (sha256_hex(document) != signature.catalog_sha256)
      return std::unexpected(SignatureError::catalog_changed());

    // The order inside the condition matters: the decoded value is tested before it is
    // dereferenced, and its size before it is examined as a curve point.
    const auto public_key = base::crypto::base64_decode(key->second);
    if (!public_key || public_key->size() != base::crypto::kEd25519PublicKeySize ||
        !base::crypto::is_ed25519_point(*public_key)) {
      return std::unexpected(SignatureError::bad_public_key(signature.key_id));
    }
    // Undecodable text or a wrong length is reported as a mismatch, the same result as a signature
    // that fails verification.
    const auto signature_bytes = base::crypto::base64_decode(signature.signature);
    if (!signature_bytes || signature_bytes->size() != base::crypto::kEd25519SignatureSize) {
      return std::unexpected(SignatureError::mismatch());
    }
    if (!base::crypto::ed25519_verify(*public_key, base::crypto::as_bytes(document), *signature_bytes)) {
      return std::unexpected(SignatureError::mismatch());
    }
    return signature.key_id;
  } catch (const std::bad_alloc&) {
    // Running out of memory also ends in an error, so a check that could not be completed does not
    // return a key id.
    return std::unexpected(SignatureError::mismatch());
  }
}

}  // namespace mendly::common
