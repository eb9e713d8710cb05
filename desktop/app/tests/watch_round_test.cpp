// The background watch's round and loop on a small simulated PC and the headless shell: when
// a scan is run again, what the tray, the windows and the notifications get, and the loop's
// timing with periods of milliseconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app_context_fixture.h"
#include "sim_pc_fixture.h"
#include "mendly/app/core/core.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/shell/tray/tray_image.h"
#include "mendly/app/config/app_context.h"
#include "mendly/app/core/runtime.h"
#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/core/watch/watch_state.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/notify/watch_toast.h"
#include "mendly/app/shell/tray/main_window.h"
#include "mendly/app/shell/tray/tray_icon.h"
#include "mendly/app/watch_loop.h"
#include "mendly/base/log.h"
#include "mendly/platform/sim/sim_toasts.h"

namespace mendly::app::core::testing {
namespace {

using namespace std::chrono_literals;
using platform::sim::shown_toasts;

// The notification setting is stored under this id, and a shown toast must carry the same one.
constexpr std::string_view kAppId = "app.mendly.desktop";

// Puts a real store and core on a simulated PC, with the health scan replaced by ScanTool. A test
// sets scan_result_, moves clock_ and calls round(), then reads the effects from the store, the
// shell's events, the tray and the shown toasts.
class WatchRoundTest : public SimPcTest {
 protected:
  // The scan answers `scan_result_`, taking `scan_takes_` of real time, and notes when it ran.
  class ScanTool final : public functions::BuiltinFunction {
   public:
    // Holds a reference to the test rather than copies, so a result set between two rounds is what
    // the next scan answers.
    explicit ScanTool(WatchRoundTest& test) : test_(test) {}
    functions::ToolResult run(const platform::Platform&, const nlohmann::json&) const override {
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(test_.scan_takes_);
      // Taken only after the sleep, so that scans() on the test's thread is not held up for as
      // long as a scan takes.
      std::lock_guard lock(test_.mutex_);
      test_.scans_.push_back({start, std::chrono::steady_clock::now()});
      return test_.scan_result_;
    }

   private:
    WatchRoundTest& test_;
  };

  void SetUp() override {
    windows_ = open_pc(platform::sim::SimPcBuilder().user("ana").notifications(
        std::string(kAppId), platform::NotificationSetting::enabled));
    // The store gets the manual clock: the age of a kept scan changes only when a test advances it
    // or writes another time.
    auto opened = open_core((store_dir_.path() / "mendly.sqlite").string(), windows_,
                            CoreOptions{.clock = clock_});
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    core_ = std::make_shared<Core>(std::move(*opened));
    // The language is set without naming a core, so it is not part of this fixture's own state;
    // each test starts from English.
    set_ui_language(UiLanguage::en);
    // The id must be the one ScanTool is registered under below, and the builtin type is what
    // leads the call to it.
    const std::string scan_function =
        R"({"id":"system.health_scan","kind":"check","title":"Health scan","summary":"S","platforms":["windows"],)"
        R"("risk":"none","params":{},"returns":{},"timeout_sec":60,"impl":{"windows":{"type":"builtin"}}})";
    auto parsed = common::parse_catalog(R"({"format":1,"version":"7","functions":[)" + scan_function + "]}");
    ASSERT_TRUE(parsed.has_value());
    core_->catalog = common::LoadedCatalog{.catalog = std::move(*parsed), .signed_by = "dev"};
    core_->catalog_status = common::catalog_status_loaded(*core_->catalog, "builtin");
    functions::register_builtin(core_->runner.builtins, "system.health_scan", std::make_unique<ScanTool>(*this));
    // The shell has to be running before the tray is set up on it.
    ASSERT_TRUE(shell_->start({}).has_value());
    ASSERT_TRUE(shell::setup_tray(*shell_, shell_url_opener(core_->runner.ports.shell)).has_value());
  }

  // Stores the scan in the form that load_last_scan reads, as if a scan had finished at the given
  // time.
  void keep_scan(std::int64_t at, std::string_view result = R"({"attention":[]})") {
    ASSERT_TRUE(set_setting_text(core_->store, setting_keys::last_scan,
                                 write_last_scan(LastScan{.at = at, .result = nlohmann::json::parse(result)})));
  }
  // Locked because in the loop tests the scans are noted on another thread.
  std::size_t scans() {
    std::lock_guard lock(mutex_);
    return scans_.size();
  }
  std::vector<shell::CapturedEvent> events(std::string_view name) {
    std::vector<shell::CapturedEvent> out;
    for (auto& event : shell_->events()) {
      if (event.name == name) out.push_back(std::move(event));
    }
    return out;
  }
  // When the card was last told, read afresh from the store; nullopt if no telling is kept.
  std::optional<std::int64_t> notified(std::string_view card) {
    const auto state = load_watch_state(*core_);
    const auto it = state.notified.find(std::string(card));
    return it == state.notified.end() ? std::nullopt : std::optional(it->second);
  }
  void round() { run_watch_round(shell_, *core_, limits_); }

