#pragma once
// Hashes, Ed25519 signatures, Base64, random bytes and secret handling, all over libsodium.
//
// Contracts callers rely on:
// - ed25519_verify is the strict form: S must be below the group order, and a small-order R or
//   public key is refused, so a signature verifies the same way wherever it is checked.
// - base64_decode accepts exactly what base64_encode writes: the standard alphabet, "=" padding
//   present and complete, zero bits after the last byte, no white space. base64url_* is the
//   URL-safe alphabet without padding, just as strict.
// - Secret material lives in SecretBytes, which wipes its buffer when it goes away.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mendly/base/expected.h"

namespace mendly::base::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kSha512Size = 64;
inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Sha256Digest = std::array<std::uint8_t, kSha256Size>;
using Sha512Digest = std::array<std::uint8_t, kSha512Size>;
using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

// The bytes of a text, for hashing or signing it as written.
[[nodiscard]] inline ByteView as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

[[nodiscard]] Sha256Digest sha256(ByteView data) noexcept;
[[nodiscard]] Sha512Digest sha512(ByteView data) noexcept;
// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(ByteView data);
[[nodiscard]] inline std::string sha256_hex(std::string_view text) {
  return sha256_hex(as_bytes(text));
}

// BLAKE2b with a 64-byte digest and no key (libsodium's crypto_generichash), fed piece by piece,
// so a large file is hashed without being held whole: the prehash of minisign's "ED" signatures.
class Blake2b512 {
 public:
  Blake2b512() noexcept;
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  ~Blake2b512();

  void update(ByteView data) noexcept;
  // The digest of everything given; the hasher is used up.
  [[nodiscard]] Sha512Digest finish() noexcept;

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};  // crypto_generichash_state
};

// BLAKE2b-512 of one buffer.
[[nodiscard]] Sha512Digest blake2b_512(ByteView data) noexcept;

// Lower-case hexadecimal of any bytes.
[[nodiscard]] std::string hex_encode(ByteView data);

// Overwrites memory in a way the compiler may not drop.
void secure_zero(std::span<std::uint8_t> data) noexcept;
void secure_zero(std::string& text) noexcept;

// Equality whose running time does not depend on where the contents differ. Inputs of different
// lengths are unequal (lengths are not treated as secret).
[[nodiscard]] bool constant_time_equal(ByteView a, ByteView b) noexcept;

// A move-only byte buffer for keys and seeds; wiped on destruction, on move-from and on clear().
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  explicit SecretBytes(ByteView data) : bytes_(data.begin(), data.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { clear(); }

  [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return bytes_; }
  [[nodiscard]] std::span<std::uint8_t> mutable_view() noexcept { return bytes_; }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  void clear() noexcept;

 private:
  std::vector<std::uint8_t> bytes_;
};

// An Ed25519 signing key made from its 32-byte RFC 8032 seed. The expanded secret is wiped when
// the key goes away.
class Ed25519KeyPair {
 public:
  // Error code "crypto" when the seed is not exactly 32 bytes.
  [[nodiscard]] static Result<Ed25519KeyPair> from_seed(ByteView seed);

  [[nodiscard]] const Ed25519PublicKey& public_key() const noexcept { return public_key_; }
  [[nodiscard]] Ed25519Signature sign(ByteView message) const noexcept;
  [[nodiscard]] Ed25519Signature sign(std::string_view message) const noexcept {
    return sign(as_bytes(message));
  }

 private:
  Ed25519KeyPair() = default;
  Ed25519PublicKey public_key_{};
  SecretBytes secret_key_;  // libsodium's 64-byte form: seed followed by the public key
};

// Strict Ed25519 verification; false also for a key or signature of the wrong length.
[[nodiscard]] bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) noexcept;

// True when the 32 bytes decompress to a point on the Ed25519 curve (small-order points included;
// those are refused later by ed25519_verify).
[[nodiscard]] bool is_ed25519_point(ByteView public_key) noexcept;

// Standard Base64 (RFC 4648 section 4) with "=" padding.
[[nodiscard]] std::string base64_encode(ByteView data);
// Error code "bad_base64"; the message says what is wrong with the text.
[[nodiscard]] Result<Bytes> base64_decode(std::string_view text);

// URL-safe Base64 (RFC 4648 section 5) without padding.
[[nodiscard]] std::string base64url_encode(ByteView data);
[[nodiscard]] Result<Bytes> base64url_decode(std::string_view text);

// Bytes from the system's cryptographic random source. Error code "crypto" when the source could
// not be set up.
[[nodiscard]] Result<Bytes> random_bytes(std::size_t count);
[[nodiscard]] Result<SecretBytes> random_secret(std::size_t count);

// A random (version 4) UUID as RFC 9562 writes it: 36 characters, lower-case hex in 8-4-4-4-12
// groups, version nibble 4 and variant bits 10. Error code "crypto" as for random_bytes.
[[nodiscard]] Result<std::string> random_uuid_v4();

}  // namespace mendly::base::crypto
