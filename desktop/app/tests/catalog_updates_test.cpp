// The rules around downloaded catalogs: the verdict on an offer, folder names, script paths,
// built-in tools a catalog needs, and pruning.
#include "mendly/app/core/catalog_updates.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../common/tests/catalog_fixture.h"

namespace mendly::app::core {
namespace {

using common::testing::TempDir;

// A row's want is empty when nothing speaks against the offer, and otherwise holds the whole
// message, so a change of wording fails here too. The row for the version in use pairs it with a
// later signing time, so a newer signature does not turn the same version into an update.
TEST(OfferVerdict, TheRulesComeInTheirOrder) {
  TempDir dir;
  // This is the name catalog_update_dir_name gives for the time in later and version 3.0, as is
  // the file below for 3.1. The last two rows depend on that match: if either the time or the
  // naming changes, they stop finding anything on disk.
  std::filesystem::create_directories(dir.path() / "20250301T102030Z-3.0");
  { std::ofstream(dir.path() / "20250301T102030Z-3.1") << "x"; }  // a plain file counts too
  // Signing times are compared as text. "2024" is a prefix of this value and so sorts before it,
  // while the time of forty 2s sorts after it because its second character is 2 against 0.
  const std::string in_time = "2024-01-01T00:00:00Z";
  const std::string later = "2025-03-01T10:20:30Z";
  struct Row {
    const char* note;
    Offer offer;
    std::string current_version;
    std::string current_at;
    std::optional<std::string> want;
  };
  // The limits are tested on both sides: 32 characters pass and 33 fail for the version, 40 pass
  // and 41 fail for the time. Both accepted extremes sit in one row, so that row fails if either
  // limit shrinks.
  const std::vector<Row> rows = {
      {"a newer catalog", {"2.0", later}, "1.0", in_time, std::nullopt},
      {"no catalog loaded", {"2.0", later}, "", "", std::nullopt},
      {"a version of 32 characters, a time of 40",
       {std::string(32, '7'), std::string(40, '2')},
       "1.0",
       in_time,
       std::nullopt},
      {"a version of 33 characters", {std::string(33, '7'), later}, "1.0", in_time, "the offer is malformed"},
      {"a version with a dash", {"1.4.0-beta", later}, "1.0", in_time, "the offer is malformed"},
      {"an empty version", {"", later}, "1.0", in_time, "the offer is malformed"},
      {"an empty time", {"2.0", ""}, "1.0", in_time, "the offer is malformed"},
      {"a time of 41 bytes", {"2.0", std::string(41, '2')}, "1.0", in_time, "the offer is malformed"},
      {"the version in use, signed later", {"1.0", later}, "1.0", in_time, "it is the catalog in use"},
      {"signed at the same time",
       {"2.0", in_time},
       "1.0",
       in_time,
       "it was signed at 2024-01-01T00:00:00Z, not after the catalog in use (2024-01-01T00:00:00Z)"},
      {"signed before, as a prefix",
       {"2.0", "2024"},
       "1.0",
       in_time,
       "it was signed at 2024, not after the catalog in use (2024-01-01T00:00:00Z)"},
      {"a folder of that name",
       {"3.0", later},
       "1.0",
       in_time,
       "it is already downloaded and waits for the next launch"},
      {"a file of that name",
       {"3.1", later},
       "1.0",
       in_time,
       "it is already downloaded and waits for the next launch"},
  };
  for (const auto& row : rows) {
    // The rows share one EXPECT line, so the note is what tells which of them failed.
    SCOPED_TRACE(row.note);
    EXPECT_EQ(offer_verdict(row.offer, row.current_version, row.current_at, dir.path()), row.want);
  }
}

TEST(CatalogUpdateDirName, KeepsOnlyAsciiLettersAndDigitsOfTheTime) {
  EXPECT_EQ(catalog_update_dir_name("2025-03-01T10:20:30Z", "7.2"), "20250301T102030Z-7.2");
  // The dot, plus sign, dashes and colons fall away and nothing takes their place, so the seconds,
  // the fraction and the offset run together: 00, 123 and 0200 become 001230200. The dots of the
  // version stay.
  EXPECT_EQ(catalog_update_dir_name("2025-06-01T09:30:00.123+02:00", "1.4.0"),
            "20250601T0930001230200-1.4.0");
  // The two escaped bytes are one accented letter in UTF-8, and neither byte is ASCII, so both go.
  // The escape ends before Z because Z is not a hex digit.
  EXPECT_EQ(catalog_update_dir_name("2025\xc3\xa9Z", "1"), "2025Z-1");
  // An empty time still leaves the dash, and the version is passed on as it is, so checking an
  // offer is not this function's work.
  EXPECT_EQ(catalog_update_dir_name("", "none"), "-none");
}

TEST(IsSafeScriptPath, AcceptsOnlyPlainPathsBelowFunctions) {
  // A name that merely begins with two dots is no step upwards, and spaces are allowed.
  for (const char* good : {"functions/net/wifi.ps1", "functions/..x.ps1", "functions/a b.ps1"}) {
    EXPECT_TRUE(is_safe_script_path(good)) << good;
  }
  // Steps of one or two dots are refused even where the path would still end below functions, as
  // in functions/a/../b.ps1. The rest fail on the exact lower-case prefix, an empty step, a
  // backslash or a missing file name.
  for (const char* bad :
       {"functions/", "Functions/a.ps1", "functions/a/../b.ps1", "functions/./a.ps1", "functions//a.ps1",
        "functions/a/", "functions/a\\b.ps1", "function", "a.ps1", "functions/.."}) {
    EXPECT_FALSE(is_safe_script_path(bad)) << bad;
  }
}

TEST(MissingBuiltins, NamesOnlyThisPlatformsBuiltInEntriesInCatalogOrder) {
  // The entries stand in the order b.two, mac.only, have.it, by.script, a.one. The pieces are
  // joined into one JSON list, so the comma at the end of each entry matters.
  const std::string document = common::testing::catalog_document(
      R"({"id":"b.two","kind":"check","title":"T","summary":"S","platforms":["windows"],"risk":"low",)"
      R"("params":{},"returns":{},"timeout_sec":5,"impl":{"windows":{"type":"builtin"}}},)"
      R"({"id":"mac.only","kind":"check","title":"T","summary":"S","platforms":["macos"],"risk":"low",)"
      R"("params":{},"returns":{},"timeout_sec":5,"impl":{"macos":{"type":"builtin"}}},)"
      R"({"id":"have.it","kind":"check","title":"T","summary":"S","platforms":["windows"],"risk":"low",)"
      R"("params":{},"returns":{},"timeout_sec":5,"impl":{"windows":{"type":"builtin"}}},)" +
      common::testing::script_function("by.script", "functions/a.ps1", "00") + "," +
      R"({"id":"a.one","kind":"check","title":"T","summary":"S","platforms":["windows"],"risk":"low",)"
      R"("params":{},"returns":{},"timeout_sec":5,"impl":{"windows":{"type":"builtin"}}})");
  const auto catalog = common::parse_catalog(document);
  ASSERT_TRUE(catalog.has_value()) << catalog.error().to_text();
  const auto has = [](std::string_view id) { return id == "have.it"; };
  // b.two comes before a.one, which shows catalog order rather than sorting. mac.only has no
  // Windows entry, by.script brings its own script, and have.it is reported as present.
  EXPECT_EQ(missing_builtins(*catalog, common::Platform::windows, has),
            (std::vector<std::string>{"b.two", "a.one"}));
  EXPECT_EQ(missing_builtins(*catalog, common::Platform::windows, [](std::string_view) { return true; }),
            std::vector<std::string>{});
}

TEST(PruneCatalogDownloads, KeepsTheHighestNamesAndTheOneInUseAndDropsStaging) {
  TempDir dir;
  for (const char* name : {"1-a", "2-b", "3-c", "4-d", "5-e", "x.tmp", "y.tmp"}) {
    // The inner folder makes each download non-empty, so removing it has to take its contents
    // along.
    std::filesystem::create_directories(dir.path() / name / "functions");
  }
  { std::ofstream(dir.path() / "z.tmp") << "a plain file"; }
  // 5-e and 4-d stay as the two highest, 2-b as the catalog in use; 3-c, 1-a and both staging
  // folders go.
  EXPECT_EQ(prune_catalog_downloads(dir.path(), 2, "2-b"), 4u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"2-b", "4-d", "5-e", "z.tmp"}));
  // Nothing to list: nothing removed.
  EXPECT_EQ(prune_catalog_downloads(dir.path() / "none", 2), 0u);
}

TEST(ParseOffer, NeedsBothTextsAndIgnoresOtherMembers) {
  EXPECT_EQ(parse_offer(R"({"version":"2.0","extra":[1],"signed_at":"t"})"),
            (std::expected<Offer, std::string>(Offer{.version = "2.0", .signed_at = "t"})));
  EXPECT_FALSE(parse_offer(R"({"version":"2.0"})").has_value());
  // A JSON list is refused with a message that names the expected type, and the test holds on to
  // that part of the text only.
  EXPECT_NE(parse_offer("[]").error().find("expected struct Offer"), std::string::npos)
      << parse_offer("[]").error();
  // A number is not turned into text, even for a version.
  EXPECT_FALSE(parse_offer(R"({"version":2,"signed_at":"t"})").has_value());
}

}  // namespace
}  // namespace mendly::app::core