  TempDir store_dir_;
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(base::WallTime{std::chrono::milliseconds{kStartMs}});
  platform::Platform windows_;
  std::shared_ptr<Core> core_;
  // Only the baseline is shortened. The reuse limit keeps its default, and the two hours in the
  // tests below are that default.
  WatchLimits limits_{.busy = {.first_baseline = 1ms}};
  std::shared_ptr<shell::HeadlessShell> shell_ = std::make_shared<shell::HeadlessShell>(
      shell::HeadlessOptions{.config = mendly::app::program_test_context()});
  functions::ToolResult scan_result_ = nlohmann::json{{"attention", nlohmann::json::array()}};
  std::chrono::milliseconds scan_takes_{0};
  std::mutex mutex_;
  // Start and end of each scan on the steady clock, since the manual clock stands still while a
  // scan sleeps.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> scans_;
};

TEST_F(WatchRoundTest, AKeptScanIsReusedUntilItIsTwoHoursOld) {
  // Two hours are 7,200,000 ms. One millisecond younger is still reused, exactly two hours is not.
  keep_scan(kStartMs - 7'199'999);
  round();
  EXPECT_EQ(scans(), 0u);
  EXPECT_TRUE(events("scan").empty());

  keep_scan(kStartMs - 7'200'000);
  // From the inside out, the braces are a pair, the object holding it and the array around that:
  // one critical finding, which gives level 3.
  scan_result_ = nlohmann::json{{"attention", {{{"severity", "crit"}}}}};
  round();
  EXPECT_EQ(scans(), 1u);
  const auto kept = load_last_scan(*core_);
  ASSERT_TRUE(kept);
  // The clock has not moved, so the new scan is kept at the start time and replaces the one from
  // two hours before.
  EXPECT_EQ(kept->at, kStartMs);
  const auto sent = events("scan");
  ASSERT_EQ(sent.size(), 1u);
  // The windows receive the same form as the store holds, so a single reader serves for both.
  EXPECT_EQ(sent[0].payload, write_last_scan(*kept));
  EXPECT_EQ(shell_->tray_state(shell::kTrayId)->icon, shell::draw_tray_icon(3));
}

TEST_F(WatchRoundTest, AFailedScanChangesNothing) {
  // Two and a half hours old, so the round does try a scan.
  keep_scan(kStartMs - 9'000'000);
  const auto icon_before = shell_->tray_state(shell::kTrayId)->icon;
  scan_result_ = std::unexpected(functions::make_tool_error("scan_broke", "the disk did not answer"));
  // Has to exist before the round to catch what it logs.
  base::log::CaptureSink log;
  round();
  EXPECT_TRUE(log.contains(base::log::Level::warn, "mendly_desktop_lib",
                           "the watcher's scan did not finish: the disk did not answer"));
  // The old scan stays with its old time. It is still past the reuse limit, so the failure does
  // not pass for a fresh result.
  EXPECT_EQ(load_last_scan(*core_)->at, kStartMs - 9'000'000);
  EXPECT_TRUE(events("scan").empty());
  EXPECT_EQ(shell_->tray_state(shell::kTrayId)->icon, icon_before);
}

TEST_F(WatchRoundTest, ADiskCardIsToldOnlyWhileTheMainWindowIsHidden) {
  // No scan is kept in this test, so the first round runs one without moving the clock.
  scan_result_ = nlohmann::json{{"disk", {{"health", "fail"}, {"free_gb", 40}}}};
  // Visible: the tray and the windows hear of it, no notification, nothing kept.
  shell::show_main_window(*shell_);
  round();
  EXPECT_EQ(events("scan").size(), 1u);
  EXPECT_TRUE(shown_toasts(*windows_.toasts).empty());
  EXPECT_EQ(notified("disk_failing"), std::nullopt);

  // Hidden, at a later scan: shown in the UI language, kept as told.
  ASSERT_TRUE(shell_->window(shell::kMainWindow)->hide());
  set_ui_language(UiLanguage::de);
  // Exactly the reuse limit, so the round scans again instead of reusing the result of the visible
  // round.
  clock_->advance(std::chrono::milliseconds(7'200'000));
  round();
  // Put back before the checks, because a failing ASSERT leaves the test at once and would leave
  // German set.
  set_ui_language(UiLanguage::en);
  const auto shown = shown_toasts(*windows_.toasts);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_id, kAppId);
  // The template is the same constant whatever the card; the wording travels apart from it in
  // texts.
  EXPECT_EQ(shown[0].xml, shell::kWatchToastTemplate);
  EXPECT_EQ(shown[0].texts, (std::vector<std::string>{"Die Festplatte Ihres PCs meldet ein Problem",
                                                      "Sichern Sie bald Ihre Fotos und Dateien. Öffnen Sie "
                                                      "Mendly, um zu sehen, was zu tun ist."}));
  EXPECT_EQ(notified("disk_failing"), kStartMs + 7'200'000);

