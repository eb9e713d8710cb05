/*
 * Parses minisign public keys and signature texts and checks a package against them. A key comes
 * either as the text of a key file or as Base64 of that whole text, and both ways end in
 * parse_minisign_public_key. minisign_verify parses the signature, compares the key ids, checks
 * the data and then the trusted comment, and hands that comment out only when every step has
 * passed. Failures come back as sentences.
 */
#include "mendly/app/core/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mendly::app::core {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The text cut into lines; a final line break ends the last line, "\r" before it is dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
  // The lines are views into `text` and must not outlive it. "a\r\nb\n" gives "a" and "b", "a\n\n"
  // gives "a" and an empty line, and an empty text gives no lines at all.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const auto lines = text_lines(text);
  std::string_view line;
  // A single line is the bare key; with two lines the first has to be the comment of a key file.
  if (lines.size() == 1) {
    line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
    line = lines[1];
  } else {
    return std::unexpected(std::string("the update key is not a minisign public key"));
  }
  auto bytes = base::crypto::base64_decode(line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size is tested before the bytes
  // are indexed, and the copies below rely on it.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("the update key is not a minisign public key"));
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_key_setting(std::string_view base64) {
  // The setting holds the whole key file in Base64, so the key line inside it is decoded a second
  // time by the parser.
  auto file = base::crypto::base64_decode(base64);
  if (!file) return std::unexpected(std::string("the update key is not a minisign public key"));
  return parse_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const auto bad = [](std::string_view why) {
    return std::unexpected(std::string("the signature is not a minisign signature: ") + std::string(why));
  };
  const auto lines = text_lines(text);
  // A final line break adds no line, but a blank line after the fourth makes five and is refused.
  if (lines.size() != 4) return bad("it does not have four lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return bad("its first line is not an untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return bad("its third line is not a trusted comment");
  auto signature = base::crypto::base64_decode(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the copies below depend on this
  // size.
  if (!signature || signature->size() != 74) return bad("its signature line is not 74 bytes of Base64");
  auto global = base::crypto::base64_decode(lines[3]);
  if (!global || global->size() != 64) return bad("its global signature is not 64 bytes of Base64");
  MinisignSignature out;
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  // The case of the second letter matters: "ED" signs the BLAKE2b-512 hash of the data, "Ed" the
  // data itself.
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm == "Ed") {
    out.prehashed = false;
  } else {
    return bad("its algorithm is neither ED nor Ed");
  }
  std::memcpy(out.key_id.data(), signature->data() + 2, 8);
  std::memcpy(out.signature.data(), signature->data() + 10, 64);
  // The prefix is cut off because the global signature covers the comment without it.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

std::expected<std::string, std::string> minisign_verify(const MinisignPublicKey& key,
                                                        std::string_view signature_text,
                                                        base::crypto::ByteView data) {
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return std::unexpected(std::move(signature).error());
  // Comparing the ids first gives a clearer message for a wrong key; the id proves nothing by
  // itself, the checks below do.
  if (signature->key_id != key.key_id)
    return std::unexpected(std::string("the package is signed with another key"));
  bool verified = false;
  if (signature->prehashed) {
    const auto digest = base::crypto::blake2b_512(data);
    verified = base::crypto::ed25519_verify(key.key, digest, signature->signature);
  } else {
    verified = base::crypto::ed25519_verify(key.key, data, signature->signature);
  }
  if (!verified) return std::unexpected(std::string("the signature does not match the package"));
  // The global signature covers the 64 signature bytes followed directly by the trusted comment,
  // so a 10-byte comment makes 74 bytes to check. This ties the comment to this one signature.
  std::vector<std::uint8_t> global(signature->signature.begin(), signature->signature.end());
  global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (!base::crypto::ed25519_verify(key.key, global, signature->global_signature)) {
    return std::unexpected(std::string("the signature's trusted comment does not match it"));
  }
  return std::move(signature->trusted_comment);
}

}  // namespace mendly::app::core
