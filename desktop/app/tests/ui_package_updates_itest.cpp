// Front-end package downloads against devservice on loopback: what lands in ui-packages, and
// what each failure says and leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "../common/tests/catalog_fixture.h"
#include "app_context_fixture.h"
#include "mendly/app/core/ui_package_updates.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/devservice/catalog_offering.h"
#include "mendly/devservice/devservice.h"

namespace mendly::app::core {
namespace {

using ::testing::HasSubstr;

// Runs the update check against a local service and compares its result with the folders it leaves
// in ui-packages. A check asks the feed first, then fetches the manifest and its signature, then
// the files into a .tmp folder that becomes the version's folder when all is well. It returns the
// stored version, an empty optional when nothing newer is offered, or an error text. The fixture's
// service, signing key and trusted keys are shared by the tests, which offer a package before they
// check. The last test drives the same check through the repeating task with a hand-made timer.
constexpr std::string_view kAppVersion = "0.4.4";

class UiPackageUpdatesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use service_
  // without checking it.
  void SetUp() override {
    auto started = devservice::DevService::start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
  }

  // The default files have 15 and 10 bytes, 25 together. The limits in the failure table are
  // chosen against these sizes, so changing the contents can change which limit a row hits.
  devservice::UiPackageOffering package(std::string version = "0.5.0",
                                        std::vector<std::pair<std::string, std::string>> files = {
                                            {"index.html", "<!doctype html>"},
                                            {"assets/app.js", "let a = 1;"}}) {
    // The time is fixed and not taken from the clock, so the same arguments give the same inputs
    // to the signed manifest in each run.
    return devservice::make_ui_package_offering(std::move(version), "0.4.0", files, key_, "dev",
                                                base::WallTime{std::chrono::seconds{1'750'000'000}});
  }

  std::expected<std::optional<std::string>, std::string> check(
      const UiUpdateLimits& limits = {}, const std::optional<shell::UiPackage>& in_use = {}) {
    // The added "/" checks that a base address ending in a slash is joined without doubling it;
    // the recorded request target below has a single one.
    return check_ui_update(data(), kAppVersion, service_->base_url() + "/", keys_, in_use, limits);
  }

  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // With an error code the iterator is simply empty when ui-packages does not exist. Without it
    // the constructor would throw, and several tests expect exactly that state.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data() / "ui-packages", error)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted as text. This is enough for the
    // one-digit parts used here; 0.10.0 would come before 0.5.0.
    std::ranges::sort(names);
    return names;
  }

  common::testing::TempDir dir_;
  std::unique_ptr<devservice::DevService> service_;
  base::crypto::Ed25519KeyPair key_ = common::testing::test_key(5);
  // Built from key_, so it must be declared after it: members are initialised in the order of
  // their declaration.
  std::string keys_ = common::testing::trusted_keys_for(key_);
};

TEST_F(UiPackageUpdatesTest, ANewerPackageIsStoredVerifiedAndOlderOnesArePruned) {
  // Nothing on offer: 204, nothing stored.
  auto checked = check();
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, std::nullopt);
  // The program's version is sent along with the question to the feed.
  EXPECT_EQ(service_->requests().back().target, "/api/ui/latest?core=0.4.4");

  auto offered = package();
  service_->offer_ui_package(offered);
  UiUpdateLimits at_the_limit;
  at_the_limit.manifest = offered.files["manifest.json"].size();  // exactly the limit is accepted
  checked = check(at_the_limit);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, std::optional<std::string>("0.5.0"));
  EXPECT_EQ(entries(), std::vector<std::string>{"0.5.0"});
  // Runs the start-up's own checks on the stored folder, so a download that reports success but
  // could not be loaded would fail here.
  EXPECT_TRUE(shell::verify_ui_package(data() / "ui-packages" / "0.5.0", keys_, kAppVersion).has_value());

  // Not newer than what is installed: nothing fetched beyond the feed.
  service_->clear_requests();
  checked = check();
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(*checked, std::nullopt);
  // The one request is the feed. The manifest is not fetched again for a version that is already
  // installed.
  EXPECT_EQ(service_->requests().size(), 1u);

