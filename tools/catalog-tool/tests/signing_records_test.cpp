// The records the tool writes: signing key text, signature record and trusted-key text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "mendly/base/crypto.h"
#include "mendly/base/text.h"
#include "mendly/base/time.h"
#include "mendly/catalog_tool/document_signature.h"
#include "mendly/catalog_tool/signing_key.h"
#include "mendly/catalog_tool/trusted_keys_text.h"
#include "mendly/common/catalog_signature.h"
#include "tool_fixture.h"

namespace mendly::catalog_tool {
namespace {

namespace crypto = base::crypto;
using testing::kRfcPublicKeyBase64;
using testing::kRfcSeedHex;

// The key pair of the RFC seed, made through parse_signing_key, so a break in that parser also
// shows in the tests that sign.
crypto::Ed25519KeyPair rfc_key() {
  auto seed = parse_signing_key(kRfcSeedHex);
  return crypto::Ed25519KeyPair::from_seed(seed.value().view()).value();
}

// Turns secret bytes into a plain string for comparison. The length comes from the buffer, which
// holds no closing zero.
std::string text_of(const crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.view().data()), bytes.size()};
}

TEST(SigningKey, ReadsTheSeedTextAndWritesItBack) {
  const std::string upper = [] {
    std::string s(kRfcSeedHex);
    for (char& c : s) c = base::text::ascii_to_upper(c);
    return s;
  }();
  const std::string digits(kRfcSeedHex);
  struct Case {
    const char* note;
    std::string text;
    bool ok;
  };
  // White space is allowed around the digits but not between them, and either case of letter will
  // do. The refused lengths, 63 and 65, sit on both sides of the required 64.
  const Case cases[] = {
      {"as keygen writes it", digits + "\n", true},
      {"upper-case digits", upper, true},
      {"white space around, CRLF from an editor", " \t" + digits + "\r\n", true},
      {"63 digits, one short", digits.substr(1), false},
      {"65 digits, one over", digits + "0", false},
      {"a letter that is no digit", "g" + digits.substr(1), false},
      {"white space inside", digits.substr(0, 32) + " " + digits.substr(32), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto seed = parse_signing_key(c.text);
    // Fatal, since the branches below read either the seed or the error, and only the one that is
    // present may be touched.
    ASSERT_EQ(seed.has_value(), c.ok);
    if (c.ok) {
      // The encoder writes lower-case digits, so the upper-case text must come back as the same
      // lower-case seed.
      EXPECT_EQ(crypto::hex_encode(seed->view()), kRfcSeedHex);
    } else {
      EXPECT_EQ(seed.error().code, "bad_signing_key");
      // An error message must not repeat the key. Digits 3 to 18 of the seed occur in each refused
      // text except the empty one, so an echoed input would be found.
      EXPECT_THAT(seed.error().message, ::testing::Not(::testing::HasSubstr(digits.substr(2, 16))));
    }
  }
  const auto seed = parse_signing_key(kRfcSeedHex).value();
  EXPECT_EQ(text_of(signing_key_text(seed.view())), digits + "\n");
}

TEST(SignatureRecord, IsTheFixedRecordThatTheProgramsVerify) {
  const auto key = rfc_key();
  const std::string document = "{\"format\":1}\n";
  // The last 999 milliseconds must be cut off, not rounded: the record says 22:13:20Z, not
  // 22:13:21Z.
  const auto signed_at = base::from_unix_millis(1'700'000'000'999);
  const std::string record = signature_record(document, key, "dev", signed_at);

  // Ed25519 signatures are deterministic, so signing the document again here gives the same bytes
  // as in the record, and the whole line can be compared.
  EXPECT_EQ(record, R"({"algorithm":"ed25519","key_id":"dev","catalog_sha256":")" +
                        crypto::sha256_hex(document) + R"(","signature":")" +
                        crypto::base64_encode(key.sign(document)) +
                        R"(","signed_at":"2023-11-14T22:13:20Z"})" + "\n");
  const std::string keys = trusted_keys_text("dev", key.public_key());
  EXPECT_EQ(common::verify_catalog_signature(document, record, keys), "dev");
  // One added space is reported as a changed catalog and not as a bad signature, which tells the
  // user that the document is at fault and not the key.
  EXPECT_EQ(common::verify_catalog_signature(document + " ", record, keys),
            std::unexpected(common::SignatureError::catalog_changed()));
}

