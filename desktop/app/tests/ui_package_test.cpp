// The front-end package store: version and path rules, the checks of a package folder, the
// start-up's choice, pruning and ui_status.
#include "mendly/app/shell/ui_package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/base/log.h"
#include "ui_package_fixture.h"

namespace mendly::app::shell {
namespace {

namespace fs = std::filesystem;
using app::testing::package_trusted_keys;
using app::testing::UiPackageBuilder;
using app::testing::write_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kApp = "0.4.4";

// The strict rule needs exactly three parts of one to nine digits, with nothing before, between or
// after them. Nine digits pass (999999999) and ten fail (1234567890), so an accepted part fits in
// 32 bits. Leading zeros are allowed.
TEST(UiPackageVersions, StrictTriples) {
  const std::pair<std::string_view, bool> cases[] = {
      {"0.4.5", true},    {"01.002.3", true},    {"999999999.0.0", true},   {"1.2", false},
      {"1.2.3.4", false}, {"1.2.3-beta", false}, {"v1.2.3", false},         {"1.2.3 ", false},
      {"1..3", false},    {"+1.2.3", false},     {"1234567890.0.0", false}, {"", false},
      {"1.2.", false},    {".1.2", false},
  };
  for (const auto& [text, strict] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_version_triple(text), strict);
  }
}

// version_parts is the lenient reader: it does not fail, it puts 0 where a part is absent or
// unreadable. Text from the first "-" on is dropped, which is why "-1.2.3" gives 0.0.0 and not
// 0.2.3. A fourth part is ignored and a leading "+" is accepted as a sign.
TEST(UiPackageVersions, PartsAndComparison) {
  const std::pair<std::string_view, VersionParts> parts[] = {
      {"1.2.3-beta.4", {1, 2, 3}},
      {"1.x.3", {1, 0, 3}},
      {"2", {2, 0, 0}},
      {"01.2.3", {1, 2, 3}},
      {"+1.+2.3", {1, 2, 3}},
      {"1.2.3.4", {1, 2, 3}},
      {"18446744073709551616.1.1", {0, 1, 1}},  // past 64 bits reads 0
      {"", {0, 0, 0}},
      {"-1.2.3", {0, 0, 0}},
  };
  for (const auto& [text, want] : parts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(version_parts(text), want);
  }

  // An empty `installed` means that no package is stored yet, so the candidate has only the
  // program to beat.
  struct Case {
    std::string_view candidate;
    std::optional<std::string_view> installed;
    bool newer;
  };
  // A candidate must be a strict triple, above the program and above the installed package. "0.5"
  // would read as 0.5.0 and beat 0.4.4, but fails as it is no triple. 0.4.5 beats the program yet
  // loses to an installed 0.4.6, and an equal version (0.5.0 against 0.5.0) is not newer.
  const Case cases[] = {
      {"0.5.0", std::nullopt, true},  {"0.4.4", std::nullopt, false}, {"0.5.0", "0.5.0", false},
      {"0.6.0", "0.5.0", true},       {"0.5", std::nullopt, false},   {"0.4.5", "0.4.6", false},
      {"00.4.5", std::nullopt, true},  // leading zeros are allowed and compare by value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(version_newer(c.candidate, kApp, c.installed), c.newer);
  }
}

TEST(UiPackagePaths, SafePackagePaths) {
  // A good path is relative, uses "/" only and has no empty, "." or ".." segment. Three dots are
  // an ordinary name, and "%2e%2e" stays literal because percent signs are not decoded. A colon is
  // refused anywhere: on Windows it can start a drive path (C:/) or name a stream of a file
  // (index.html:x).
  const std::pair<std::string_view, bool> cases[] = {
      {"index.html", true},   {"assets/app.js", true},       {"a/.../b", true},
      {".hidden", true},      {"a%2e%2e/b", true},           {"", false},
      {"/index.html", false}, {"assets\\app.js", false},     {"assets//app.js", false},
      {"assets/", false},     {"./index.html", false},       {"a/../b", false},
      {"..", false},          {"C:/Windows/win.ini", false}, {"index.html:x", false},
  };
  for (const auto& [path, safe] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_safe_package_path(path), safe);
  }
}

