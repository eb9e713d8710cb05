/*
 * Checks a catalog's detached signature through verify_catalog_signature: which failure wins when
 * several apply, how it is worded, and which bytes the signature covers. The fixture derives the
 * trusted-key JSON and a good signature file from one key and one document, and the tests spoil
 * parts of them. The last test feeds known Ed25519 edge cases through the same entry point,
 * wrapping the raw key, message and signature in the JSON it reads.
 */
#include "mendly/common/catalog_signature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "catalog_fixture.h"

namespace mendly::common {
namespace {

using testing::signature_file;
using testing::test_key;
using testing::trusted_keys_for;

// Member order matters: keys is built from key, and good from document and key, so both inputs
// must be declared first.
class CatalogSignatureTest : public ::testing::Test {
 protected:
  const base::crypto::Ed25519KeyPair key = test_key();
  const std::string document = "{\"format\":1}\n";
  const std::string keys = trusted_keys_for(key);
  const std::string good = signature_file(document, key);

  // The good signature file with one member's value replaced.
  std::string with(std::string_view member, std::string_view value) const {
    // Works on a parsed copy, so good stays intact. The dump writes the members in name order, and
    // the signature still holds because it covers the document, not this file.
    auto object = nlohmann::json::parse(good);
    object[std::string(member)] = value;
    return object.dump();
  }
  std::string verify(std::string_view doc, std::string_view sig, std::string_view trusted) const {
    // Folds both outcomes into one string, so a table row needs a single expected text; the "ok:"
    // prefix keeps a key id apart from an error text.
    const auto result = verify_catalog_signature(doc, sig, trusted);
    return result ? "ok:" + *result : result.error().text();
  }
};

// The rows fix the order algorithm, key id, document hash, public key, signature. Several break
// two things at once: with algorithm "rsa" and no trusted keys, the algorithm must be the one
// reported.
TEST_F(CatalogSignatureTest, ChecksInTheirOrder) {
  const std::string bad_key = R"({"dev":"AAAA"})";
  // One trailing space leaves the JSON value the same but changes the bytes, and the bytes are
  // what is hashed and signed.
  const std::string changed = document + " ";
  std::vector<std::uint8_t> not_a_point(32, 0);
  not_a_point[0] = 2;  // y = 2 has no x on the curve
  struct Case {
    const char* note;
    std::string doc, sig, trusted;
    const char* want;
  } cases[] = {
      {"good", document, good, keys, "ok:dev"},
      {"changed signed_at is not covered", document, with("signed_at", "2099"), keys, "ok:dev"},
      {"algorithm in capitals", document, with("algorithm", "Ed25519"), keys,
       "unsupported algorithm \"Ed25519\""},
      {"algorithm before unknown key", document, with("algorithm", "rsa"), "{}",
       "unsupported algorithm \"rsa\""},
      {"unknown key even when changed", changed, with("key_id", "other"), keys, "unknown key id \"other\""},
      {"no trusted keys", document, good, "{}", "unknown key id \"dev\""},
      {"upper-case hash", document,
       with("catalog_sha256",
            [&] {
              // The recorded hash is compared as lower-case text, so the right digest in capitals
              // counts as a changed document. The cast to unsigned char keeps std::toupper defined
              // for any char value.
              std::string h = base::crypto::sha256_hex(document);
              for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return h;
            }()),
       keys, "catalog.json has changed since it was signed"},
      {"changed document before bad key", changed, good, bad_key,
       "catalog.json has changed since it was signed"},
      {"key of 3 bytes", document, good, bad_key, "bad public key \"dev\""},
      {"key not on the curve", document, good,
       R"({"dev":")" + base::crypto::base64_encode(not_a_point) + "\"}", "bad public key \"dev\""},
      {"bad key before bad signature", document, with("signature", "x"), bad_key, "bad public key \"dev\""},
      {"signature without padding", document,
       with("signature", nlohmann::json::parse(good)["signature"].get<std::string>().substr(0, 86)), keys,
       "the signature does not match"},
      {"signature with a line break", document,
       with("signature", nlohmann::json::parse(good)["signature"].get<std::string>().insert(40, "\n")), keys,
       "the signature does not match"},
      {"one changed byte, hash brought up to date", changed, signature_file(changed, key), keys, "ok:dev"},
      {"signature over another text", changed, with("catalog_sha256", base::crypto::sha256_hex(changed)),
       keys, "the signature does not match"},
      {"signature over the hash text", document,
       with("signature", base::crypto::base64_encode(key.sign(base::crypto::sha256_hex(document)))), keys,
       "the signature does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(verify(c.doc, c.sig, c.trusted), c.want);
  }
}

// The messages carry positions where the parser knows them: in {"algorithm":5} the digit is the
// 14th character, hence column 14.
TEST_F(CatalogSignatureTest, MalformedSignatureFilesAreInvalidJson) {
  struct Case {
    const char* note;
    std::string sig;
    const char* want;
  } cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "expected value at line 1 column 1"},
      {"member twice", good.substr(0, good.size() - 1) + R"(,"key_id":"x"})", "duplicate field `key_id`"},
      {"number for a string", R"({"algorithm":5})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"text after the object", good + "x", "trailing characters"},
      {"member missing", R"({"algorithm":"ed25519"})", "missing field `key_id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto result = verify_catalog_signature(document, c.sig, keys);
    // Has to be an ASSERT, because error() below may be read only when there is no value.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), SignatureError::Kind::invalid_json);
    // rfind with position 0 tests for a prefix, so a row may leave out the position that ends a
    // message.
    EXPECT_EQ(result.error().text().rfind("the signature file is not valid JSON: " + std::string(c.want), 0),
              0u)
        << result.error().text();
  }
  // Unknown members are skipped, even with nested values. Cutting one character reopens the object
  // only while signature_file ends in its closing brace.
  const auto extra = parse_catalog_signature(good.substr(0, good.size() - 1) + R"(,"comment":[1,{}]})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->signed_at, "2024-01-01T00:00:00Z");
}

// Known edge cases of Ed25519 verifiers (small-order points, non-canonical encodings, the
// cofactor): a strict verifier accepts only the plain valid signature at index 3.
TEST(CatalogSignatureSpeccheck, OnlyTheStrictlyValidCaseVerifies) {
  std::ifstream in(std::string(MENDLY_TESTDATA_DIR) + "/ed25519-speccheck/cases.json");
  ASSERT_TRUE(in) << "missing speccheck cases";
  std::stringstream text;
  text << in.rdbuf();
  const auto cases = nlohmann::json::parse(text.str());
  // Takes two digits per byte; an odd last digit would be dropped, and std::stoi throws where no
  // hex digit starts the pair.
  const auto from_hex = [](const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto message = from_hex(cases[i]["message"]);
    const std::string document(message.begin(), message.end());
    // Plain concatenation is enough here because hex and base64 hold no character that JSON must
    // escape. The hash is computed from the message, so that check passes and the key and
    // signature decide.
    const std::string sig = std::string(R"({"algorithm":"ed25519","key_id":"k","catalog_sha256":")") +
                            base::crypto::sha256_hex(document) + R"(","signature":")" +
                            base::crypto::base64_encode(from_hex(cases[i]["signature"])) +
                            R"(","signed_at":""})";
    const std::string keys = R"({"k":")" + base::crypto::base64_encode(from_hex(cases[i]["pub_key"])) + "\"}";
    const auto result = verify_catalog_signature(document, sig, keys);
    EXPECT_EQ(result.has_value(), i == 3) << (result ? "" : result.error().text());
    // Limits the refusal to the key or the signature; any other kind would mean the wrapper was
    // rejected before the edge case was reached.
    if (!result) {
      EXPECT_TRUE(result.error().kind() == SignatureError::Kind::mismatch ||
                  result.error().kind() == SignatureError::Kind::bad_public_key);
    }
  }
}

}  // namespace
}  // namespace mendly::common