  // Within the spacing, the next scans tell nothing more.
  clock_->advance(std::chrono::milliseconds(7'200'000));
  round();
  EXPECT_EQ(shown_toasts(*windows_.toasts).size(), 1u);
}

TEST_F(WatchRoundTest, NotificationsOffLeaveTheCardDue) {
  // 1.5 GB is under the limit of 2, and with no health given the card is disk_full. The main
  // window has not been shown, so nothing but the setting can hold the toast back.
  scan_result_ = nlohmann::json{{"disk", {{"free_gb", 1.5}}}};
  for (const auto off : {platform::NotificationSetting::disabled_for_application,
                         platform::NotificationSetting::disabled_by_group_policy}) {
    ASSERT_TRUE(platform::sim::set_notification_setting(*windows_.toasts, kAppId, off));
    base::log::CaptureSink log;
    // Moves past the reuse limit, so each pass works on a new scan.
    clock_->advance(std::chrono::milliseconds(7'200'000));
    round();
    EXPECT_TRUE(log.contains(base::log::Level::info, shell::kNotifyLog,
                             "notifications are off for Mendly: the watch's toast was not shown"));
    // Marking the card as told here would silence it for the whole spacing although nobody saw it.
    EXPECT_EQ(notified("disk_full"), std::nullopt);
  }
  EXPECT_TRUE(shown_toasts(*windows_.toasts).empty());

  // A setting that cannot be read counts as on; a refused show is a warning and stays untold.
  ASSERT_TRUE(platform::sim::set_notification_setting(*windows_.toasts, kAppId, std::nullopt));
  // With an error code set, showing fails; the 0 further down lifts that again.
  ASSERT_TRUE(platform::sim::fail_toasts(*windows_.toasts, 0x80070005));
  base::log::CaptureSink log;
  clock_->advance(std::chrono::milliseconds(7'200'000));
  round();
  EXPECT_EQ(notified("disk_full"), std::nullopt);
  const auto records = log.records();
  // Only the start of the message is compared, which leaves the platform's own error text open.
  EXPECT_TRUE(std::ranges::any_of(records, [](const base::log::Record& record) {
    return record.level == base::log::Level::warn &&
           record.message.starts_with("the watch's notification did not go out: ");
  }));
  ASSERT_TRUE(platform::sim::fail_toasts(*windows_.toasts, 0));
  clock_->advance(std::chrono::milliseconds(7'200'000));
  round();
  // One toast in the whole test: neither the rounds with notifications off nor the refused one
  // left any behind.
  EXPECT_EQ(shown_toasts(*windows_.toasts).size(), 1u);
  EXPECT_TRUE(notified("disk_full").has_value());
}

TEST_F(WatchRoundTest, AClickFromAnotherThreadRaisesTheMainWindow) {
  // Shown directly, without a round, so the click handling is tested apart from scans and due
  // times.
  ASSERT_TRUE(shell::show_watch_toast(shell_, windows_.toasts.get(), "disk_full"));
  ASSERT_FALSE(shell_->window_state(shell::kMainWindow)->visible);
  std::thread windows_thread([this] { EXPECT_TRUE(platform::sim::click_toast(*windows_.toasts, 0)); });
  // Joined first, so the window is checked after the click has been handled, not in a race with
  // it.
  windows_thread.join();
  // The click only queued the work; it runs on the shell's loop.
  EXPECT_FALSE(shell_->window_state(shell::kMainWindow)->visible);
  // Runs the queued work here on the test's thread, in place of the shell's own loop.
  shell_->run_pending();
  const auto main = *shell_->window_state(shell::kMainWindow);
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);

  // The slot keeps only the last notification alive.
  ASSERT_TRUE(shell::show_watch_toast(shell_, windows_.toasts.get(), "disk_failing"));
  // The numbers count the toasts in the order shown. Showing the second dropped the first, so a
  // click on 0 reaches nothing.
  EXPECT_FALSE(platform::sim::click_toast(*windows_.toasts, 0));
  EXPECT_TRUE(platform::sim::click_toast(*windows_.toasts, 1));
}