// GoogleTest builds a new fixture for each test, so neither the folders nor the captured log
// records pass from one test to the next.
class UiPackageStoreTest : public ::testing::Test {
 protected:
  // A subfolder of the temporary folder, so a test can delete the whole data folder and start
  // again while the temporary root stays.
  fs::path data() const { return dir_.path() / "app.mendly.desktop"; }
  fs::path folder(std::string_view version) const { return data() / kUiPackagesFolder / version; }
  std::expected<UiManifest, UiPackageError> verify(std::string_view version) const {
    return verify_ui_package(folder(version), keys_, kApp);
  }
  // Returns the warnings in the order they were logged, which lets callers check the order in
  // which packages were tried. The target is checked with EXPECT because a fatal assertion cannot
  // be used in a function that returns a value.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& record : log_.records()) {
      if (record.level == base::log::Level::warn) {
        EXPECT_EQ(record.target, "mendly_desktop_lib::shell::ui_package");
        out.push_back(record.message);
      }
    }
    return out;
  }

  test_support::TempFolder dir_;
  // Holds the key that the builder signs with by default. A package signed with signed_by(1) is
  // therefore from a key this text does not trust.
  std::string keys_ = package_trusted_keys();
  base::log::CaptureSink log_;
};

TEST_F(UiPackageStoreTest, VerificationStopsAtTheFirstFailure) {
  struct Case {
    std::string_view note;
    // Gets the data folder, not the package folder. The builder's write() returns the package
    // folder it made, which the rows use to damage single files afterwards.
    std::function<void(const fs::path& data)> make;  // writes folder 1.2.3
    std::string want;                                // empty: it passes
  };
  // The closure keeps its own copy of the builder, since the temporary made in a table row is gone
  // by the time the loop below calls it.
  const auto write = [](UiPackageBuilder builder) {
    return [builder](const fs::path& d) { builder.write(d); };
  };
  // Each row breaks one thing and expects the exact text. Rows that change the manifest through
  // the builder are still signed correctly, so they get past the signature and reach the later
  // check. "Index.html" does not stand in for index.html, because names are compared by case.
  // Upper-case hashes fail for the same reason although they denote the same bytes.
  const Case cases[] = {
      {"a good package", write(UiPackageBuilder("1.2.3")), ""},
      {"no manifest", [](const fs::path& d) { fs::create_directories(d / kUiPackagesFolder / "1.2.3"); },
       "No such file or directory (os error 2)"},
      {"no signature",
       [](const fs::path& d) { fs::remove(UiPackageBuilder("1.2.3").write(d) / kUiManifestSignatureFile); },
       "No such file or directory (os error 2)"},
      {"a signature that is not UTF-8",
       [](const fs::path& d) {
         // The byte 0xff cannot occur in UTF-8, so reading the signature as text fails before its
         // content is looked at.
         write_bytes(UiPackageBuilder("1.2.3").write(d) / kUiManifestSignatureFile, "\xff");
       },
       "stream did not contain valid UTF-8"},
      {"a changed manifest byte",
       [](const fs::path& d) {
         const auto dir = UiPackageBuilder("1.2.3").write(d);
         // The added space leaves the JSON with the same meaning. Only a signature over the exact
         // bytes can notice it, so the manifest must be checked as read and not after parsing.
         write_bytes(dir / kUiManifestFile, UiPackageBuilder("1.2.3").manifest_text() + " ");
       },
       "signature: catalog.json has changed since it was signed"},
      {"signed by an unknown key", write(std::move(UiPackageBuilder("1.2.3").signed_by(1))),
       "signature: the signature does not match"},
      {"not a manifest", write(std::move(UiPackageBuilder("1.2.3").edit_manifest([](auto& m) { m = 5; }))),
       "manifest: invalid type: integer `5`, expected struct UiManifest at line 1 column 1"},
      {"a file entry of the wrong type",
       write(std::move(UiPackageBuilder("1.2.3").edit_manifest([](auto& m) { m["files"] = {"x"}; }))),
       "manifest: invalid type: string \"x\", expected struct UiFile at line 3 column 7"},
      {"a missing member",
       write(std::move(UiPackageBuilder("1.2.3").edit_manifest([](auto& m) { m.erase("min_core"); }))),
       "manifest: missing field `min_core` at line 16 column 1"},
      {"format 2", write(std::move(UiPackageBuilder("1.2.3").format(2))), "unknown format 2"},
      {"a version that is not a triple", write(std::move(UiPackageBuilder("1.2.3").manifest_version("1.2"))),
       "bad version or min_core"},
      {"a min_core that is not a triple", write(std::move(UiPackageBuilder("1.2.3").min_core("0.4"))),
       "bad version or min_core"},
      {"no index.html",
       write(std::move(UiPackageBuilder("1.2.3").without("index.html").file("Index.html", "x"))),
       "no index.html"},
      {"a newer min_core", write(std::move(UiPackageBuilder("1.2.3").min_core("0.4.5"))),
       "needs app version 0.4.5 or newer"},
      {"an unsafe path", write(std::move(UiPackageBuilder("1.2.3").listed_only("../escape.js", "x"))),
       "unsafe path ../escape.js"},
      {"a listed file that is missing",
       write(std::move(UiPackageBuilder("1.2.3").listed_only("gone.js", "x"))),
       "No such file or directory (os error 2)"},
      {"a changed byte",
       [](const fs::path&
              d) { write_bytes(UiPackageBuilder("1.2.3").write(d) / "assets/app.js", "tampered();"); },
       "assets/app.js has changed"},
      {"upper-case hashes", write(std::move(UiPackageBuilder("1.2.3").upper_case_hashes())),
       "assets/app.js has changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Every row uses folder 1.2.3, so the last row's files must go first. Otherwise "no manifest"
    // would find the files of the good package written just before it, and would pass
    // verification.
    fs::remove_all(data());
    c.make(data());
    const auto verified = verify("1.2.3");
    if (c.want.empty()) {
      ASSERT_TRUE(verified.has_value()) << verified.error().text();
      EXPECT_EQ(verified->version, "1.2.3");
      // The builder's two default files, index.html and assets/app.js.
      EXPECT_EQ(verified->files.size(), 2u);
    } else {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().text(), c.want);
    }
  }

  // Files the manifest does not list are not looked at.
  fs::remove_all(data());
  write_bytes(UiPackageBuilder("1.2.3").write(data()) / "extra.js", "anything");
  EXPECT_TRUE(verify("1.2.3").has_value());
}

