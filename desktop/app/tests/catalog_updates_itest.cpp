// The catalog download against devservice on loopback: what lands in catalog-updates, what each
// failure says and leaves behind, the outcome catalog_status reports, and the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "../common/tests/catalog_fixture.h"
#include "mendly/app/core/catalog_updates.h"
#include "mendly/app/core/core.h"
#include "mendly/app/setup_app.h"
#include "mendly/base/log.h"
#include "mendly/common/catalog_choice.h"
#include "mendly/devservice/catalog_offering.h"
#include "mendly/devservice/devservice.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core {
namespace {

using common::testing::script_function;
using common::testing::signature_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Signing times, not only versions, decide whether an offer is newer. The catalog in use is signed
// more than a year before the usual offer, and one test offers a catalog with this very time to
// have it skipped.
constexpr std::string_view kInUseSignedAt = "2024-01-01T00:00:00Z";
constexpr std::string_view kOfferSignedAt = "2025-03-01T10:20:30Z";
// A download's folder is its signing time without dashes and colons, then a dash and the version.
// Sorting such names as text therefore sorts the downloads by signing time.
constexpr std::string_view kOfferFolder = "20250301T102030Z-2.0";

// A built-in tool for the registry's checks only; it is never run.
class NeverRuns final : public functions::BuiltinFunction {
 public:
  functions::ToolResult run(const platform::Platform&, const nlohmann::json&) const override {
    return nlohmann::json::object();
  }
};

// One catalog entry as JSON text. The id is pasted in without escaping, so it must hold no quotes
// or backslashes, and callers put the commas between entries themselves.
std::string builtin_function(std::string_view id) {
  return std::string(R"({"id":")") + std::string(id) +
         R"(","kind":"check","title":"T","summary":"S","platforms":["windows"],"risk":"low","params":{},)"
         R"("returns":{},"timeout_sec":5,"impl":{"windows":{"type":"builtin"}}})";
}

// Each test gets its own folder, loopback service and Core with catalog 1.0 in use. Tests shape an
// offer, run check or the task, and then look at the downloads folder, the log and the reported
// status.
class CatalogUpdatesTest : public testing::SimPcTest {
 protected:
  // The record of tried versions and the last outcome belong to the process and not to a Core, so
  // they are cleared here and again in TearDown. The service and the simulated PC must exist
  // before open, which uses both.
  void SetUp() override {
    reset_catalog_updates_for_tests();
    auto started = devservice::DevService::start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
    windows_ = open_pc(platform::sim::SimPcBuilder().user("ana"));
    core_ = std::make_shared<Core>(open());
    // The catalog in use: built in, version 1.0, with one built-in tool this build has.
    const auto builtin = dir_.path() / "builtin";
    common::testing::write_signed_catalog(
        builtin, common::testing::catalog_document(builtin_function("disk.space")), key_, kInUseSignedAt);
    // There is no downloads folder yet, so the built-in catalog is the one loaded. Every test
    // relies on that starting point, hence the assertion.
    load_catalog_into_core(*core_, common::catalog_location_same(builtin), downloads(), keys_);
    ASSERT_TRUE(std::holds_alternative<common::CatalogStatusLoaded>(core_->catalog_status));
  }
  void TearDown() override { reset_catalog_updates_for_tests(); }

  // Every call opens the same database file, so a second Core stands for the program after a
  // restart. It has no catalog until load_catalog_into_core is called on it.
  Core open() {
    auto opened = open_core((dir_.path() / "mendly.sqlite").string(), windows_);
    EXPECT_TRUE(opened.has_value());
    opened->trusted_keys = keys_;
    opened->server_url = service_->base_url() + "//";  // trailing slashes are dropped
    // disk.space is the only tool this file registers. printer.list stays unregistered on purpose:
    // the tests for a catalog that needs a newer app depend on it being missing.
    functions::register_builtin(opened->runner.builtins, "disk.space", std::make_unique<NeverRuns>());
    return std::move(*opened);
  }

