/*
 * Exercises the choice between the built-in signed catalog and downloaded ones, then the JSON and
 * debug texts of a catalog status. The fixture signs a built-in folder before each of its tests,
 * and a test adds download folders beside it with update(). choose() then runs load_best_catalog
 * over both places and turns the outcome into one string. Warnings and reasons for passing over a
 * folder go to the captured log, so a test that chooses more than once may have to clear it in
 * between.
 */
#include "mendly/common/catalog_choice.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "mendly/base/log.h"

namespace mendly::common {
namespace {

using base::log::Level;
using testing::catalog_document;
using testing::TempDir;
using testing::write_signed_catalog;

// With a "builtin" entry for Windows there is no script to find or hash, so a folder holding this
// record loads without further files.
constexpr std::string_view kBuiltinTool = R"({"id":"printer.list","kind":"check","title":"T","summary":"S",)"
                                          R"("platforms":["windows"],"risk":"none","params":{},"returns":{},)"
                                          R"("timeout_sec":5,"impl":{"windows":{"type":"builtin"}}})";

class CatalogChoiceTest : public ::testing::Test {
 protected:
  TempDir root;
  // Declaration order matters in this fixture: keys is built from key, and builtin and updates
  // from root, so the sources must stay above them.
  const base::crypto::Ed25519KeyPair key = testing::test_key();
  const std::string keys = testing::trusted_keys_for(key);
  const std::filesystem::path builtin = root.path() / "catalog";
  const std::filesystem::path updates = root.path() / "catalog-updates";
  base::log::CaptureSink log;

  // The signing time "2024-02" is what the downloads are measured against. The updates folder is
  // not created here, so a test starts without one.
  void SetUp() override { write_signed_catalog(builtin, catalog_document("", "1.0"), key, "2024-02"); }

  // The default version 0.1 is below the built-in 1.0, so a download that wins shows that the
  // version does not decide.
  void update(std::string_view name, std::string_view signed_at, std::string_view version = "0.1",
              std::string_view functions = "") {
    write_signed_catalog(updates / name, catalog_document(functions, version), key, signed_at);
  }

  std::string choose(const AcceptUpdate& accept = {}) {
    const auto best =
        load_best_catalog(catalog_location_same(builtin), updates, Platform::windows, keys, accept);
    return best ? best->source : "error: " + best.error().text();
  }

  bool logged(Level level, const std::string& message) const {
    return log.contains(level, kCatalogLogTarget, message);
  }
};

TEST_F(CatalogChoiceTest, ListsDownloadFoldersHighestNameFirst) {
  // At the third character '9' sorts above '1', so 1.9.0-a comes before 1.10.0-b. 2.0.tmp would
  // sort before both if its ending did not exclude it.
  update("1.9.0-a", "x");
  update("1.10.0-b", "x");
  update("2.0.tmp", "x");
  testing::write_file(updates / "file", "not a folder");
  const auto dirs = list_catalog_dirs(updates);
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].filename(), "1.9.0-a");  // text order, not version order
  EXPECT_EQ(dirs[1].filename(), "1.10.0-b");
  EXPECT_TRUE(list_catalog_dirs(std::nullopt).empty());
  EXPECT_TRUE(list_catalog_dirs(root.path() / "absent").empty());
}

TEST_F(CatalogChoiceTest, TakesTheFirstNewerValidAcceptedDownload) {
  EXPECT_EQ(choose(), "builtin");  // no downloads folder

  update("a-same", "2024-02");
  update("b-older", "2024-01");
  update("c-newer", "2024-03");
  update("d-broken", "2024-09");
  // Replacing the bytes after signing leaves the old digest in catalog.sig.json. d-broken is tried
  // before c-newer and has a later time, so it must fail validation for c-newer to win.
  testing::write_file(updates / "d-broken" / "catalog.json", "changed");
  update("e.tmp", "2099");
  EXPECT_EQ(choose(), "update:c-newer");
  EXPECT_TRUE(logged(Level::warn,
                     "catalog update d-broken is not valid: catalog.json has changed since it was signed"));
  EXPECT_FALSE(log.contains(Level::info, kCatalogLogTarget,
                            "catalog update c-newer is not newer than the built-in catalog; ignored"));

  // Signed later wins even with a lower version; signed at the same time or earlier is ignored.
  log.clear();
  std::filesystem::remove_all(updates / "c-newer");
  EXPECT_EQ(choose(), "builtin");
  EXPECT_TRUE(logged(Level::info, "catalog update a-same is not newer than the built-in catalog; ignored"));
  EXPECT_TRUE(logged(Level::info, "catalog update b-older is not newer than the built-in catalog; ignored"));
}

TEST_F(CatalogChoiceTest, AsksAcceptUpdateForEachCandidate) {
  update("1", "2024-03", "0.1", kBuiltinTool);
  update("2", "2024-04", "0.2", kBuiltinTool);
  std::vector<std::string> asked;
  // Returning an unexpected value refuses the candidate, and its text ends up in the warning after
  // the folder name. The version is recorded first, so the order of the questions can be compared
  // below.
  const AcceptUpdate refuse_all = [&](const LoadedCatalog& c) -> std::expected<void, std::string> {
    asked.push_back(c.catalog.version);
    return std::unexpected("this app lacks built-in printer.list");
  };
  EXPECT_EQ(choose(refuse_all), "builtin");
  EXPECT_EQ(asked, (std::vector<std::string>{"0.2", "0.1"}));
  EXPECT_TRUE(logged(Level::warn, "catalog update 2 refused: this app lacks built-in printer.list"));

  // The first accepted folder wins even when a later one was signed later still.
  update("0", "2030-01");
  EXPECT_EQ(choose([](const LoadedCatalog&) -> std::expected<void, std::string> { return {}; }), "update:2");
}

TEST_F(CatalogChoiceTest, ABrokenBuiltinCatalogIsTheResult) {
  update("9", "2099");
  testing::write_file(builtin / "catalog.json", "{}");
  // Clearing after the setup leaves only what choose() itself logs. Folder 9, signed "2099", would
  // be the newest if the search went on.
  log.clear();
  EXPECT_EQ(choose(), "error: catalog.json has changed since it was signed");
  EXPECT_TRUE(log.records().empty());  // downloads are not looked at
}

TEST(CatalogStatusForms, JsonAndDebugForms) {
  LoadedCatalog loaded;
  loaded.catalog.version = "1.2";
  loaded.catalog.functions.resize(40);
  loaded.signed_by = "dev";
  const CatalogStatus status = catalog_status_loaded(loaded, "builtin");
  EXPECT_EQ(catalog_status_json(status),
            R"({"state":"loaded","version":"1.2","functions":40,"signed_by":"dev","source":"builtin"})");
  EXPECT_EQ(catalog_status_debug(status),
            R"(Loaded { version: "1.2", functions: 40, signed_by: "dev", source: "builtin" })");
  // The quotes inside the reason check that both text forms escape it.
  const CatalogStatus rejected = CatalogStatusRejected{"bad \"key\""};
  EXPECT_EQ(catalog_status_json(rejected), R"({"state":"rejected","reason":"bad \"key\""})");
  EXPECT_EQ(catalog_status_debug(rejected), R"(Rejected { reason: "bad \"key\"" })");
  EXPECT_EQ(catalog_status_json(CatalogStatus{}), R"({"state":"not_loaded"})");
  EXPECT_EQ(catalog_status_debug(CatalogStatus{}), "NotLoaded");
}

}  // namespace
}  // namespace mendly::common