TEST_F(UiPackageStoreTest, OnlyFoldersNamedByTriplesAreListedNewestFirst) {
  // 0.10.0 must come before 0.5.0, which a comparison as text would reverse. 01.2.0 is the highest
  // by value (1.2.0) and is returned with its zero, since the name has to lead back to the folder.
  for (const std::string_view name : {"0.5.0", "0.10.0", "01.2.0", "1.2.3.tmp", "1.2", "v1.2.3"}) {
    fs::create_directories(folder(name));
  }
  // The name is a valid triple and would be first in the list; only its being a file keeps it out.
  write_bytes(folder("2.0.0"), "a file, not a folder");
  EXPECT_THAT(list_ui_packages(data()), ElementsAre("01.2.0", "0.10.0", "0.5.0"));
  // A missing folder is the normal state before the first download, so it gives an empty list and
  // not an error.
  EXPECT_THAT(list_ui_packages(dir_.path() / "nothing here"), IsEmpty());
}

TEST_F(UiPackageStoreTest, TheStartUpTakesTheNewestGoodPackageAboveTheProgram) {
  UiPackageBuilder("0.4.4").write(data());                            // not newer than the program
  UiPackageBuilder("0.5.0").write(data());                            // the one to use
  UiPackageBuilder("0.6.0").min_core("0.4.5").write(data());          // needs a newer program
  UiPackageBuilder("0.7.0").manifest_version("0.7.1").write(data());  // says it is another
  // The marker's presence alone rules the package out, although all its files are still intact and
  // signed.
  write_bytes(UiPackageBuilder("0.8.0").write(data()) / kUiFailedMarker, "screens did not start");
  fs::create_directories(UiPackageBuilder("0.9.0").write(data()) / kUiFailedMarker);  // a folder counts too

  // Goes from the newest folder down and stops at the first that passes: 0.9.0 and 0.8.0 fall to
  // their markers, 0.7.0 to its manifest's version, 0.6.0 to its min_core, and 0.5.0 is taken.
  const auto chosen = load_ui_package(data(), keys_, kApp);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->version, "0.5.0");
  EXPECT_EQ(chosen->dir, folder("0.5.0"));
  EXPECT_THAT(chosen->files, ::testing::SizeIs(2));
  // The file table carries the hash from the signed manifest, so that a file can be compared with
  // it again when it is served. The text here must equal the builder's default assets/app.js.
  EXPECT_EQ(chosen->files.at("assets/app.js").sha256,
            base::crypto::sha256_hex(std::string_view("document.body.dataset.ready = '1';")));
  EXPECT_THAT(warnings(), ElementsAre("ignoring UI package 0.9.0: its screens did not start last time",
                                      "ignoring UI package 0.8.0: its screens did not start last time",
                                      "ignoring UI package folder 0.7.0: it says it is 0.7.1",
                                      "ignoring UI package 0.6.0: needs app version 0.4.5 or newer"));

  // Nothing above the program: the built-in front end, without a word.
  log_.clear();
  // 0.4.4 is left in place on purpose: a good package that is merely not newer must be skipped
  // without a warning, or every start after a program update could log one.
  fs::remove_all(folder("0.5.0"));
  fs::remove_all(folder("0.6.0"));
  fs::remove_all(folder("0.7.0"));
  fs::remove_all(folder("0.8.0"));
  fs::remove_all(folder("0.9.0"));
  EXPECT_FALSE(load_ui_package(data(), keys_, kApp).has_value());
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(UiPackageStoreTest, PruningKeepsTheNewestAndThePackageInUse) {
  // The folders are empty, so pruning is shown to go by name and not by whether a package would
  // pass its checks.
  for (const std::string_view version : {"0.5.0", "0.6.0", "0.7.0", "0.8.0"})
    fs::create_directories(folder(version));
  fs::create_directories(folder("0.9.0.tmp"));
  write_bytes(folder("stray.tmp"), "a staging leftover file");
  // Neither a triple nor a .tmp name, so it is not the store's to delete.
  fs::create_directories(folder("notes"));

  // The package served since the start is older than the two newest: it stays while it runs.
  const UiPackage in_use{.version = "0.5.0", .dir = folder("0.5.0"), .files = {}};
  // The package in use is kept on top of the two newest and does not take one of their places:
  // 0.8.0 and 0.7.0 stay by rank, 0.5.0 because it is running.
  EXPECT_EQ(prune_ui_packages(data(), 2, in_use), 3u);  // 0.6.0 and both .tmp entries
  EXPECT_THAT(list_ui_packages(data()), ElementsAre("0.8.0", "0.7.0", "0.5.0"));
  EXPECT_TRUE(fs::exists(folder("notes")));
  EXPECT_FALSE(fs::exists(folder("0.9.0.tmp")));

  // With the built-in front end in use the two oldest go.
  fs::create_directories(folder("0.6.0"));
  EXPECT_EQ(prune_ui_packages(data(), 2, std::nullopt), 2u);
  EXPECT_THAT(list_ui_packages(data()), ElementsAre("0.8.0", "0.7.0"));
  EXPECT_EQ(prune_ui_packages(dir_.path() / "nothing here", 2, std::nullopt), 0u);
}

