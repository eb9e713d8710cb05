// keygen, sign and check run in-process, on real folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "mendly/base/crypto.h"
#include "mendly/base/time.h"
#include "mendly/catalog_tool/commands.h"
#include "mendly/common/catalog_signature.h"
#include "tool_fixture.h"

namespace mendly::catalog_tool {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::kRfcPublicKeyBase64;
using testing::kRfcSeedHex;
using ::testing::Not;
using testing::read_file;
using testing::small_catalog;
using testing::write_file;

// The exact trusted-key text for the RFC key under the id "dev", the id keygen uses when it is
// given no --key-id.
const std::string kRfcTrustedKeys = "{\n  \"dev\": \"" + std::string(kRfcPublicKeyBase64) + "\"\n}\n";

// Gives each test its own temporary folder with fixed places for keys, seed and catalog. The
// helpers build on each other: make_rfc_keys writes the key that sign_catalog reads, and a test
// must write catalog.json itself before signing. Checking then takes the trusted keys as an
// argument, so a test can pass ones that do not fit.
class CatalogToolTest : public ::testing::Test {
 protected:
  // The views point into args, which is taken by value and so outlives the call to the tool.
  ToolResult run(std::vector<std::string> args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    return run_catalog_tool(views, clock_);
  }

  // keygen from the RFC 8032 seed into keys/.
  void make_rfc_keys() {
    write_file(seed_file_, std::string(kRfcSeedHex) + "\n");
    const auto made = run({"keygen", keys_.string(), "--seed-file", seed_file_.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // Needs the key from make_rfc_keys and a catalog.json in the folder. It signs under "dev", the
  // id in the trusted keys that make_rfc_keys leaves behind.
  ToolResult sign_catalog() {
    return run({"sign", catalog_.string(), "--key", key_file().string(), "--key-id", "dev"});
  }
  ToolResult check_catalog(const fs::path& trusted_keys) {
    return run({"check", catalog_.string(), "--trusted-keys", trusted_keys.string()});
  }

  [[nodiscard]] fs::path key_file() const { return keys_ / "signing.key"; }
  [[nodiscard]] fs::path trusted_keys_file() const { return keys_ / "trusted_keys.json"; }

  // Must stay the first member: the paths below are initialised from it in order of declaration.
  testing::TempDir temp_;
  fs::path keys_ = temp_.path() / "keys";
  fs::path seed_file_ = temp_.path() / "seed.txt";
  fs::path catalog_ = temp_.path() / "catalog";
  // Stands still unless a test moves it, so the signing time in the output can be compared as
  // fixed text.
  base::ManualClock clock_;  // 2023-11-14T22:13:20Z
};

TEST_F(CatalogToolTest, KeygenFromAFixedSeedGivesTheKnownKey) {
  make_rfc_keys();
  EXPECT_EQ(read_file(keys_ / "signing.pub"), std::string(kRfcPublicKeyBase64) + "\n");
  EXPECT_EQ(read_file(trusted_keys_file()), kRfcTrustedKeys);
  EXPECT_EQ(read_file(key_file()), std::string(kRfcSeedHex) + "\n");

  struct stat info {};
  ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
  // The mask keeps the nine permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The printed text is the trusted-key text; the seed is on neither stream.
  write_file(seed_file_, std::string(kRfcSeedHex));
  // The key file exists by now, so --force is needed. The seed file has lost its final newline,
  // which must make no difference to the key.
  const auto again = run({"keygen", keys_.string(), "--seed-file", seed_file_.string(), "--force"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, kRfcTrustedKeys);
  // Sixteen digits are enough to catch a seed that is printed only in part.
  EXPECT_THAT(again.out + again.err, Not(HasSubstr(std::string(kRfcSeedHex.substr(0, 16)))));
}

TEST_F(CatalogToolTest, KeygenKeepsAnExistingKeyUnlessForced) {
  ASSERT_EQ(run({"keygen", keys_.string(), "--key-id", "release-1"}).exit_code, 0);
  const std::string first = read_file(key_file());
  EXPECT_THAT(read_file(trusted_keys_file()), HasSubstr("\"release-1\": "));

  // The default id differs from "release-1", but the existing signing key alone is enough to stop
  // the run.
  const auto kept = run({"keygen", keys_.string()});
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_EQ(kept.err,
            "mendly-catalog-tool: " + key_file().string() + " already exists; pass --force to replace it\n");
  // A refusal must leave the old key as it was, byte for byte.
  EXPECT_EQ(read_file(key_file()), first);

  ASSERT_EQ(run({"keygen", keys_.string(), "--force"}).exit_code, 0);
  EXPECT_NE(read_file(key_file()), first);  // a fresh random seed
}

TEST_F(CatalogToolTest, SignThenCheckLoadsTheCatalog) {
  make_rfc_keys();
  write_file(catalog_ / "catalog.json", small_catalog());
  const auto signed_result = sign_catalog();
  ASSERT_EQ(signed_result.exit_code, 0) << signed_result.err;
  EXPECT_THAT(signed_result.out, HasSubstr("at 2023-11-14T22:13:20Z"));

  // The signature file is read back with the programs' own parser, not compared as text, so this
  // covers the hand-over between the tool and its readers.
  const auto signature = common::parse_catalog_signature(read_file(catalog_ / "catalog.sig.json"));
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(signature->key_id, "dev");
  EXPECT_EQ(signature->signed_at, "2023-11-14T22:13:20Z");

  const auto checked = check_catalog(trusted_keys_file());
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  // A successful check prints a single JSON line, compared whole, so a new or reordered member
  // shows up here.
  EXPECT_EQ(checked.out,
            R"({"state":"loaded","version":"1.0","functions":1,"signed_by":"dev","source":"builtin"})"
            "\n");
  EXPECT_EQ(checked.err, "");
}

TEST_F(CatalogToolTest, CheckGivesTheReasonACatalogIsRefused) {
  make_rfc_keys();
  const fs::path other_keys = temp_.path() / "other-keys";
  ASSERT_EQ(run({"keygen", other_keys.string()}).exit_code, 0);
  const fs::path renamed_keys = temp_.path() / "renamed.json";
  // The right public key under the wrong id: the signature names "dev", so the lookup by id fails
  // although the key would match.
  write_file(renamed_keys, "{\"release\": \"" + std::string(kRfcPublicKeyBase64) + "\"}");

  // One way for a signed catalog to be refused. The change is made between signing and checking;
  // cases that differ only in trusted keys or format leave it empty.
  struct Case {
    const char* note;
    std::function<void()> change;  // after signing
    fs::path trusted_keys;
    std::string reason;
    // Written into the catalog before signing, so a format of 2 is refused although its signature
    // is good.
    int format = 1;
  };
  const Case cases[] = {
      {"catalog.json changed after signing",
       [&] { write_file(catalog_ / "catalog.json", small_catalog() + " "); }, trusted_keys_file(),
       "catalog.json has changed since it was signed"},
      {"signed by a key the programs do not trust", [] {}, other_keys / "trusted_keys.json",
       "the signature does not match"},
      {"trusted under another key id", [] {}, renamed_keys, "unknown key id \"dev\""},
      {"signature file gone", [&] { fs::remove(catalog_ / "catalog.sig.json"); }, trusted_keys_file(),
       "missing " + (catalog_ / "catalog.sig.json").string()},
      {"a format the programs do not read", [] {}, trusted_keys_file(), "unsupported catalog format 2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Writing and signing again in each round undoes the change of the round before, such as the
    // removed signature file. Signing replaces an existing signature without --force.
    write_file(catalog_ / "catalog.json", small_catalog(c.format));
    ASSERT_EQ(sign_catalog().exit_code, 0);
    c.change();
    const auto checked = check_catalog(c.trusted_keys);
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_EQ(checked.out, "");
    // The whole error stream is compared, so a refusal is one line with one reason and no usage
    // text.
    EXPECT_EQ(checked.err, "mendly-catalog-tool: " + c.reason + "\n");
  }
}

// The name of the document in the folder decides the name of the signature: manifest.json gives
// manifest.sig.json, and no catalog.sig.json may appear beside it.
TEST_F(CatalogToolTest, SignsAFrontEndManifestIntoItsOwnFile) {
  make_rfc_keys();
  const fs::path package = temp_.path() / "0.5.0";
  const std::string manifest = R"({"format":1,"version":"0.5.0","min_core":"0.4.4","files":[]})";
  write_file(package / "manifest.json", manifest);
  const auto result = run({"sign", package.string(), "--key", key_file().string(), "--key-id", "dev"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(package / "catalog.sig.json"));
  // The manifest uses the same kind of record as a catalog, so the catalog's verifier accepts it
  // and returns the id of the key that signed.
  EXPECT_EQ(
      common::verify_catalog_signature(manifest, read_file(package / "manifest.sig.json"), kRfcTrustedKeys),
      "dev");

  // With both documents in one folder the tool does not choose between them; it fails and names
  // both.
  write_file(package / "catalog.json", small_catalog());
  const auto both = run({"sign", package.string(), "--key", key_file().string(), "--key-id", "dev"});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_THAT(both.err, HasSubstr("holds both catalog.json and manifest.json"));
}

TEST_F(CatalogToolTest, MissingFilesAndBadKeysAreNamed) {
  make_rfc_keys();
  // This catalog stays unsigned, so the two cases with unusable trusted keys also show that check
  // reports the keys before it would miss the signature.
  write_file(catalog_ / "catalog.json", small_catalog());
  const fs::path short_key = temp_.path() / "short.key";
  // Dropping the first digit leaves 63 of the 64 that a seed needs.
  write_file(short_key, std::string(kRfcSeedHex.substr(1)) + "\n");
  const fs::path bad_trusted = temp_.path() / "bad-trusted.json";
  write_file(bad_trusted, R"({"dev":"not base64"})");
  // Never created; it stands in for a missing key file as well as a missing folder.
  const fs::path missing = temp_.path() / "nowhere";
  const std::string key = key_file().string();
  const std::string catalog = catalog_.string();

  struct Case {
    const char* note;
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the whole error stream, or its first line for usage errors
  };
  // Exit code 1 means that the command was understood but could not be done, 2 that the command
  // line itself was wrong.
  const Case cases[] = {
      {"signing key missing",
       {"sign", catalog, "--key", missing.string(), "--key-id", "dev"},
       1,
       "cannot read the signing key " + missing.string() + ": No such file or directory"},
      {"signing key one digit short",
       {"sign", catalog, "--key", short_key.string(), "--key-id", "dev"},
       1,
       "the signing key " + short_key.string() +
           ": it does not hold a signing key: 64 hexadecimal digits (a 32-byte Ed25519 seed)"},
      {"signing key is a folder",
       {"sign", catalog, "--key", catalog, "--key-id", "dev"},
       1,
       "cannot read the signing key " + catalog + ": Is a directory"},
      {"seed file one digit short",
       {"keygen", (temp_.path() / "k2").string(), "--seed-file", short_key.string()},
       1,
       "the seed file " + short_key.string() +
           ": it does not hold a signing key: 64 hexadecimal digits (a 32-byte Ed25519 seed)"},
      {"folder missing",
       {"sign", missing.string(), "--key", key, "--key-id", "dev"},
       1,
       missing.string() + " is not a folder"},
      {"nothing to sign",
       {"sign", keys_.string(), "--key", key, "--key-id", "dev"},
       1,
       keys_.string() + " holds neither catalog.json nor manifest.json"},
      {"key id that the programs could not match",
       {"sign", catalog, "--key", key, "--key-id", "a/b"},
       1,
       "the key id \"a/b\" is not usable: 1 to 64 of A-Z, a-z, 0-9, \".\", \"_\", \"-\""},
      {"trusted keys missing",
       {"check", catalog, "--trusted-keys", missing.string()},
       1,
       "cannot read the trusted keys " + missing.string() + ": No such file or directory"},
      {"trusted key not Base64",
       {"check", catalog, "--trusted-keys", bad_trusted.string()},
       1,
       "the trusted keys " + bad_trusted.string() +
           ": the key of \"dev\" is not the Base64 text of an Ed25519 public key"},
      {"catalog folder missing",
       {"check", missing.string(), "--trusted-keys", trusted_keys_file().string()},
       1,
       "missing " + (missing / "catalog.json").string()},
      {"sign without a key id", {"sign", catalog, "--key", key}, 2, "--key-id is required"},
      {"check without keys", {"check", catalog}, 2, "--trusted-keys is required"},
      {"option without its value", {"sign", catalog, "--key"}, 2, "--key needs a value"},
      {"unknown option", {"check", catalog, "--keys", "x"}, 2, "check does not know the option --keys"},
      {"unknown command", {"verify", catalog}, 2, "unknown command \"verify\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    // Usage errors print the usage text after the reason, so only the first line is compared.
    // Without a newline, find gives npos and substr keeps the whole text.
    const std::string first_line = result.err.substr(0, result.err.find('\n'));
    EXPECT_EQ(first_line, "mendly-catalog-tool: " + c.err);
    if (c.exit_code == 2) {
      EXPECT_THAT(result.err, HasSubstr("usage: mendly-catalog-tool"));
    }
    // The part starts at the third digit so that it lies in the full seed and also in the one that
    // lost its first digit; a leak of either is caught.
    EXPECT_THAT(result.err, Not(HasSubstr(std::string(kRfcSeedHex.substr(2, 16)))));
  }
  // None of the failed sign runs may leave a signature behind.
  EXPECT_FALSE(fs::exists(catalog_ / "catalog.sig.json"));
}

}  // namespace
}  // namespace mendly::catalog_tool
