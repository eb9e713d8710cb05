#pragma once
// The trusted-key text built into both programs: the JSON object from key id to the Base64 text of
// an Ed25519 public key that every catalog and front-end package signature is checked against
// (verify_catalog_signature, load_catalog_dir). It is a build setting, MENDLY_TRUSTED_KEYS; when
// none is given it is the build's development key pair under the key id "dev". The programs never
// take trusted keys from a file, a setting or a request.
//
// Defined by the build's generated source: link mendly::trusted_keys.
#include <string_view>

namespace mendly::common {

// The text byte for byte as the build setting gives it; valid for the life of the program.
[[nodiscard]] std::string_view builtin_trusted_keys() noexcept;

}  // namespace mendly::common