  // Two more; the package in use (0.5.0) stays beside the two newest.
  const auto in_use = shell::load_ui_package(data(), keys_, kAppVersion);
  ASSERT_TRUE(in_use.has_value());
  // An empty old folder for pruning to remove. After 0.6.0 arrives the two newest are 0.6.0 and
  // 0.5.0, so 0.4.9 goes. After 0.7.0 arrives 0.5.0 is third and stays only because it is in use.
  std::filesystem::create_directories(data() / "ui-packages" / "0.4.9");
  for (const char* version : {"0.6.0", "0.7.0"}) {
    service_->offer_ui_package(package(version));
    ASSERT_TRUE(check({}, in_use).has_value());
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"0.5.0", "0.6.0", "0.7.0"}));
}

TEST_F(UiPackageUpdatesTest, ReleasesThatAreNotNewerAreNeverFetched) {
  // An empty folder is enough to count as installed, as the comparison uses names. It makes 0.4.5
  // too old although that is above the program's 0.4.4.
  std::filesystem::create_directories(data() / "ui-packages" / "0.4.6");
  for (const char* version : {"1.2", "1234567890.0.0", "1.2.3-beta", "0.4.4", "0.4.5", "0.4.6"}) {
    SCOPED_TRACE(version);
    service_->offer_ui_package(package(version));
    // Drops the requests of the version before, so that the count below is for this one alone.
    service_->clear_requests();
    auto checked = check();
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(*checked, std::nullopt);
    EXPECT_EQ(service_->requests().size(), 1u);
  }
}

struct UiFailureRow {
  const char* note;
  // Runs before the package is offered and can change the offer, the limits or the service's next
  // answer. Editing the offer's files happens after signing, so such a change no longer agrees
  // with the manifest.
  std::function<void(devservice::UiPackageOffering&, UiUpdateLimits&, devservice::DevService&)> change;
  std::string want;  // {base}: the package's address
  // True where fetching a file fails: the .tmp folder then stays behind. A file that arrives whole
  // but differs from the manifest leaves nothing.
  bool staging_left = false;
  // Compares by substring, for texts with parts around them that the row does not spell out.
  bool contains = false;
};

