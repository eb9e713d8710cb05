/*
 * Wraps libsodium and OpenSSL for hashing, hex and Base64 text, Ed25519 signatures, random values
 * and the wiping of secrets. The two Base64 forms share encode and decode and differ only in the
 * variant passed in; when decoding fails, the text is examined a second time to word the error.
 * Paths that may be the first to use libsodium go through sodium_ready. Verification answers
 * malformed input with false, while decoding, key creation and random values report failure
 * through Result.
 */
#include "mendly/base/crypto.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>

namespace mendly::base::crypto {
namespace {

// libsodium wants sodium_init before anything else; a function-local static makes the first call
// from any thread the only one. It fails only when the random source cannot be opened.
bool sodium_ready() noexcept {
  // sodium_init gives 0 on the first start, 1 when the library was already started and -1 on
  // failure, so 1 must count as success too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Error crypto_error(std::string message) {
  return Error{"crypto", std::move(message)};
}

Error base64_error(std::string message) {
  return Error{"bad_base64", std::move(message)};
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool in_alphabet(char c, int variant) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (variant == sodium_base64_VARIANT_ORIGINAL) return c == '+' || c == '/';
  return c == '-' || c == '_';
}

// libsodium only says "invalid"; this names the first thing wrong, for the error's message.
Error describe_base64_failure(std::string_view text, int variant) {
  const bool padded = variant == sodium_base64_VARIANT_ORIGINAL;
  // White space lies outside the alphabet as well, so this test has to come first or its more
  // exact message would never be given.
  if (std::ranges::any_of(text, is_space)) return base64_error("the Base64 text contains white space");
  if (std::ranges::any_of(text, [&](char c) { return c != '=' && !in_alphabet(c, variant); })) {
    return base64_error("the Base64 text contains a character outside its alphabet");
  }
  const auto first_pad = text.find('=');
  if (first_pad != std::string_view::npos) {
    if (!padded) return base64_error("the Base64 text must not carry \"=\" padding");
    const bool only_pad_after = text.find_first_not_of('=', first_pad) == std::string_view::npos;
    // Padding must run unbroken to the end and be at most two characters: "QQ=Q" fails the first
    // condition, "Q===" the second.
    if (!only_pad_after || text.size() - first_pad > 2) {
      return base64_error("the Base64 text has \"=\" padding in the wrong place");
    }
  }
  if (padded && text.size() % 4 != 0) return base64_error("the Base64 text is missing its \"=\" padding");
  // Four characters carry three bytes. A single one left over, as in a text of 5, holds only 6
  // bits and cannot make a byte.
  if (text.size() % 4 == 1) return base64_error("the Base64 text has an impossible length");
  if (first_pad != std::string_view::npos && (text.size() % 4 != 0 || first_pad % 4 < 2)) {
    return base64_error("the Base64 text has \"=\" padding in the wrong place");
  }
  // What remains is a last character with stray low bits. "QQ==" is the byte 0x41, but "QR=="
  // would give the same byte with 0001 left over, so accepting it would allow two texts for one
  // value.
  return base64_error("the Base64 text has non-zero bits after its last byte");
}

std::string encode(ByteView data, int variant) {
  // The length macro counts the terminating NUL: one byte of data needs 5 with padding and 3
  // without, which leaves 4 or 2 characters after the resize below.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL libsodium writes
  return out;
}

Result<Bytes> decode(std::string_view text, int variant) {
  // libsodium 1.0.18 decodes bytes 0x80-0xFF as if they were alphabet characters, so two
  // different texts would give the same key or signature bytes: check the alphabet ourselves.
  if (std::ranges::any_of(text, [&](char c) { return c != '=' && !in_alphabet(c, variant); })) {
    return std::unexpected(describe_base64_failure(text, variant));
  }
  // Room for every full group of four plus one partial group, since unpadded text need not be a
  // multiple of 4. Seven characters get 1 * 3 + 3 = 6 bytes and decode to 5; the resize below cuts
  // the rest.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr /*no ignored chars*/,
                        &written, nullptr /*whole text must decode*/, variant) != 0) {
    return std::unexpected(describe_base64_failure(text, variant));
  }
  out.resize(written);
  return out;
}

}  // namespace

Sha256Digest sha256(ByteView data) noexcept {
  Sha256Digest out{};
  // OpenSSL's one-shot digest uses the processor's SHA instructions where it has them: several
  // times libsodium's portable code on the package and catalog files that are checked on download.
  SHA256(data.data(), data.size(), out.data());
  return out;
}

// The methods below cast state_ to libsodium's type, so a library state larger than the buffer
// would be written past its end. This stops the build instead.
static_assert(sizeof(crypto_generichash_state) <= 384, "the BLAKE2b state must fit its buffer");

Blake2b512::Blake2b512() noexcept {
  sodium_ready();
  (void)crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                                kSha512Size);
}

