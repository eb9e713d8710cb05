/*
 * Tests loading one signed catalog folder, from missing files through signature and JSON faults to
 * the scripts its functions name, and then the merging of Windows wording into a function. The
 * fixture's load() signs whatever document it is given, so a refusal comes from the content and
 * not from the signature. Tests that need a bad signature or a missing file write the folder
 * themselves. Error texts are compared in full, so a change in wording or in the order of the
 * checks shows up here.
 */
#include "mendly/common/catalog_loader.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"

namespace mendly::common {
namespace {

using testing::catalog_document;
using testing::script_function;
using testing::TempDir;
using testing::write_file;
using testing::write_signed_catalog;

class CatalogLoaderTest : public ::testing::Test {
 protected:
  TempDir root;
  const base::crypto::Ed25519KeyPair key = testing::test_key();
  const std::string keys = testing::trusted_keys_for(key);
  const std::string script = "echo hi\n";
  // Taken from the same bytes that tests write as x.ps1. It is lower-case hex, and the loader
  // compares it as text.
  const std::string hash = base::crypto::sha256_hex(script);

  // Rewrites both catalog files on each call but leaves scripts in place, so one test can load
  // many documents against the same script files.
  std::string load(std::string_view document, Platform platform = Platform::windows) {
    write_signed_catalog(root.path(), document, key);
    const auto loaded = load_catalog_dir(catalog_location_same(root.path()), platform, keys);
    return loaded ? "ok" : loaded.error().text();
  }
};

TEST_F(CatalogLoaderTest, LoadsASignedFolderWithItsScripts) {
  write_file(root.path() / "functions" / "x.ps1", script);
  // The second function names a macOS script that does not exist. Loading for Windows still
  // succeeds, because the script looked for is that of the requested platform, and the function
  // stays in the catalog, which is why two are counted below.
  const std::string document = catalog_document(
      script_function("a.run", "functions/x.ps1", hash) + "," +
      R"({"id":"b.mac","kind":"check","title":"T","summary":"S","platforms":["macos"],"risk":"none","params":{},)"
      R"("returns":{},"timeout_sec":1,"impl":{"macos":{"type":"script","file":"absent.sh","sha256":""},"windows":{"type":"builtin"}}})");
  write_signed_catalog(root.path(), document, key, "2024-05-01");
  const auto loaded = load_catalog_dir(catalog_location_same(root.path()), Platform::windows, keys);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->signed_by, "dev");
  EXPECT_EQ(loaded->signed_at, "2024-05-01");
  EXPECT_EQ(loaded->scripts_base, root.path());
  ASSERT_EQ(loaded->catalog.functions.size(), 2u);
  EXPECT_NE(find_function(*loaded, "b.mac"), nullptr);
  EXPECT_EQ(find_function(*loaded, "A.run"), nullptr);  // ids are compared byte for byte
}

TEST_F(CatalogLoaderTest, RefusesAFolderWithTheFirstFault) {
  write_file(root.path() / "functions" / "x.ps1", script);
  // This file exists and has an acceptable path but holds other bytes, so the case that uses it
  // gets past the path and presence checks and fails on the hash.
  write_file(root.path() / "changed.ps1", "echo other\n");
  // The rows also fix the order of checks. A document with format 2 and a numeric version reports
  // the version's type at column 23, so the JSON is read in full before the format number is
  // judged. Of two bad functions the earlier one is reported, although the later one has a
  // forbidden path. Any ".." in a path is refused, even inside a name such as a..b.ps1.
  struct Case {
    const char* note;
    std::string document;
    std::string want;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + catalog_document(""),
       "catalog.json is not valid: expected value at line 1 column 1"},
      {"format 2", catalog_document("", "1", 2), "unsupported catalog format 2"},
      {"format as text", R"({"format":"1","version":"1","functions":[]})",
       "catalog.json is not valid: invalid type: string \"1\", expected u32 at line 1 column 13"},
      {"JSON fault wins over format", R"({"format":2,"version":1,"functions":[]})",
       "catalog.json is not valid: invalid type: integer `1`, expected a string at line 1 column 23"},
      {"parent step", catalog_document(script_function("a", "../x.ps1", hash)),
       "script check failed: a: bad script path ../x.ps1"},
      {"inner parent step", catalog_document(script_function("a", "a/../b.ps1", hash)),
       "script check failed: a: bad script path a/../b.ps1"},
      {"two dots in a name", catalog_document(script_function("a", "a..b.ps1", hash)),
       "script check failed: a: bad script path a..b.ps1"},
      {"absolute", catalog_document(script_function("a", "/x.ps1", hash)),
       "script check failed: a: bad script path /x.ps1"},
      {"drive letter", catalog_document(script_function("a", "C:x.ps1", hash)),
       "script check failed: a: bad script path C:x.ps1"},
      {"root-relative on Windows", catalog_document(script_function("a", "\\\\x.ps1", hash)),
       "script check failed: a: bad script path \\x.ps1"},
      {"UNC path", catalog_document(script_function("a", "\\\\\\\\host\\\\s\\\\x.ps1", hash)),
       "script check failed: a: bad script path \\\\host\\s\\x.ps1"},
      {"missing script", catalog_document(script_function("a", "functions/none.ps1", hash)),
       "script check failed: a: script functions/none.ps1 is missing"},
      {"a folder as script", catalog_document(script_function("a", "functions", hash)),
       "script check failed: a: script functions is missing"},
      {"changed script", catalog_document(script_function("a", "changed.ps1", hash)),
       "script check failed: a: script changed.ps1 does not match its hash"},
      {"upper-case digest",
       catalog_document(script_function("a", "functions/x.ps1",
                                        [&] {
                                          // Same digest value in capitals: it must not match,
                                          // because the comparison does not fold case.
                                          std::string h = hash;
                                          // toupper is undefined for negative values other than
                                          // EOF, hence the cast through unsigned char.
                                          for (char& c : h)
                                            c = static_cast<char>(
                                                std::toupper(static_cast<unsigned char>(c)));
                                          return h;
                                        }())),
       "script check failed: a: script functions/x.ps1 does not match its hash"},
      {"first bad function in file order",
       catalog_document(script_function("first", "none1.ps1", hash) + "," +
                        script_function("second", "../x", hash)),
       "script check failed: first: script none1.ps1 is missing"},
  };
  // The documents are signed as they stand, byte-order mark included, so the signature check
  // passes and the fault under test is the one reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(load(c.document), c.want);
  }
  // The rule applies to the platform loaded for only.
  EXPECT_EQ(load(catalog_document(script_function("a", "functions/none.ps1", hash)), Platform::macos), "ok");
  EXPECT_EQ(load(catalog_document(script_function("a", "functions/x.ps1", hash))), "ok");
}

