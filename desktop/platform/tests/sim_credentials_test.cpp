// The simulated Credential Manager: Windows' secret limit, replacement and removal, and a store
// that survives a restart in a file only the user can read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mendly/platform/credentials.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::TempFolder;

// The target name is fixed, so each write made with this replaces the one before.
GenericCredential credential(std::string secret_text) {
  return {"device.app.mendly.desktop", "device", secret_from_text(secret_text),
          CredentialPersist::enterprise};
}

TEST(SimCredentials, SecretLimitIs2560BytesOfUtf16) {
  TempFolder temp;
  auto pc = SimPcBuilder().open(temp.path()).value();
  Credentials& store = *pc->credentials();
  // Windows counts the secret in UTF-16 at two bytes a unit, so 2,560 bytes hold 1,280 units. The
  // emoji takes two of them: 1,278 + 2 just fits, 1,279 + 2 = 1,281 does not.
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  struct Case {
    const char* note;
    std::string text;
    bool stored;
  } const kCases[] = {
      {"1,280 units: at the limit", std::string(1280, 'a'), true},
      {"1,281 units: one past it", std::string(1281, 'a'), false},
      {"1,278 units and a surrogate pair: at the limit", std::string(1278, 'a') + emoji, true},
      {"1,279 units and a surrogate pair: one past it", std::string(1279, 'a') + emoji, false},
      {"1,280 two-byte UTF-8 characters are 1,280 units",
       [] {
         std::string s;
         // Each character is two bytes in UTF-8 but one UTF-16 unit. Counting the 2,560 UTF-8
         // bytes as units would wrongly refuse this text.
         for (int i = 0; i < 1280; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
  };
  // Gives refused writes a known value to leave untouched; every accepted case puts it back for
  // the next one.
  ASSERT_TRUE(store.write(credential("before")));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    auto written = store.write(credential(c.text));
    if (c.stored) {
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(text_from_secret(store.read("device.app.mendly.desktop")->secret), c.text);
      ASSERT_TRUE(store.write(credential("before")));
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().code, win_error::invalid_parameter);
      EXPECT_EQ(written.error().call, "CredWriteW");
      // The credential stored before stays as it was.
      EXPECT_EQ(text_from_secret(store.read("device.app.mendly.desktop")->secret), "before");
    }
  }
  // Secrets given as raw bytes meet the same limit without any text conversion: one byte too many
  // is refused, and dropping it makes the same write succeed.
  std::vector<std::uint8_t> raw(kMaxSecretBytes + 1, 0x41);
  EXPECT_EQ(store.write({"raw", "u", raw, CredentialPersist::local_machine}).error().code,
            win_error::invalid_parameter);
  raw.pop_back();
  EXPECT_TRUE(store.write({"raw", "u", raw, CredentialPersist::local_machine}));
}

TEST(SimCredentials, PersistsAcrossAReloadInAFileOnlyTheUserReads) {
  TempFolder temp;
  const std::string secret = R"({"device_id":"d","secret_key":"k","session":null})";
  {
    // The inner block destroys this PC before the next one opens the same folder, so what is read
    // later must come from disk.
    auto pc = SimPcBuilder().open(temp.path()).value();
    ASSERT_TRUE(pc->credentials()->write(credential(secret)));
    ASSERT_TRUE(
        pc->credentials()->write({"gone.at.logoff", "u", secret_from_text("s"), CredentialPersist::session}));
  }
  auto pc = SimPcBuilder().open(temp.path()).value();
  // Target names compare without letter case.
  auto read = pc->credentials()->read("DEVICE.app.mendly.desktop");
  ASSERT_TRUE(read.has_value());
  // Compares the whole credential, so the target keeps the spelling it was written with, not that
  // of the query.
  EXPECT_EQ(*read, credential(secret));
  // Session credentials end with the PC that held them, while the enterprise one above survives.
  EXPECT_EQ(pc->credentials()->read("gone.at.logoff").error().code, win_error::not_found);

  struct stat file {};
  ASSERT_EQ(::stat((pc->state_folder() / "credentials.json").c_str(), &file), 0);
  // The mask leaves only the permission bits: 0600 lets the owner read and write, and nobody else.
  // The folder's 0700 adds the right to enter it.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat(pc->state_folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(SimCredentials, MissingCredentialsAreNotFound) {
  TempFolder temp;
  auto pc = SimPcBuilder().credential("seeded", "u", "from the profile").open(temp.path()).value();
  Credentials& store = *pc->credentials();
  EXPECT_EQ(text_from_secret(store.read("seeded")->secret), "from the profile");
  EXPECT_EQ(store.read("absent").error().code, win_error::not_found);
  // Removing what is not there is reported as an error, not passed over as success.
  EXPECT_EQ(store.remove("absent").error().code, win_error::not_found);
  ASSERT_TRUE(store.remove("seeded"));
  EXPECT_EQ(store.read("seeded").error().code, win_error::not_found);
  // The removal holds after a reload, though the profile still seeds the credential.
  auto again = SimPcBuilder().credential("seeded", "u", "from the profile").open(temp.path()).value();
  // The state folder must remember the removal itself; otherwise the same seed would bring the
  // credential back on each open.
  EXPECT_EQ(again->credentials()->read("seeded").error().code, win_error::not_found);
}

}  // namespace
}  // namespace mendly::platform::sim