TEST_F(WatchRoundTest, OnlyTheDiskCardsHaveANotification) {
  base::log::CaptureSink log;
  // Two cards without a notification of their own and one in the wrong letter case. Each is turned
  // down with false and without a log line, so a round may pass on any card.
  for (const std::string_view card : {"battery_service", "busy_app:code.exe", "Disk_full"}) {
    EXPECT_FALSE(shell::show_watch_toast(shell_, windows_.toasts.get(), card)) << card;
  }
  EXPECT_TRUE(shown_toasts(*windows_.toasts).empty());
  EXPECT_TRUE(log.records().empty());
}

TEST_F(WatchRoundTest, TheFrenchTextsKeepTheirTypography) {
  set_ui_language(UiLanguage::fr);
  ASSERT_TRUE(shell::show_watch_toast(shell_, windows_.toasts.get(), "disk_full"));
  // Resetting the language here does not touch the toast, whose texts were fixed when it was
  // shown.
  set_ui_language(UiLanguage::en);
  // The escapes make visible what looks alike in an editor: U+2019 is the curved apostrophe,
  // U+00A0 the no-break space that keeps the number and its unit on one line.
  EXPECT_EQ(shown_toasts(*windows_.toasts).at(0).texts,
            (std::vector<std::string>{"Il n\u2019y a presque plus de place sur votre PC",
                                      "Il reste moins de 2\u00A0Go, les apps et les mises \u00E0 jour risquent de ne "
                                      "plus fonctionner. Ouvrez Mendly pour lib\u00E9rer de l\u2019espace."}));
}

// Runs watch_loop on a runtime while the test's thread watches. The waits are real time, unlike
// the manual clock that the store uses.
class WatchLoopTest : public WatchRoundTest {
 protected:
  // Stopped before any member is destroyed, since rounds use the shell, the core and, through
  // ScanTool, the fixture itself.
  void TearDown() override { runtime_.stop(); }

  // True as soon as at least this many scans have finished, false once the time is up. It takes
  // mutex_ through scans(), so the caller must not hold it.
  bool wait_for_scans(std::size_t count, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (scans() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  Runtime runtime_;
};

TEST_F(WatchLoopTest, RoundsWaitTheirPeriods) {
  // Long enough to tell the two ways of counting apart: from end to start the scans begin at least
  // 350 ms apart, from start to start it would be 200.
  scan_takes_ = 150ms;
  // Every round scans: no kept scan is young enough.
  const WatchLimits limits{.first_round = 300ms, .between_rounds = 200ms, .scan_reuse_ms = -1,
                           .busy = {.first_baseline = 1ms}};
  // Read before the loop starts, so the measured first wait can come out longer than the real one
  // but not shorter.
  const auto started = std::chrono::steady_clock::now();
  watch_loop(shell_, core_, runtime_.handle(), limits);
  ASSERT_TRUE(wait_for_scans(2, 10s));
  // Only after wait_for_scans, which locks the same mutex itself. The loop may still be adding
  // scans while the list is read.
  std::lock_guard lock(mutex_);
  // Only lower bounds are checked, so a slow machine cannot make this fail.
  EXPECT_GE(scans_[0].first - started, 300ms);
  // The second wait counts from the end of the first round, however long that took.
  EXPECT_GE(scans_[1].first - scans_[0].second, 200ms);
}

TEST_F(WatchLoopTest, NoRoundWhileTheWatchIsOff) {
  ASSERT_TRUE(set_setting_bool(core_->store, setting_keys::watch_on, false));
  // The clock stands still, so a kept scan stays 0 ms old. A reuse limit of -1 is below even that,
  // and every round would scan.
  const WatchLimits limits{.first_round = 10ms, .between_rounds = 10ms, .scan_reuse_ms = -1,
                           .busy = {.first_baseline = 1ms}};
  watch_loop(shell_, core_, runtime_.handle(), limits);
  // 300 ms leave room for about 30 periods of 10 ms, so a round that ignored the setting would
  // show.
  EXPECT_FALSE(wait_for_scans(1, 300ms));
  // Switched on again, the next planned round runs.
  ASSERT_TRUE(set_setting_bool(core_->store, setting_keys::watch_on, true));
  // Succeeds only if the loop kept running while the watch was off and reads the setting again for
  // each round.
  EXPECT_TRUE(wait_for_scans(1, 10s));
}

}  // namespace
}  // namespace mendly::app::core::testing
