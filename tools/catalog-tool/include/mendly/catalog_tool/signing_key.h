#pragma once
// The signing key file of catalogs and front-end packages: the 32-byte Ed25519 seed (RFC 8032) as
// 64 hexadecimal digits followed by a line break. Text, so that a release can keep it as a CI
// secret; the file is written for its owner alone (mode 0600).
//
// What callers rely on:
// - parse_signing_key accepts the 64 digits in either case, with white space (a line break from
//   an editor or a CI variable) before and after them, and nothing else. Error code
//   "bad_signing_key"; the message never quotes the file's content.
// - Every buffer that holds the seed or its text is wiped when it goes away.
#include <string_view>

#include "mendly/base/crypto.h"
#include "mendly/base/expected.h"

namespace mendly::catalog_tool {

[[nodiscard]] base::Result<base::crypto::SecretBytes> parse_signing_key(std::string_view text);

// The file's content for `seed`: 64 lower-case hexadecimal digits and "\n".
[[nodiscard]] base::crypto::SecretBytes signing_key_text(base::crypto::ByteView seed);

}  // namespace mendly::catalog_tool