  std::filesystem::path app_data() const { return dir_.path() / "data"; }
  std::filesystem::path downloads() const { return app_data() / "catalog-updates"; }

  // A catalog of version 2.0 with two scripts, signed at kOfferSignedAt.
  devservice::CatalogOffering offering(std::string_view version = "2.0",
                                       std::string_view signed_at = kOfferSignedAt) {
    // Each script is nine bytes long, which is why a script limit of 8 fails below. The hashes of
    // these texts go into the catalog, so changing a script's body later without touching the
    // document gives a hash mismatch.
    const std::string one = "echo one\n";
    const std::string two = "echo two\n";
    const std::string document = common::testing::catalog_document(
        builtin_function("disk.space") + "," +
            script_function("net.one", "functions/net/one.ps1", base::crypto::sha256_hex(one)) + "," +
            script_function("net.two", "functions/two.ps1", base::crypto::sha256_hex(two)),
        version);
    return resign(devservice::CatalogOffering{
        .version = std::string(version),
        .signed_at = std::string(signed_at),
        .files = {{"catalog.json", document}, {"functions/net/one.ps1", one}, {"functions/two.ps1", two}}});
  }

  // Signs catalog.json as it stands now, with the offer's time. It has to come after the last
  // change to the document. The scripts are not signed themselves; the hashes in the signed
  // document cover them.
  devservice::CatalogOffering resign(devservice::CatalogOffering offering) {
    offering.files["catalog.sig.json"] =
        signature_file(offering.files["catalog.json"], key_, offering.signed_at);
    return offering;
  }

  // Puts another entry in front of the last "]}", the end of the function list. The offering is a
  // copy, so the caller's stays as it was, and the signature no longer fits until resign is
  // called.
  static devservice::CatalogOffering with_function(devservice::CatalogOffering offering,
                                                   const std::string& function) {
    std::string& document = offering.files["catalog.json"];
    document.insert(document.rfind("]}"), "," + function);
    return offering;
  }

  // The script's body and hash agree, so when a download of this offering fails, the path is the
  // only thing that can be at fault.
  static devservice::CatalogOffering with_script(devservice::CatalogOffering offering,
                                                 const std::string& path) {
    offering.files[path] = "x";
    return with_function(std::move(offering), script_function("x.y", path, base::crypto::sha256_hex("x")));
  }

  static void remove_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Calls the download directly, past the task and its rule of one try per version, so a test can
  // repeat it. The version and signing time of the catalog in use go along for the comparison with
  // the offer.
  std::expected<CatalogCheck, std::string> check(const CatalogDownloadLimits& limits = {}) {
    return check_catalog_update(downloads(), core_->server_url, core_->catalog->catalog.version,
                                core_->catalog->signed_at, *core_, limits);
  }

  // Lists whatever lies in the folder, so a leftover staging folder would show up too. A missing
  // folder gives an empty list because the error is taken as a code, and sorting is needed since
  // directory order is unspecified.
  std::vector<std::string> download_entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(downloads(), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  // Order matters here: keys_ is made from key_ and must follow it, and the folder comes first so
  // that it is removed only after the service and the Core that use it are gone.
  testing::TempDir dir_;
  std::unique_ptr<devservice::DevService> service_;
  platform::Platform windows_;
  base::crypto::Ed25519KeyPair key_ = common::testing::test_key(9);
  std::string keys_ = common::testing::trusted_keys_for(key_);
  std::shared_ptr<Core> core_;
  base::log::CaptureSink log_;
};

TEST_F(CatalogUpdatesTest, ADownloadLandsVerifiedUnderItsFinalNameAndTheNextStartUsesIt) {
  service_->offer_catalog(offering());
  auto checked = check();
  ASSERT_TRUE(checked.has_value()) << checked.error();
  ASSERT_TRUE(std::holds_alternative<CatalogDownloaded>(*checked));
  EXPECT_EQ(std::get<CatalogDownloaded>(*checked).version, "2.0");
  // The finished folder is the only entry, so the staging folder was renamed or removed and
  // nothing else was left beside it.
  EXPECT_EQ(download_entries(), std::vector<std::string>{std::string(kOfferFolder)});
  const auto folder = downloads() / kOfferFolder;
  for (const char* file :
       {"catalog.json", "catalog.sig.json", "functions/net/one.ps1", "functions/two.ps1"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / file)) << file;
  }
  // Fetched below the offer's address, with the program's user agent and no other header of ours.
  std::vector<std::string> targets;
  for (const auto& request : service_->requests()) {
    targets.push_back(request.target);
    EXPECT_THAT(request.header("User-Agent").value_or(""), StartsWith("mendly-desktop/0.4.4"));
    EXPECT_FALSE(request.header("Authorization").has_value());
  }
  // The offer is read first, then the document and its signature, and only then the scripts in
  // catalog order. The single slash in each target shows that the extra ones on server_url were
  // dropped.
  EXPECT_EQ(targets,
            (std::vector<std::string>{
                "/api/catalog", "/api/catalog/files/catalog.json", "/api/catalog/files/catalog.sig.json",
                "/api/catalog/files/functions/net/one.ps1", "/api/catalog/files/functions/two.ps1"}));