Blake2b512::~Blake2b512() {
  sodium_memzero(state_.data(), state_.size());
}

void Blake2b512::update(ByteView data) noexcept {
  (void)crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), data.data(),
                                  data.size());
}

// Ends the hash, so it belongs after the last update and is called once per object. BLAKE2b mixes
// the digest length into its result, so the length here has to match the one given in the
// constructor.
Sha512Digest Blake2b512::finish() noexcept {
  Sha512Digest out{};
  (void)crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), out.data(),
                                 out.size());
  return out;
}

Sha512Digest blake2b_512(ByteView data) noexcept {
  Blake2b512 hasher;
  hasher.update(data);
  return hasher.finish();
}

Sha512Digest sha512(ByteView data) noexcept {
  sodium_ready();
  Sha512Digest out{};
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

std::string hex_encode(ByteView data) {
  // sodium_bin2hex also writes a NUL and needs room for it: 2 bytes of data take a buffer of 5,
  // cut to 4 characters afterwards.
  std::string out(data.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data.data(), data.size());
  out.resize(data.size() * 2);
  return out;
}

std::string sha256_hex(ByteView data) {
  return hex_encode(sha256(data));
}

void secure_zero(std::span<std::uint8_t> data) noexcept {
  if (!data.empty()) sodium_memzero(data.data(), data.size());
}

void secure_zero(std::string& text) noexcept {
  // The wipe has to precede clear(), which sets the size to 0 and would leave nothing to
  // overwrite.
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

bool constant_time_equal(ByteView a, ByteView b) noexcept {
  // Only the contents are compared in constant time; a difference in length returns at once, so
  // the time taken can reveal it.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old secret is wiped before the move, which may free its memory with the bytes still in
    // it. Without the self-check above, assigning an object to itself would erase its own secret
    // here.
    clear();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::clear() noexcept {
  secure_zero(std::span<std::uint8_t>(bytes_));
  bytes_.clear();
}

Result<Ed25519KeyPair> Ed25519KeyPair::from_seed(ByteView seed) {
  // libsodium takes the seed as a bare pointer and reads 32 bytes from it, so a shorter one would
  // be read past its end. The same seed gives the same key pair each time.
  if (seed.size() != kEd25519SeedSize) {
    return std::unexpected(crypto_error("an Ed25519 seed must be 32 bytes long"));
  }
  sodium_ready();
  Ed25519KeyPair pair;
  pair.secret_key_ = SecretBytes(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(pair.public_key_.data(), pair.secret_key_.mutable_view().data(), seed.data());
  return pair;
}

Ed25519Signature Ed25519KeyPair::sign(ByteView message) const noexcept {
  Ed25519Signature out{};
  crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), secret_key_.view().data());
  return out;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) noexcept {
  // The library call takes no lengths for the key and signature, so both sizes are checked before
  // their pointers are handed over. A wrong size counts as a failed verification.
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  sodium_ready();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) ==
         0;
}

bool is_ed25519_point(ByteView public_key) noexcept {
  if (public_key.size() != kEd25519PublicKeySize) return false;
  sodium_ready();
  // crypto_core_ed25519_add only decompresses its operands and checks the curve equation, unlike
  // crypto_core_ed25519_is_valid_point, which also refuses small-order and torsion points.
  std::array<std::uint8_t, crypto_core_ed25519_BYTES> sum{};
  // The key is added to itself only to have it decoded; the sum is thrown away and the return code
  // is the answer.
  return crypto_core_ed25519_add(sum.data(), public_key.data(), public_key.data()) == 0;
}

std::string base64_encode(ByteView data) {
  return encode(data, sodium_base64_VARIANT_ORIGINAL);
}

Result<Bytes> base64_decode(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(ByteView data) {
  return encode(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<Bytes> base64url_decode(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<Bytes> random_bytes(std::size_t count) {
  if (!sodium_ready()) return std::unexpected(crypto_error("the system's random source is unavailable"));
  Bytes out(count);
  if (count != 0) randombytes_buf(out.data(), count);
  return out;
}

Result<SecretBytes> random_secret(std::size_t count) {
  if (!sodium_ready()) return std::unexpected(crypto_error("the system's random source is unavailable"));
  SecretBytes out(count);
  // The random bytes are written straight into the SecretBytes, so no second copy stays behind in
  // an ordinary buffer.
  if (count != 0) randombytes_buf(out.mutable_view().data(), count);
  return out;
}

Result<std::string> random_uuid_v4() {
  MENDLY_TRY(auto b, random_bytes(16));
  // Each mask keeps the random low bits and sets the fixed high ones: 0xAB becomes 0x4B here, and
  // 0xFF becomes 0xBF in byte 8. In the text the third group therefore starts with 4 and the
  // fourth with 8, 9, a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  const std::string hex = hex_encode(b);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

}  // namespace mendly::base::crypto