TEST_F(UiPackageStoreTest, StatusNamesWhatIsInUseAndWhatTheNextStartTries) {
  // No ui-packages at all.
  EXPECT_EQ(ui_package_status(std::nullopt, data(), kApp), (UiStatus{"built-in", std::nullopt}));
  // Without a data folder at all the answer is the same as with an empty one.
  EXPECT_EQ(ui_package_status(std::nullopt, std::nullopt, kApp), (UiStatus{"built-in", std::nullopt}));

  // A package equal to the program is never pending.
  UiPackageBuilder("0.4.4").write(data());
  EXPECT_EQ(ui_package_status(std::nullopt, data(), kApp), (UiStatus{"built-in", std::nullopt}));

  // A newer folder is pending even when it would fail its checks; a failed one is passed over.
  UiPackageBuilder("0.5.0").write(data());
  UiPackageBuilder("0.6.0").min_core("0.9.0").write(data());
  write_bytes(UiPackageBuilder("0.7.0").write(data()) / kUiFailedMarker, "screens did not start");
  // 0.7.0 is the highest but carries the marker, so the next one down is named. 0.6.0 needs
  // program 0.9.0 and would be refused at the start; status looks at names and markers only and
  // still reports it.
  EXPECT_EQ(ui_package_status(std::nullopt, data(), kApp), (UiStatus{"built-in", "0.6.0"}));

  const UiPackage in_use{.version = "0.6.0", .dir = folder("0.6.0"), .files = {}};
  // Pending must be above the package in use: 0.5.0 is lower and 0.7.0 is marked, so nothing is
  // left.
  EXPECT_EQ(ui_package_status(in_use, data(), kApp), (UiStatus{"0.6.0", std::nullopt}));
  // An absent pending version is written as null, so the member is there in both answers.
  EXPECT_EQ(ui_status_json({"0.6.0", std::nullopt}).dump(), R"({"active":"0.6.0","pending":null})");
  EXPECT_EQ(ui_status_json({"built-in", "0.6.0"}).dump(), R"({"active":"built-in","pending":"0.6.0"})");
}