  // The same offer again is already there.
  checked = check();
  ASSERT_TRUE(checked.has_value());
  // Having nothing to do is a successful result and not an error; the reason is only found in the
  // log.
  EXPECT_TRUE(std::holds_alternative<CatalogSkipped>(*checked));
  EXPECT_THAT(
      log_.records().back().message,
      HasSubstr("catalog 2.0 offered by the server: it is already downloaded and waits for the next launch"));

  // catalog_status shows it waiting, and after a start it is the catalog in use.
  EXPECT_EQ(read_catalog_status(*core_, app_data()).pending, std::optional<std::string>("2.0"));
  // A new Core on the same folder plays the next start. The running one keeps 1.0 in use, since a
  // download never replaces the catalog of a running program.
  Core restarted = open();
  load_catalog_into_core(restarted, common::catalog_location_same(dir_.path() / "builtin"), downloads(),
                         keys_);
  const CatalogInfo info = read_catalog_status(restarted, app_data());
  EXPECT_EQ(info.source, "downloaded");
  EXPECT_EQ(info.version, "2.0");
  // The built-in disk.space and the two scripts. Nothing is pending any more, because the newest
  // download is now the one in use.
  EXPECT_EQ(info.functions, 3u);
  EXPECT_EQ(info.pending, std::nullopt);
  EXPECT_EQ(catalog_in_use_folder(restarted), std::optional<std::string>(kOfferFolder));
}

TEST_F(CatalogUpdatesTest, ADownloadNamingABuiltInToolThisBuildLacksIsRefusedAtStart) {
  // Put in place by hand, as an older build might have downloaded it.
  const auto folder = downloads() / "20250301T102030Z-3.0";
  // Correctly signed and newer than the built-in catalog, so the missing tool is the only reason
  // left to refuse it. The check made before a download is thus repeated at every start, and the
  // built-in catalog takes over.
  common::testing::write_signed_catalog(
      folder, common::testing::catalog_document(builtin_function("printer.list"), "3.0"), key_,
      kOfferSignedAt);
  Core restarted = open();
  load_catalog_into_core(restarted, common::catalog_location_same(dir_.path() / "builtin"), downloads(),
                         keys_);
  EXPECT_EQ(read_catalog_status(restarted, app_data()).source, "built-in");
}

// change is applied to a fresh offering and fresh limits before the offer is published, and it may
// also set a reply on the service. With prefix set, want only has to occur somewhere in the error;
// otherwise the whole text must match.
struct FailureRow {
  const char* note;
  std::function<void(devservice::CatalogOffering&, CatalogDownloadLimits&, devservice::DevService&)> change;
  std::string want;  // the error text, with {base} for the offer's address
  bool prefix = false;
};