TEST(CatalogScriptPath, StaysInsideTheScriptsFolder) {
  const std::filesystem::path base = "/cat";
  EXPECT_EQ(script_path(base, "functions/x.ps1"), std::filesystem::path("/cat/functions/x.ps1"));
  EXPECT_EQ(script_path(base, ""), std::filesystem::path("/cat/"));  // passes the rule, then reads as missing
  // The NUL case needs its explicit length of 3, since a plain literal would end after "a". A
  // colon is refused wherever it stands, which covers drive letters as well as x:y.
  for (const std::string& bad : std::vector<std::string>{"../x", "/etc/x", "\\x", "\\\\h\\s", "C:\\x", "x:y",
                                                         std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(script_path(base, bad));
  }
}

TEST_F(CatalogLoaderTest, MissingAndUnreadableFiles) {
  EXPECT_EQ(load_catalog_dir(catalog_location_same(root.path()), Platform::windows, keys).error().text(),
            "missing " + (root.path() / "catalog.json").string());
  // The text {} lacks required members, yet the error is about the signature file, so both files
  // have to be present before the content is judged.
  write_file(root.path() / "catalog.json", "{}");
  EXPECT_EQ(load_catalog_dir(catalog_location_same(root.path()), Platform::windows, keys).error().text(),
            "missing " + (root.path() / "catalog.sig.json").string());
  TempDir other;
  // A folder named catalog.json exists but cannot be read as a file, so the result is "cannot
  // read" and not "missing". Error 21 with this wording is how POSIX systems such as Linux report
  // it.
  std::filesystem::create_directories(other.path() / "catalog.json");
  EXPECT_EQ(load_catalog_dir(catalog_location_same(other.path()), Platform::windows, keys).error().text(),
            "cannot read " + (other.path() / "catalog.json").string() + ": Is a directory (os error 21)");
  write_signed_catalog(root.path(), catalog_document(""), key);
  // The extra space leaves the JSON value unchanged but not its bytes, and the digest covers the
  // bytes.
  write_file(root.path() / "catalog.json", catalog_document("") + " ");
  EXPECT_EQ(load_catalog_dir(catalog_location_same(root.path()), Platform::windows, keys).error().text(),
            "catalog.json has changed since it was signed");
}

TEST(CatalogWindowsForm, OverridesReplaceWordingAndKnownParameters) {
  CatalogFunction f;
  f.title = "T";
  f.title_windows = "TW";
  f.summary = "S";
  f.params = nlohmann::json::parse(R"({"type":"object","properties":{"a":{"type":"string"},"b":{}}})");
  // Entries replace a property of the same name as a whole and add none: "a" goes from string to
  // integer, "b" keeps its empty schema, and "c" is dropped because properties has no such name.
  f.params_windows = nlohmann::json::parse(R"({"a":{"type":"integer"},"c":{}})");
  f.undo = Undo{UndoStrategy::inverse, "N", "NW", {}, {}};
  f.needs_admin_windows = true;
  apply_windows_overrides(f);
  EXPECT_EQ(f.title, "TW");
  // An override is cleared once merged, so the function then carries one wording. The summary has
  // no Windows text and keeps its own.
  EXPECT_FALSE(f.title_windows);
  EXPECT_EQ(f.summary, "S");
  EXPECT_EQ(f.params,
            nlohmann::json::parse(R"({"type":"object","properties":{"a":{"type":"integer"},"b":{}}})"));
  EXPECT_FALSE(f.params_windows);
  EXPECT_EQ(f.undo->note, "NW");
  EXPECT_FALSE(f.undo->note_windows);
  EXPECT_EQ(write_undo(*f.undo), R"({"strategy":"inverse","note":"NW"})");
  // Unlike the texts and parameters, this setting is neither merged into needs_admin nor cleared,
  // so callers must still look at it.
  EXPECT_EQ(f.needs_admin_windows, true);

  // With no properties to match there is nothing to replace, but the override is cleared all the
  // same.
  CatalogFunction no_properties;
  no_properties.params = nlohmann::json::parse(R"({"type":"object","properties":{}})");
  no_properties.params_windows = nlohmann::json::parse(R"({"a":1})");
  apply_windows_overrides(no_properties);
  EXPECT_EQ(no_properties.params, nlohmann::json::parse(R"({"type":"object","properties":{}})"));
  EXPECT_FALSE(no_properties.params_windows);
}

}  // namespace
}  // namespace mendly::common
