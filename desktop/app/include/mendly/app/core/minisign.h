#pragma once
// minisign signatures of update packages, checked with libsodium: the key id, the signature over
// the BLAKE2b-512 prehash of the file ("ED", what minisign 0.11 makes by default) or over the
// file itself (the legacy "Ed"), and the global signature over that signature and the trusted
// comment, so a changed comment fails too.
//
//   public key file:  "untrusted comment: ...\n" + Base64("Ed" | key id (8) | Ed25519 key (32))
//   signature file:   "untrusted comment: ...\n" + Base64(alg (2) | key id (8) | signature (64)) + "\n"
//                     "trusted comment: <text>\n" + Base64(global signature (64)) + "\n"
//
// Pure functions over the texts and bytes given; any thread.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "mendly/base/crypto.h"

namespace mendly::app::core {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  base::crypto::Ed25519PublicKey key{};
};

// A public key file's text, or its key line alone.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
// The build setting's form: the standard Base64 of a public key file.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_key_setting(
    std::string_view base64);

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for "Ed"
  std::array<std::uint8_t, 8> key_id{};
  base::crypto::Ed25519Signature signature{};
  std::string trusted_comment;
  base::crypto::Ed25519Signature global_signature{};
};

[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Checks `data` against the signature file under `key`; gives the trusted comment. Errors: "the
// signature is not a minisign signature: {why}", "the package is signed with another key", "the
// signature does not match the package", "the signature's trusted comment does not match it".
[[nodiscard]] std::expected<std::string, std::string> minisign_verify(const MinisignPublicKey& key,
                                                                      std::string_view signature_text,
                                                                      base::crypto::ByteView data);

}  // namespace mendly::app::core