TEST_F(CatalogUpdatesTest, EachFailureEndsTheAttemptWithItsTextAndLeavesNoStagingFolder) {
  const std::string base = service_->base_url() + "/api/catalog";
  const auto text_of = [](const common::SignatureError& error) { return error.text(); };
  // Rows that change the document and mean to fail after the signature check sign it again; the
  // row with one changed byte leaves the signature stale to fail there. The offer's own version
  // and signed_at lie outside the signed document, so changing them makes the two disagree while
  // the signature itself still holds.
  const std::vector<FailureRow> rows = {
      {"no offer",
       [](auto&, auto&, auto& s) { s.force_next({.method = "GET", .path = "/api/catalog", .status = 404}); },
       "{base}: status 404 Not Found"},
      {"an offer that is not one",
       [](auto&, auto&, auto& s) {
         s.force_next(
             {.method = "GET", .path = "/api/catalog", .status = 200, .body = R"({"version":"2.0"})"});
       },
       "the offer is not readable: missing field `signed_at`", true},
      {"an offer past its limit", [](auto&, auto& l, auto&) { l.offer = 10; },
       "the offer is not readable: {base}: too large"},
      {"an offer whose body breaks off",
       [](auto&, auto&, auto& s) {
         // The body is 11 bytes long where 60 are declared, so the transfer breaks off. While the
         // offer is being read this is reported as an unreadable offer; the same break in a
         // script, in the last row, shows the transfer error itself.
         s.force_next({.method = "GET",
                       .path = "/api/catalog",
                       .status = 200,
                       .body = R"({"version":)",
                       .declared_length = 60});
       },
       "the offer is not readable: ", true},
      {"no catalog.json", [](auto& o, auto&, auto&) { o.files.erase("catalog.json"); },
       "{base}/files/catalog.json: status 404 Not Found"},
      {"catalog.json one byte past its limit",
       [](auto& o, auto& l, auto&) { l.catalog = o.files["catalog.json"].size() - 1; },
       "{base}/files/catalog.json: too large"},
      {"catalog.sig.json past its limit", [](auto&, auto& l, auto&) { l.signature = 20; },
       "{base}/files/catalog.sig.json: too large"},
      {"a signature that is not text", [](auto& o, auto&, auto&) { o.files["catalog.sig.json"] += "\xff"; },
       "the signature is not text"},
      {"one byte of catalog.json changed",
       [](auto& o, auto&, auto&) { o.files["catalog.json"].back() = ' '; },
       text_of(common::SignatureError::catalog_changed())},
      {"a signature of another time than the offer",
       [](auto& o, auto&, auto&) { o.signed_at = "2025-03-01T10:20:31Z"; },
       "the signature's time differs from the offer"},
      {"a version other than the offer's", [](auto& o, auto&, auto&) { o.version = "2.1"; },
       "catalog.json's version differs from the offer"},
      {"a script path that leaves the folder",
       [this](auto& o, auto&, auto&) { o = resign(with_script(o, "functions/../x.ps1")); },
       "unsafe script path functions/../x.ps1"},
      {"a script that differs from its hash",
       [](auto& o, auto&, auto&) { o.files["functions/two.ps1"] = "echo 2\n"; },
       "functions/two.ps1 does not match its hash"},
      {"a missing script", [](auto& o, auto&, auto&) { o.files.erase("functions/two.ps1"); },
       "{base}/files/functions/two.ps1: status 404 Not Found"},
      {"a script past its limit", [](auto&, auto& l, auto&) { l.script = 8; },
       "{base}/files/functions/net/one.ps1: too large"},
      {"one script more than allowed", [](auto&, auto& l, auto&) { l.scripts = 1; },
       "it names too many scripts"},
      {"a catalog naming a built-in tool this build lacks",
       [this](auto& o, auto&, auto&) { o = resign(with_function(o, builtin_function("printer.list"))); },
       "it needs a newer app (built-in printer.list missing)"},
      {"a body that ends before its declared length",
       [](auto&, auto&, auto& s) {
         // Four of 40 declared bytes arrive for the last file, when the catalog and the first
         // script are already in staging. The attempt must still leave nothing behind.
         s.force_next({.method = "GET",
                       .path = "/api/catalog/files/functions/two.ps1",
                       .status = 200,
                       .body = "echo",
                       .declared_length = 40});
       },
       "transfer closed", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    // Each row starts without a downloads folder, so an entry found at the end can only come from
    // its own attempt.
    remove_folder(downloads());
    service_->clear_requests();
    auto offer = offering();
    CatalogDownloadLimits limits;
    row.change(offer, limits, *service_);
    service_->offer_catalog(offer);
    auto checked = check(limits);
    ASSERT_FALSE(checked.has_value());
    std::string want = row.want;
    // Replaces the first {base}, whose six characters give the 6. The address has to be filled in
    // here because the service's base address is known only once it runs.
    if (const auto at = want.find("{base}"); at != std::string::npos) want.replace(at, 6, base);
    if (row.prefix) {
      EXPECT_THAT(checked.error(), HasSubstr(want));
    } else {
      EXPECT_EQ(checked.error(), want);
    }
    // Neither a staging folder nor a finished one may remain, since the next start would take a
    // finished folder for a usable download.
    EXPECT_EQ(download_entries(), std::vector<std::string>{});
  }
}

// catalog_update_task is given the version the service named and runs the check at most once for
// it in this process. It stores how that ended for catalog_status: failed, downloaded or refused.
TEST_F(CatalogUpdatesTest, TheTaskTriesAVersionOncePerRunAndKeepsTheOutcome) {
  EXPECT_EQ(read_catalog_status(*core_, app_data()).last, std::nullopt);
  // A failure: nothing on offer.
  catalog_update_task(core_, app_data(), "2.0");
  auto last = read_catalog_status(*core_, app_data()).last;
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->state, CatalogUpdateOutcome::State::failed);
  EXPECT_EQ(last->version, "2.0");
  EXPECT_EQ(last->reason, service_->base_url() + "/api/catalog: status 404 Not Found");
  EXPECT_THAT(log_.records().back().message, StartsWith("catalog 2.0 could not be downloaded: "));

  // The same version again starts nothing, even with the catalog now on offer.
  service_->offer_catalog(offering());
  service_->clear_requests();
  // The number of log lines before the repeated call. Together with the empty request list it
  // shows that the second call returned before doing anything, even though the first one had
  // failed.
  const auto logged = log_.records().size();
  catalog_update_task(core_, app_data(), "2.0");
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(log_.records().size(), logged);
  EXPECT_EQ(read_catalog_status(*core_, app_data()).last, last);

  // Another version named by the service: the offer is fetched and downloaded.
  catalog_update_task(core_, app_data(), "2.0-b");
  // The version passed in only decides whether to try. The outcome carries the version found in
  // the offer, so "2.0-b" leads to a recorded "2.0".
  EXPECT_EQ(read_catalog_status(*core_, app_data()).last,
            (CatalogUpdateOutcome{
                .state = CatalogUpdateOutcome::State::downloaded, .version = "2.0", .reason = {}}));
  EXPECT_EQ(log_.records().back().message, "downloaded catalog 2.0; it is used after the next restart");
  // The catalog in use stays 1.0 while 2.0 waits as pending. A download has no reason to give, so
  // the field is left out of the JSON.
  EXPECT_EQ(write_catalog_info(read_catalog_status(*core_, app_data())),
            R"({"version":"1.0","functions":1,"signed_by":"dev","source":"built-in","pending":"2.0",)"
            R"("last":{"state":"downloaded","version":"2.0"}})");

  // A refusal: the offer names a tool this build lacks.
  service_->offer_catalog(
      resign(with_function(offering("2.1", "2025-04-01T00:00:00Z"), builtin_function("printer.list"))));
  catalog_update_task(core_, app_data(), "2.1");
  // A missing tool counts as refused and not as failed, and the earlier download stays pending.
  // The expected text holds a parenthesis followed by a quote, which would end a plain raw string,
  // hence the x delimiter.
  EXPECT_EQ(
      write_catalog_info(read_catalog_status(*core_, app_data())),
      R"({"version":"1.0","functions":1,"signed_by":"dev","source":"built-in","pending":"2.0",)"
      R"x("last":{"state":"refused","version":"2.1","reason":"it needs a newer app (built-in printer.list missing)"}})x");
  EXPECT_EQ(log_.records().back().message,
            "catalog 2.1: it needs a newer app (built-in printer.list missing)");

  // A skip leaves the outcome as it was.
  service_->offer_catalog(offering("2.2", std::string(kInUseSignedAt)));
  // The offer's version 2.2 is higher, but it is signed at the same time as the catalog in use, so
  // it is not newer and is skipped. The refusal of 2.1 remains the last outcome.
  catalog_update_task(core_, app_data(), "2.2");
  EXPECT_EQ(read_catalog_status(*core_, app_data()).last->state, CatalogUpdateOutcome::State::refused);
}