TEST(TrustedKeysText, OneKeyOverThreeLines) {
  const auto key = rfc_key();
  const std::string text = trusted_keys_text("dev", key.public_key());
  EXPECT_EQ(text, "{\n  \"dev\": \"" + std::string(kRfcPublicKeyBase64) + "\"\n}\n");
  // The same 60 bytes that the built-in catalog's test expects for a three-letter id; a change of
  // layout breaks both.
  EXPECT_EQ(text.size(), 60u);
  EXPECT_TRUE(check_trusted_keys(text).has_value());
}

TEST(TrustedKeysText, CheckNamesWhatIsWrong) {
  // 32 bytes make 44 Base64 characters, the last one "=" for padding; cutting the text to 43
  // removes just that.
  const std::string good(kRfcPublicKeyBase64);
  // 32 bytes that are not a point on the curve (y = 2 has no square root for x).
  const std::string off_curve = crypto::base64_encode(std::vector<std::uint8_t>{
      2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    const char* note;
    std::string text;
    std::string message;  // how the message begins (the reader's position follows); empty: usable
  };
  // The bad keys stop at different steps: the one without padding at decoding, the 31 bytes at the
  // size, and the one off the curve, which has the right size, at the point test. An id given
  // twice is refused by the strict JSON reader before any key is looked at.
  const Case cases[] = {
      {"two keys", R"({"a":")" + good + R"(","b":")" + good + R"("})", ""},
      {"not JSON", "{", "not valid JSON: EOF while parsing an object at line 1 column "},
      {"an array", "[]", "not a JSON object of key ids and public keys"},
      {"no key", "{}", "it names no key"},
      {"a number for a key", R"({"dev":1})", "the key of \"dev\" is not a JSON string"},
      {"key without its padding", R"({"dev":")" + good.substr(0, 43) + R"("})",
       "the key of \"dev\" is not the Base64 text of an Ed25519 public key"},
      {"31 bytes", R"({"dev":")" + crypto::base64_encode(std::vector<std::uint8_t>(31, 1)) + R"("})",
       "the key of \"dev\" is not the Base64 text of an Ed25519 public key"},
      {"no curve point", R"({"dev":")" + off_curve + R"("})",
       "the key of \"dev\" is not the Base64 text of an Ed25519 public key"},
      {"an id twice", R"({"dev":")" + good + R"(","dev":")" + good + R"("})",
       "not valid JSON: duplicate field `dev` at line 1 column "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto checked = check_trusted_keys(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value());
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().code, "bad_trusted_keys");
      // Only the beginning is compared, because JSON errors go on with a column number that the
      // table leaves out.
      EXPECT_THAT(checked.error().message, ::testing::StartsWith(c.message));
    }
  }
}

TEST(KeyId, CharactersAndLength) {
  EXPECT_TRUE(is_valid_key_id("dev"));
  EXPECT_TRUE(is_valid_key_id("mendly-2025_1.a"));
  EXPECT_TRUE(is_valid_key_id(std::string(64, 'k')));   // at the limit
  EXPECT_FALSE(is_valid_key_id(std::string(65, 'k')));  // one past it
  EXPECT_FALSE(is_valid_key_id(""));
  EXPECT_FALSE(is_valid_key_id("a/b"));
  // A quotation mark would need escaping in JSON, and the allowed characters need none.
  EXPECT_FALSE(is_valid_key_id("a\"b"));
  // "é" is not ASCII; its bytes match none of the allowed ranges.
  EXPECT_FALSE(is_valid_key_id("clé"));
}

}  // namespace
}  // namespace mendly::catalog_tool