TEST(UiManifestReader, RecordsByNameOrPosition) {
  // A file entry may be an array read by position: path, hash, size. Members may come in any order
  // and unknown ones such as "extra" are skipped, so a manifest with additional members can still
  // be read.
  const auto manifest = parse_ui_manifest(
      R"({"files":[["index.html","ab",3]],"format":1,"min_core":"0.4.0","version":"1.0.0","extra":{"x":[1]}})");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().to_text();
  EXPECT_EQ(manifest->files, (std::vector<UiFile>{{"index.html", "ab", 3}}));

  // The column is where the reader stopped. In the first row that is 20, the closing quote of the
  // second "format". 4294967296 is one more than a u32 holds. The array form needs all four
  // members, so three give a length error.
  const std::pair<std::string_view, std::string_view> errors[] = {
      {R"({"format":1,"format":1})", "duplicate field `format` at line 1 column 20"},
      {R"({"format":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"format":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"([1,"1.0.0","0.4.0"])",
       "invalid length 3, expected struct UiManifest with 4 elements at line 1 column 19"},
      {R"({"format":1,"version":"1","min_core":"1","files":[{"path":"a","sha256":"b","size":1.5}]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 85"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"format":1,"version":"1","min_core":"1","files":[]} x)",
       "trailing characters at line 1 column 54"},
  };
  for (const auto& [text, want] : errors) {
    SCOPED_TRACE(text);
    const auto got = parse_ui_manifest(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().to_text(), want);
  }
}

}  // namespace
}  // namespace mendly::app::shell