// What is reported as pending is what the next start would really use, so a download has to pass
// its signature check before it counts.
TEST_F(CatalogUpdatesTest, PendingPassesOverABrokenHighestDownloadAndNeedsAFolder) {
  service_->offer_catalog(offering());
  ASSERT_TRUE(check().has_value());
  // A higher download whose catalog.json was changed after signing.
  const auto broken = downloads() / "20260101T000000Z-9.0";
  // The folder name puts the copy ahead of the good download. One space appended to its
  // catalog.json is enough to break the signature, and the search then goes on to 2.0.
  std::filesystem::copy(downloads() / kOfferFolder, broken, std::filesystem::copy_options::recursive);
  { std::ofstream(broken / "catalog.json", std::ios::app) << " "; }
  EXPECT_EQ(read_catalog_status(*core_, app_data()).pending, std::optional<std::string>("2.0"));
  // Without the application-data folder nothing counts as pending.
  EXPECT_EQ(read_catalog_status(*core_, {}).pending, std::nullopt);
}

TEST_F(CatalogUpdatesTest, AfterAThirdDownloadTwoStayAndTheOneInUseIsSpared) {
  // The start took an earlier download, which is the catalog in use from then on.
  const auto in_use = downloads() / "20240601T000000Z-1.5";
  // Signed after the built-in catalog and before the three offers below, so the start picks it and
  // each offer still counts as newer.
  common::testing::write_signed_catalog(
      in_use, common::testing::catalog_document(builtin_function("disk.space"), "1.5"), key_,
      "2024-06-01T00:00:00Z");
  core_ = std::make_shared<Core>(open());
  load_catalog_into_core(*core_, common::catalog_location_same(dir_.path() / "builtin"), downloads(), keys_);
  ASSERT_EQ(catalog_in_use_folder(*core_), std::optional<std::string>("20240601T000000Z-1.5"));
  // Stands for the staging folder of an attempt that was cut short. It is not among the entries
  // expected at the end, so a later download clears it away.
  std::filesystem::create_directories(downloads() / "old.tmp");
  // The offers come in order of signing time and the Core is not restarted between them, so 1.5
  // stays in use through all three downloads.
  for (const auto& [version, at] :
       std::vector<std::pair<std::string, std::string>>{{"2.0", "2025-01-01T00:00:00Z"},
                                                        {"2.1", "2025-02-01T00:00:00Z"},
                                                        {"2.2", "2025-03-01T00:00:00Z"}}) {
    service_->offer_catalog(offering(version, at));
    auto checked = check();
    ASSERT_TRUE(checked.has_value()) << checked.error();
  }
  // The third download leaves 2.0, 2.1 and 2.2 besides the one in use. The two newest are kept and
  // 2.0 is deleted. 1.5 is older still but is spared, because the running program may yet read its
  // scripts from there.
  EXPECT_EQ(download_entries(), (std::vector<std::string>{"20240601T000000Z-1.5", "20250201T000000Z-2.1",
                                                          "20250301T000000Z-2.2"}));
}

}  // namespace
}  // namespace mendly::app::core
