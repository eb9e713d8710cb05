#pragma once
// Signing a catalog.json or a front-end package's manifest.json: the signature record that the
// programs check with verify_catalog_signature (both documents use the catalog's record; for a
// manifest, catalog_sha256 holds the manifest's hash).
#include <string>
#include <string_view>

#include "mendly/base/crypto.h"
#include "mendly/base/time.h"

namespace mendly::catalog_tool {

// The document that a folder's signature covers, and the file it goes into.
struct SignedDocument {
  std::string_view document_name;   // "catalog.json" or "manifest.json"
  std::string_view signature_name;  // "catalog.sig.json" or "manifest.sig.json"
};
inline constexpr SignedDocument kCatalogDocument{"catalog.json", "catalog.sig.json"};
inline constexpr SignedDocument kManifestDocument{"manifest.json", "manifest.sig.json"};

// The signature file's text: one compact JSON object with the members in their declared order
// (algorithm "ed25519", key_id, catalog_sha256, signature, signed_at) and a final line break.
// `document` is signed exactly as given; signed_at is RFC 3339 UTC to the second.
[[nodiscard]] std::string signature_record(std::string_view document, const base::crypto::Ed25519KeyPair& key,
                                           std::string_view key_id, base::WallTime signed_at);

}  // namespace mendly::catalog_tool
