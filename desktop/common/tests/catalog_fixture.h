/*
 * Builds signed catalog folders on disk for the tests. The key pair comes from a fixed seed, and
 * the trusted-key text and the signature file are both derived from it, so they agree as long as
 * they use the same key id. Catalog text is assembled by joining strings, which lets a test put in
 * malformed records and still sign them correctly.
 */
#pragma once
// Signed catalog folders for tests, made with keys from fixed seeds.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "mendly/base/crypto.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::common::testing {

inline base::crypto::Ed25519KeyPair test_key(std::uint8_t seed_byte = 7) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(seed_byte);
  return base::crypto::Ed25519KeyPair::from_seed(seed).value();
}

// The id must equal the key_id that signature_file writes; both default to "dev".
inline std::string trusted_keys_for(const base::crypto::Ed25519KeyPair& key, std::string_view id = "dev") {
  return "{\n  \"" + std::string(id) + "\": \"" + base::crypto::base64_encode(key.public_key()) + "\"\n}\n";
}

// Digest and signature are taken over the exact bytes of the document, so one added space is
// enough to break the match.
inline std::string signature_file(std::string_view document, const base::crypto::Ed25519KeyPair& key,
                                  std::string_view signed_at = "2024-01-01T00:00:00Z",
                                  std::string_view key_id = "dev") {
  return std::string(R"({"algorithm":"ed25519","key_id":")") + std::string(key_id) +
         R"(","catalog_sha256":")" + base::crypto::sha256_hex(document) + R"(","signature":")" +
         base::crypto::base64_encode(key.sign(document)) + R"(","signed_at":")" + std::string(signed_at) +
         "\"}";
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode stops newline translation, which on Windows would change bytes that have already
  // been hashed. An existing file is replaced.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using TempDir = mendly::test_support::TempFolder;

// A function record with a Windows script entry.
inline std::string script_function(std::string_view id, std::string_view file, std::string_view sha256) {
  // Values are inserted without JSON escaping, so callers escape them first: a path that should
  // parse as \x.ps1 has to be passed as \\x.ps1.
  return std::string(R"({"id":")") + std::string(id) +
         R"(","kind":"action","title":"T","summary":"S","platforms":["windows"],"risk":"low","params":{},)"
         R"("returns":{},"timeout_sec":5,"impl":{"windows":{"type":"script","file":")" +
         std::string(file) + R"(","sha256":")" + std::string(sha256) + R"("}}})";
}

// The functions text is either empty, giving an empty array, or complete records already joined by
// commas.
inline std::string catalog_document(std::string_view functions, std::string_view version = "1.0",
                                    int format = 1) {
  return R"({"format":)" + std::to_string(format) + R"(,"version":")" + std::string(version) +
         R"(","functions":[)" + std::string(functions) + "]}";
}

// Writes catalog.json and its signature into `dir`.
inline void write_signed_catalog(const std::filesystem::path& dir, std::string_view document,
                                 const base::crypto::Ed25519KeyPair& key,
                                 std::string_view signed_at = "2024-01-01T00:00:00Z") {
  write_file(dir / "catalog.json", document);
  write_file(dir / "catalog.sig.json", signature_file(document, key, signed_at));
}

}  // namespace mendly::common::testing
