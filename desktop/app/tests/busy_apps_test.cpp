// The busy-app sample of the background watch on the simulated laptop: shares of one processor,
// windowed apps only, the app in front, the kept snapshot between rounds; and the read-back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mendly/app/functions/windows/processes.h"
#include "mendly/platform/sim/sim_process_table.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using functions::app_id_of_process;
using functions::AppGroup;
using functions::AppKind;
using functions::AppUsage;
using functions::busy_app_list;
using functions::BusyLimits;
using functions::forget_busy_baseline;
using functions::next_app_usage_entry;
using functions::sample_busy_apps;
using namespace std::chrono_literals;
using nlohmann::json;

class BusyApps : public SimPcTest {
 protected:
  void SetUp() override {
    forget_busy_baseline();
    laptop_ = open_laptop();
    ASSERT_NE(laptop_, nullptr);
    windows_ = platform::sim::make_sim_platform(*laptop_);
  }
  void TearDown() override { forget_busy_baseline(); }

  std::shared_ptr<platform::sim::SimPc> laptop_;
  platform::Platform windows_;
};

TEST_F(BusyApps, ListWindowedAppsInSharesOfOneProcessorAndTheAppInFront) {
  const auto sample = sample_busy_apps(windows_, {.freshness = 720s, .first_baseline = 500ms});
  ASSERT_TRUE(sample.has_value());
  EXPECT_EQ(sample->foreground_app_id, "CalculatorApp.exe");  // through the frame's CoreWindow child
  const json& apps = sample->apps["apps"];
  ASSERT_EQ(apps.size(), 5u);
  const std::pair<const char*, double> expected[] = {{"HandBrake.exe", 200.0},
                                                     {"msedge.exe", 36.0},
                                                     {"Spotify.exe", 8.0},
                                                     {"WhatsApp.exe", 1.0},
                                                     {"mendly-desktop.exe", 1.0}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // The last two use the processor alike: their order is the measurement's noise.
    if (i < 3) {
      EXPECT_EQ(apps[i]["app_id"], expected[i].first);
    }
    // Measured against the monotonic clock around real snapshots: a loaded machine stretches the
    // interval a little.
    EXPECT_NEAR(apps[i]["cpu_percent"].get<double>(), expected[i].second, expected[i].second * 0.03 + 0.2);
    EXPECT_EQ(apps[i]["kind"], "app");
  }
  EXPECT_EQ(apps[0]["name"], "HandBrake");
  const std::set<std::string> last_two{apps[3]["app_id"].get<std::string>(),
                                       apps[4]["app_id"].get<std::string>()};
  EXPECT_EQ(last_two, (std::set<std::string>{"WhatsApp.exe", "mendly-desktop.exe"}));
}

TEST_F(BusyApps, KeepTheSnapshotWhileItIsFreshAndMakeANewBaselineAfter) {
  const BusyLimits limits{.freshness = 1s, .first_baseline = 20ms};
  ASSERT_TRUE(sample_busy_apps(windows_, limits).has_value());
  // A round with a fresh kept snapshot takes one snapshot: the one that passes.
  platform::sim::sim_fail_snapshots(windows_, 1, 1);
  EXPECT_TRUE(sample_busy_apps(windows_, limits).has_value());
  std::this_thread::sleep_for(1'100ms);
  // Past its freshness the round takes a new baseline first: its second snapshot fails.
  platform::sim::sim_fail_snapshots(windows_, 1, 1);
  EXPECT_FALSE(sample_busy_apps(windows_, limits).has_value());
  // The failed round left no snapshot: the next one makes a new baseline again.
  platform::sim::sim_fail_snapshots(windows_, 1, 1);
  EXPECT_FALSE(sample_busy_apps(windows_, limits).has_value());
  EXPECT_TRUE(sample_busy_apps(windows_, limits).has_value());
}

TEST(BusyAppList, LeavesOutWindowlessAndWindowsOwnGroups) {
  const platform::Platform windows;
  const auto group = [](std::string id, double cpu, AppKind kind) {
    return AppGroup{.app_id = id, .name = id, .pids = {1}, .cpu_percent = cpu, .kind = kind};
  };
  const json list =
      busy_app_list(windows,
                    {group("b.exe", 25, AppKind::app), group("svc.exe", 90, AppKind::system),
                     group("bg.exe", 80, AppKind::background), group("a.exe", 25, AppKind::app)},
                    8);
  EXPECT_EQ(list, json::parse(R"({"apps":[
      {"app_id":"a.exe","cpu_percent":200.0,"kind":"app","name":"a"},
      {"app_id":"b.exe","cpu_percent":200.0,"kind":"app","name":"b"}]})"));
  EXPECT_EQ(busy_app_list(windows, {group("c.exe", 12.34, AppKind::app)}, 0)["apps"][0]["cpu_percent"], 12.3);
}

TEST(AppUsageEntries, SkipElementsThatDoNotRead) {
  const json apps = json::parse(R"([
      {"app_id":"a.exe","name":"A","cpu_percent":12,"kind":"app"},
      {"app_id":"b.exe","name":"B","cpu_percent":"12","kind":"app"},
      {"app_id":"c.exe","name":"C","cpu_percent":3.5},
      7,
      {"app_id":"d.exe","name":"D","cpu_percent":3.5,"kind":"app"}])");
  std::size_t at = 0;
  std::vector<AppUsage> read;
  while (auto entry = next_app_usage_entry(apps, at)) read.push_back(*entry);
  EXPECT_EQ(read, (std::vector<AppUsage>{{"a.exe", "A", 12.0, "app"}, {"d.exe", "D", 3.5, "app"}}));
  EXPECT_EQ(app_id_of_process(std::vector<AppGroup>{{.app_id = "x", .pids = {3, 9}}}, 9), "x");
  EXPECT_EQ(app_id_of_process(std::vector<AppGroup>{{.app_id = "x", .pids = {3}}}, 9), std::nullopt);
}

}  // namespace
}  // namespace mendly::app::core::testing
