#pragma once
// The trusted-key text: a JSON object from key id to the standard Base64 text of a 32-byte
// Ed25519 public key, as the programs carry it built in and pass it to verify_catalog_signature.
#include <string>
#include <string_view>

#include "mendly/base/crypto.h"
#include "mendly/base/expected.h"

namespace mendly::catalog_tool {

// One member over three lines with a final line break:
//   {
//     "dev": "<44 Base64 characters>"
//   }
// With a three-letter key id this is 60 bytes: 2 + (2 + 5 + 2 + 46 + 1) + 2.
[[nodiscard]] std::string trusted_keys_text(std::string_view key_id,
                                            const base::crypto::Ed25519PublicKey& key);

// A trusted-key text that the programs could carry: a JSON object (read strictly, so a key id
// given twice is refused) with at least one member, each value the Base64 text of a point on the
// Ed25519 curve. Error code "bad_trusted_keys"; the message names the offending key id.
[[nodiscard]] base::Result<void> check_trusted_keys(std::string_view text);

// Key ids that the tool writes: 1 to 64 characters from A-Z, a-z, 0-9, ".", "_" and "-".
[[nodiscard]] bool is_valid_key_id(std::string_view key_id) noexcept;

}  // namespace mendly::catalog_tool