TEST_F(UiPackageUpdatesTest, EachFailureEndsTheCheckWithItsText) {
  const std::string feed = "/api/ui/latest";
  // Answers the feed request with a body of the row's choice, in place of the one made from the
  // offered package.
  const auto forced_feed = [feed](std::string body) {
    return devservice::ForcedAnswer{.method = "GET",
                                    .path = feed,
                                    .status = 200,
                                    .content_type = "application/json",
                                    .body = std::move(body)};
  };
  const std::vector<UiFailureRow> rows = {
      {"the feed fails",
       [&](auto&, auto&, auto& s) { s.force_next({.method = "GET", .path = feed, .status = 503}); },
       "feed answered 503 Service Unavailable"},
      {"the feed answers something else",
       [&](auto&, auto&, auto& s) { s.force_next(forced_feed(R"({"version":"0.5.0","min_core":"0.4.0"})")); },
       "missing field `base_url`", false, true},
      {"the feed answers past its limit", [](auto&, auto& l, auto&) { l.feed = 8; },
       "/api/ui/latest?core=0.4.4: too large", false, true},
      {"a package address in the clear to another host",
       [&](auto&, auto&, auto& s) {
         // Plain http is accepted for the local service but not for another host, and the feed's
         // word is not enough to change that.
         s.force_next(
             forced_feed(R"({"version":"0.5.0","min_core":"0.4.0","base_url":"http://192.0.2.1/p"})"));
       },
       "http://192.0.2.1/p/manifest.json: refused, plain http goes only to this PC, not to 192.0.2.1"},
      {"no manifest", [](auto& o, auto&, auto&) { o.files.erase("manifest.json"); },
       "{base}/manifest.json: status 404 Not Found"},
      {"the manifest one byte past its limit",
       [](auto& o, auto& l, auto&) { l.manifest = o.files["manifest.json"].size() - 1; },
       "{base}/manifest.json: too large"},
      {"the signature past its limit", [](auto&, auto& l, auto&) { l.signature = 16; },
       "{base}/manifest.sig.json: too large"},
      {"a signature that is not text", [](auto& o, auto&, auto&) { o.files["manifest.sig.json"] += "\xfe"; },
       "signature is not text"},
      {"one byte of the manifest changed",
       [](auto& o, auto&, auto&) { o.files["manifest.json"].back() = ' '; },
       common::SignatureError::catalog_changed().text()},
      {"a feed version other than the manifest's", [](auto& o, auto&, auto&) { o.version = "0.5.1"; },
       "the manifest's version does not match the feed"},
      {"one file more than allowed", [](auto&, auto& l, auto&) { l.files = 1; },
       "the package is too large or has unsafe paths"},
      {"more bytes declared than allowed", [](auto&, auto& l, auto&) { l.total = 20; },
       "the package is too large or has unsafe paths"},
      {"a path that leaves the folder",
       [this](auto& o, auto&, auto&) {
         // The whole offer is built anew so that the bad path is part of a correctly signed
         // manifest. The signature passes and the path rule alone has to refuse it.
         o = package("0.5.0", {{"index.html", "x"}, {"../x.js", "y"}});
       },
       "the package is too large or has unsafe paths"},
      {"a file that differs from the manifest",
       [](auto& o, auto&, auto&) { o.files["assets/app.js"] = "let b = 1;"; },
       "assets/app.js does not match the manifest"},
      {"a missing file", [](auto& o, auto&, auto&) { o.files.erase("assets/app.js"); },
       "{base}/assets/app.js: status 404 Not Found", true},
      {"a file past its limit", [](auto&, auto& l, auto&) { l.file = 4; }, "{base}/index.html: too large",
       true},
      {"a file that ends before its declared length",
       [](auto&, auto&, auto& s) {
         // Nine bytes are sent where 200 were announced. The short body must count as a failed
         // transfer and not as a complete file.
         s.force_next({.method = "GET",
                       .path = "/api/ui/packages/0.5.0/index.html",
                       .status = 200,
                       .body = "<!doctype",
                       .declared_length = 200});
       },
       "transfer closed", true, true},
      {"no index.html",
       [this](auto& o, auto&, auto&) {
         o = package("0.5.0", {{"main.html", "x"}});
       },
       "no index.html"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    std::error_code ignored;
    // A .tmp folder left by one row would otherwise show up in the next row's list of entries.
    std::filesystem::remove_all(data(), ignored);
    auto offered = package();
    UiUpdateLimits limits;
    row.change(offered, limits, *service_);
    service_->offer_ui_package(offered);
    auto checked = check(limits);
    ASSERT_FALSE(checked.has_value());
    std::string want = row.want;
    // The service's address is known only once it runs, so the row's placeholder of six characters
    // is replaced here. The version is taken after the change, since a row may have altered it.
    if (const auto at = want.find("{base}"); at != std::string::npos) {
      want.replace(at, 6, service_->base_url() + "/api/ui/packages/" + offered.version);
    }
    if (row.contains) {
      EXPECT_THAT(checked.error(), HasSubstr(want));
    } else {
      EXPECT_EQ(checked.error(), want);
    }
    // Whatever went wrong, no folder with a plain version name may remain, because the next start
    // would consider it as a package.
    EXPECT_EQ(entries(),
              row.staging_left ? std::vector<std::string>{"0.5.0.tmp"} : std::vector<std::string>{});
  }
}

TEST_F(UiPackageUpdatesTest, TheTaskChecksAfterItsFirstWaitAndThenAfterEachPause) {
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> due;
  // Stands in for a real timer: it notes the delay and keeps the task, so the test decides when a
  // pass runs and no time is spent waiting.
  const shell::DelayedTask timer = [&](std::chrono::milliseconds delay, std::function<void()> task) {
    waits.push_back(delay);
    due = std::move(task);
  };
  service_->offer_ui_package(package());
  shell::HeadlessOptions options{.config = program_test_context()};
  options.app_data_dir = data();
  auto app = std::make_shared<shell::HeadlessShell>(std::move(options));
  ui_update_task(app, service_->base_url(), keys_, timer);
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{45'000}});
  // Nothing is sent before the first wait of 45 seconds is over.
  EXPECT_TRUE(service_->requests().empty());
  // The pass schedules the next one into `due` while it runs: run a copy.
  const auto run_due = [&due] {
    // Storing the next task in `due` replaces the function object there. If that object were the
    // one being run, its captured state would be destroyed in the middle of the call.
    const auto task = due;
    task();
  };
  run_due();
  EXPECT_EQ(entries(), std::vector<std::string>{"0.5.0"});
  // 21,600,000 ms are six hours, the pause between two checks.
  EXPECT_EQ(waits.back(), std::chrono::milliseconds{21'600'000});
  // Once the shell is gone, the next pass ends the task.
  app.reset();
  // The pass that is still waiting runs after the shell is gone. An unchanged count shows that it
  // did not schedule another. This works only while the task does not own the shell, as resetting
  // `app` would not end it otherwise.
  const auto passes = waits.size();
  run_due();
  EXPECT_EQ(waits.size(), passes);
}

}  // namespace
}  // namespace mendly::app::core
