/*
 * Holds the crypto library to published digests, key pairs and signatures, and to inputs it has to
 * refuse. The tests share no state; what they share is two small converters, one turning hex
 * constants into bytes and one turning decoded bytes into text. The larger tests walk a table and
 * put the row's note or index in a trace, so a failure names its case. Results that may hold an
 * error are mostly checked with ASSERT before they are dereferenced, which ends the test at that
 * point. Refusals are compared by error code, and for Base64 by the full message too.
 */
#include "mendly/base/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace mendly::base::crypto {
namespace {

// Takes two digits at a time, so "af82" becomes the bytes 0xaf and 0x82 and an empty text gives no
// bytes. The test i + 1 < size drops a lone last digit silently, and std::stoi throws when a pair
// does not start with a hex digit, so constants must be whole and well formed.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Copies by iterator range, not as a C string, so a zero byte in the middle would not cut the text
// short.
std::string text_of(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(Sha, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Ties the raw digest to the hex form, whose value the line above has just pinned down.
  EXPECT_EQ(hex_encode(sha256(as_bytes("abc"))), sha256_hex("abc"));
  EXPECT_EQ(hex_encode(sha512(as_bytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

// RFC 8032 section 7.1, tests 1 to 3.
struct Rfc8032Case {
  const char* note;
  // 32 bytes as 64 hex digits; the key pair is derived from this alone.
  const char* seed;
  const char* public_key;
  const char* message;
  // 64 bytes in hex: the encoded point R, then the scalar S, 32 bytes each.
  const char* signature;
};

constexpr Rfc8032Case kRfc8032[] = {
    {"test 1, empty message", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe24"
     "655141438e7a100b"},
    {"test 2, one byte", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302aeeb0"
     "0d291612bb0c00"},
    {"test 3, two bytes", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28dc0"
     "27beceea1ec40a"},
};

// Ed25519 signing is deterministic, so the signature can be compared byte for byte with the
// published one and not merely verified.
TEST(Ed25519, Rfc8032SignAndVerify) {
  for (const auto& c : kRfc8032) {
    SCOPED_TRACE(c.note);
    auto pair = Ed25519KeyPair::from_seed(from_hex(c.seed));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(hex_encode(pair->public_key()), c.public_key);
    const Bytes message = from_hex(c.message);
    const auto signature = pair->sign(message);
    EXPECT_EQ(hex_encode(signature), c.signature);
    EXPECT_TRUE(ed25519_verify(pair->public_key(), message, signature));
    EXPECT_TRUE(is_ed25519_point(pair->public_key()));

    // Appending a byte changes the message in all three cases; flipping one would not work for
    // test 1, whose message is empty.
    Bytes tampered = message;
    tampered.push_back(0);
    EXPECT_FALSE(ed25519_verify(pair->public_key(), tampered, signature));
    auto bad_signature = signature;
    // Flips one bit in the first 32 bytes, the R half, and leaves the length right, so the refusal
    // comes from the contents.
    bad_signature[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(pair->public_key(), message, bad_signature));
  }
}

// One byte short and one byte long for the seed, then one byte short for the key and the
// signature.
TEST(Ed25519, WrongLengthsAreRefused) {
  EXPECT_EQ(Ed25519KeyPair::from_seed(Bytes(31)).error().code, "crypto");
  EXPECT_EQ(Ed25519KeyPair::from_seed(Bytes(33)).error().code, "crypto");

  // The parentheses matter: this is 32 bytes of value 7, while braces would make a vector of the
  // two bytes 32 and 7.
  auto pair = Ed25519KeyPair::from_seed(Bytes(32, 7));
  ASSERT_TRUE(pair.has_value());
  const auto signature = pair->sign("text");
  const auto& key = pair->public_key();
  // The short inputs are prefixes of a matching key and signature, so the length is the only thing
  // wrong with them.
  EXPECT_FALSE(ed25519_verify(ByteView(key).first(31), as_bytes("text"), signature));
  EXPECT_FALSE(ed25519_verify(key, as_bytes("text"), ByteView(signature).first(63)));
  EXPECT_FALSE(is_ed25519_point(ByteView(key).first(31)));
}

// The edge cases of "Taming the many EdDSAs": small-order keys and R, non-canonical S and points.
// The strict rules accept exactly the fourth.
TEST(Ed25519, StrictVerificationOfSpeccheckCases) {
  std::ifstream in(MENDLY_TESTDATA_DIR "/ed25519-speccheck/cases.json");
  ASSERT_TRUE(in) << "speccheck cases are missing";
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which is no array, so the next
  // assertion reports it.
  const auto cases = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(cases.is_array());
  // Without the count, an empty or shortened file would let the loop below pass while checking
  // little or nothing.
  ASSERT_EQ(cases.size(), 12u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const bool accepted = ed25519_verify(from_hex(cases[i]["pub_key"].get<std::string>()),
                                         from_hex(cases[i]["message"].get<std::string>()),
                                         from_hex(cases[i]["signature"].get<std::string>()));
    // The index starts at 0, so 3 is the fourth case; the other eleven must be refused.
    EXPECT_EQ(accepted, i == 3);
  }
}

TEST(Ed25519, PointDecompression) {
  // A small-order point is on the curve, though verification refuses it as a key.
  EXPECT_TRUE(is_ed25519_point(from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa")));
  // y = 2 gives x^2 = 3 / (4d + 1), which has no square root modulo 2^255 - 19.
  Bytes not_on_curve(32, 0);
  // Points are encoded with the lowest byte of y first and the sign of x in the top bit of the
  // last byte, so this is y = 2 with sign 0.
  not_on_curve[0] = 2;
  EXPECT_FALSE(is_ed25519_point(not_on_curve));
}

// One row for both Base64 decoders. `ok` decides which of the last two fields is compared; the
// other stays empty.
struct DecodeCase {
  const char* note;
  std::string_view text;
  bool ok;
  std::string_view want;     // decoded bytes when ok
  std::string_view message;  // expected message otherwise
};

// In "QQ==" each Q stands for 010000: the first eight bits make 01000001, the letter A, and four
// zero bits are left. "QR==" leaves 0001 instead, and accepting it would give one byte several
// spellings. White space is named as such even where it also spoils the length, as in "QQ==" with
// a line break after it.
TEST(Base64, StandardDecodingIsStrict) {
  const DecodeCase kCases[] = {
      {"empty text is zero bytes", "", true, "", ""},
      {"one byte, two padding characters", "QQ==", true, "A", ""},
      {"two bytes, one padding character", "QUI=", true, "AB", ""},
      {"three bytes, no padding needed", "QUJD", true, "ABC", ""},
      {"both padding characters missing", "QQ", false, "", "the Base64 text is missing its \"=\" padding"},
      {"one padding character missing", "QQ=", false, "", "the Base64 text is missing its \"=\" padding"},
      {"extra padding group", "QUJD====", false, "", "the Base64 text has \"=\" padding in the wrong place"},
      {"padding in the middle", "QQ==QUJD", false, "",
       "the Base64 text has \"=\" padding in the wrong place"},
      {"three padding characters", "Q===", false, "", "the Base64 text has \"=\" padding in the wrong place"},
      {"non-zero bits after the last byte", "QR==", false, "",
       "the Base64 text has non-zero bits after its last byte"},
      {"non-zero bits after two bytes", "QUJ=", false, "",
       "the Base64 text has non-zero bits after its last byte"},
      {"line break inside", "QUJD\nQUJD", false, "", "the Base64 text contains white space"},
      {"trailing line break", "QQ==\n", false, "", "the Base64 text contains white space"},
      {"leading space", " QQ==", false, "", "the Base64 text contains white space"},
      {"URL-safe alphabet", "-_8=", false, "", "the Base64 text contains a character outside its alphabet"},
      {"stray character", "QU*D", false, "", "the Base64 text contains a character outside its alphabet"},
      // libsodium alone would read a byte above 0x7F as a letter and decode "hello world" here.
      {"byte above ASCII", "aGVsbG8g\x80\x32\x39ybGQ=", false, "",
       "the Base64 text contains a character outside its alphabet"},
      {"a single character", "Q", false, "", "the Base64 text is missing its \"=\" padding"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    const auto got = base64_decode(c.text);
    // Must stop the test on a mismatch, since the branch below reads either the value or the error
    // according to `ok`.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(text_of(*got), c.want);
    } else {
      EXPECT_EQ(got.error().code, "bad_base64");
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

// Here the length alone tells how many bytes follow, so padding is an error. "-w" is 111110
// 110000, which gives 0xfb and four zero bits, while "-x" ends in 0001. "QUJDQ" has five
// characters, and the one left after a group of four carries six bits, too few for a byte.
TEST(Base64, UrlSafeDecodingIsStrict) {
  const DecodeCase kCases[] = {
      {"empty text", "", true, "", ""},
      {"two characters, one byte", "-w", true, "\xfb", ""},
      {"three characters, two bytes", "_-8", true, "\xff\xef", ""},
      {"padding is refused", "-w==", false, "", "the Base64 text must not carry \"=\" padding"},
      {"standard alphabet is refused", "+w", false, "",
       "the Base64 text contains a character outside its alphabet"},
      {"non-zero trailing bits", "-x", false, "", "the Base64 text has non-zero bits after its last byte"},
      {"impossible length", "QUJDQ", false, "", "the Base64 text has an impossible length"},
      {"white space", "QU JD", false, "", "the Base64 text contains white space"},
      {"byte above ASCII", "QU\xffJ", false, "", "the Base64 text contains a character outside its alphabet"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    const auto got = base64url_decode(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(text_of(*got), c.want);
    } else {
      EXPECT_EQ(got.error().code, "bad_base64");
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

// At the top of each round `data` holds n bytes, so lengths 0 to 69 are covered and each remainder
// modulo 3 comes up many times.
TEST(Base64, EncodingRoundTripsAtEveryRemainder) {
  Bytes data;
  for (int n = 0; n < 70; ++n) {
    SCOPED_TRACE(n);
    const auto standard = base64_encode(data);
    // Each started group of three bytes takes four characters: 0 bytes give 0, 1 gives 4, 3 give 4
    // and 4 give 8.
    EXPECT_EQ(standard.size(), (data.size() + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(standard), data);
    const auto url = base64url_encode(data);
    EXPECT_EQ(url.find('='), std::string::npos);
    EXPECT_EQ(base64url_decode(url), data);
    // The cast keeps the low eight bits: n = 0 adds 0xf0, and n = 1 adds 277 - 256 = 21.
    data.push_back(static_cast<std::uint8_t>(0xf0 + n * 37));
  }
  // Sizes the system relies on: 32-byte keys, 64-byte signatures, 32-byte URL tokens.
  EXPECT_EQ(base64_encode(Bytes(32)).size(), 44u);
  // 64 bytes are 21 whole groups and one byte over, so 88 characters, of which the last two are
  // padding.
  EXPECT_EQ(base64_encode(Bytes(64)).substr(86), "==");
  // Ten whole groups give 40 characters and the two bytes left give 3; the standard form has one
  // "=" more.
  EXPECT_EQ(base64url_encode(Bytes(32)).size(), 43u);
  // These two bytes split into the values 62, 63 and 60. The first two are the ones the alphabets
  // write differently, "+/" against "-_".
  EXPECT_EQ(base64_encode(as_bytes("\xfb\xff")), "+/8=");
  EXPECT_EQ(base64url_encode(as_bytes("\xfb\xff")), "-_8");
}

TEST(Random, GivesFreshBytesOfTheAskedLength) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two equal draws of 32 random bytes are too unlikely to make this test flaky.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(random_bytes(0)->size(), 0u);
  auto secret = random_secret(16);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 16u);
}

// The pattern must match the whole text. The third group starts with 4, the version, and the
// fourth with 8, 9, a or b, the digits whose top two bits are 10, the variant.
TEST(Random, UuidV4HasTheVersionAndVariantBits) {
  auto a = random_uuid_v4();
  auto b = random_uuid_v4();
  ASSERT_TRUE(a && b);
  EXPECT_THAT(*a,
              ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_THAT(*b,
              ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(*a, *b);
}

// The unequal pairs cover a difference in the last byte only and a text that is a prefix of the
// other; two empty views count as equal.
TEST(Secrets, ConstantTimeEqualAndWiping) {
  EXPECT_TRUE(constant_time_equal(as_bytes("abc"), as_bytes("abc")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("abd")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("ab")));
  EXPECT_TRUE(constant_time_equal({}, {}));

  SecretBytes secret(as_bytes("key"));
  SecretBytes moved = std::move(secret);
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): moved-from is wiped and empty
  EXPECT_EQ(moved.size(), 3u);
  moved.clear();
  EXPECT_TRUE(moved.empty());

  std::string text = "token";
  // A string is left empty after wiping, whereas the byte vector below keeps its three elements
  // and has them set to zero.
  secure_zero(text);
  EXPECT_TRUE(text.empty());
  Bytes bytes{1, 2, 3};
  secure_zero(bytes);
  EXPECT_THAT(bytes, ::testing::ElementsAre(0, 0, 0));
}

}  // namespace
}  // namespace mendly::base::crypto
