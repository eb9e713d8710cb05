// The health scan: its findings on hand-made measurements, then its measurements on the laptop
// with a printer listing that never answers in time.
#include "mendly/app/functions/windows/health_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/base/slow_probe.h"
#include "mendly/platform/sim/sim_controls.h"
#include "mendly/platform/sim/sim_platform.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Sizes in the metrics are counted in KiB, so one GiB is 1024 * 1024 of them, and 500 * kGiB is a
// 500 GiB volume.
constexpr std::uint64_t kGiB = 1024 * 1024;  // in KiB

// A PC with nothing to find: online on a strong Wi-Fi, a healthy battery, plenty of space.
HealthMetrics healthy() {
  // The cases score changes against this baseline, so each value here has to stay on the side of
  // its limit that yields no finding. A value that crossed one would lower the score of every case
  // that leaves it alone.
  HealthMetrics m;
  m.battery_present = true;
  m.battery_percent = 80;
  m.battery_cycles = 100;
  m.battery_max_capacity = 95;
  m.system_volume_total_kib = 500 * kGiB;
  m.system_volume_free_kib = 200 * kGiB;
  m.disk_health = "ok";
  m.memory_gb = 16;
  m.memory_pressure = "normal";
  // In order: the signal in dBm, the kind of connection, and whether the PC is online.
  m.link = {-50, "wifi", true};
  return m;
}

// The cast drops the fraction of a KiB: 4.96 GiB is 5,200,936.96 KiB and becomes 5,200,936. That
// is far too little to move the result across a rounding step of 0.1 GB.
std::uint64_t kib_of_gib(double gib) {
  return static_cast<std::uint64_t>(gib * static_cast<double>(kGiB));
}

// Every case changes a fresh healthy PC, so its score is 100 minus the points of the findings it
// lists. The pairs on either side of a limit (-75 and -76 dBm, 10 and 11 apps) pin down where a
// finding begins.
TEST(HealthFindings, EachCheckItsSentenceAndItsPoints) {
  struct Case {
    const char* note;
    // A plain function pointer is enough because the lambdas capture nothing; one that captured
    // would not convert to it.
    void (*change)(HealthMetrics&);
    int score;
    std::vector<std::string> attention;  // "area severity summary"
  };
  // The rows give the prices: free space costs 10 as a warning and 25 when critical, a failing
  // disk 30, critical memory 20, no connection 25, a weak signal 10, a worn battery 10, printers
  // 10 and startup apps 5.
  const Case cases[] = {
      {"nothing wrong", [](HealthMetrics&) {}, 100, {}},
      {"4.96 GiB rounds to 5", [](HealthMetrics& m) { m.system_volume_free_kib = kib_of_gib(4.96); }, 90,
       {"disk warn 5 GB of disk space is free."}},
      {"19.96 GiB rounds to 20", [](HealthMetrics& m) { m.system_volume_free_kib = kib_of_gib(19.96); }, 100, {}},
      {"3.04 GiB", [](HealthMetrics& m) { m.system_volume_free_kib = kib_of_gib(3.04); }, 75,
       {"disk crit Only 3 GB of disk space is free."}},
      {"12.46 GiB", [](HealthMetrics& m) { m.system_volume_free_kib = kib_of_gib(12.46); }, 90,
       {"disk warn 12.5 GB of disk space is free."}},
      {"no volume, a failing disk",
       [](HealthMetrics& m) {
         // With the free space unknown there is no finding about space, so the 30 points lost are
         // the failing disk's alone.
         m.system_volume_free_kib.reset();
         m.disk_health = "fail";
       },
       70, {"disk crit The disk reports a hardware problem."}},
      {"-75 dBm is fair", [](HealthMetrics& m) { m.link.rssi = -75; }, 100, {}},
      {"-76 dBm is weak", [](HealthMetrics& m) { m.link.rssi = -76; }, 90,
       {"network warn The Wi-Fi signal is weak (-76 dBm)."}},
      {"offline on a weak Wi-Fi",
       [](HealthMetrics& m) { m.link = {-90, "wifi", false}; }, 75, {"network crit No internet connection."}},
      {"one paused printer, three jobs",
       [](HealthMetrics& m) {
         // After the name come paused and printing. The three jobs belong to the paused printer,
         // which makes them stuck and not merely waiting.
         m.printers = {{"A", true, false}};
         m.waiting_jobs = {{"A", 1}, {"A", 2}, {"A", 3}};
       },
       90, {"printer warn 3 print jobs are stuck on a paused printer."}},
      {"one printing, none paused, two jobs",
       [](HealthMetrics& m) {
         // Jobs behind a printer that is printing are moving along, so they cost nothing.
         m.printers = {{"A", false, true}};
         m.waiting_jobs = {{"A", 1}, {"A", 2}};
       },
       100, {}},
      {"two paused printers, no jobs",
       [](HealthMetrics& m) { m.printers = {{"A", true, false}, {"B", true, false}}; }, 90,
       {"printer warn 2 printers are paused."}},
      {"one job waiting",
       [](HealthMetrics& m) {
         // Neither paused nor printing: here a single waiting job is already a finding.
         m.printers = {{"A", false, false}};
         m.waiting_jobs = {{"A", 1}};
       },
       90, {"printer warn 1 print job is waiting."}},
      {"10 startup apps", [](HealthMetrics& m) { m.enabled_startup_items = 10; }, 100, {}},
      {"11 startup apps", [](HealthMetrics& m) { m.enabled_startup_items = 11; }, 95,
       {"startup warn 11 apps start when you sign in."}},
      {"capacity 80", [](HealthMetrics& m) { m.battery_max_capacity = 80; }, 100, {}},
      {"a worn battery before a crit network: crit first",
       [](HealthMetrics& m) {
         // The battery is changed first, yet the network finding leads because critical ones come
         // before warnings. The score is 100 - 10 - 25 = 65.
         m.battery_max_capacity = 79;
         m.link.online = false;
       },
       65, {"network crit No internet connection.", "battery warn The battery holds 79% of its original charge."}},
      {"memory critically low", [](HealthMetrics& m) { m.memory_pressure = "critical"; }, 80,
       {"memory crit Memory is critically low."}},
      {"everything at once: the score stops at 0",
       [](HealthMetrics& m) {
         // The findings add up to 10 + 25 + 30 + 20 + 25 + 10 + 5 = 125 points, which would give
         // -25 without the floor at 0.
         m.battery_max_capacity = 39;
         m.battery_worn_out = true;
         m.system_volume_free_kib = kGiB;
         m.disk_health = "fail";
         m.memory_pressure = "critical";
         m.link.online = false;
         m.printers = {{"A", true, false}};
         m.enabled_startup_items = 30;
       },
       0,
       {"disk crit Only 1 GB of disk space is free.", "disk crit The disk reports a hardware problem.",
        "memory crit Memory is critically low.", "network crit No internet connection.",
        "battery warn The battery holds 39% of its original charge.", "printer warn 1 printer is paused.",
        "startup warn 30 apps start when you sign in."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    HealthMetrics m = healthy();
    c.change(m);
    const json scan = health_findings(m, "2026-12-17T08:30:00.000Z");
    EXPECT_EQ(scan["score"], c.score);
    std::vector<std::string> attention;
    // Each finding is flattened to one string, so a mismatch prints as readable text; comparing
    // the lists also checks their order and that nothing extra was found.
    for (const auto& f : scan["attention"]) {
      attention.push_back(f["area"].get<std::string>() + " " + f["severity"].get<std::string>() + " " +
                          f["summary"].get<std::string>());
    }
    EXPECT_EQ(attention, c.attention);
  }
}

// The whole document is compared, so a missing or an additional key fails the test too.
TEST(HealthFindings, TheBlocksOfFacts) {
  HealthMetrics m = healthy();
  m.system_volume_free_kib = kib_of_gib(3.04);
  // Comes out as 0.4, rounded to one decimal like the disk sizes.
  m.swap_used_gib = 0.44;
  m.battery_max_capacity = 39;
  // Turns the condition into "service recommended", where low capacity alone gives "worn", as the
  // last check below shows.
  m.battery_worn_out = true;
  m.link.rssi = -80;
  m.printers = {{"A", true, false}, {"B", false, true}};
  m.waiting_jobs = {{"A", 1}};
  m.enabled_startup_items = 4;
  // The score is 100 - 25 (disk) - 10 (battery) - 10 (Wi-Fi) - 10 (printer) = 45; four startup
  // apps cost nothing.
  EXPECT_EQ(health_findings(m, "2026-12-17T08:30:00.000Z"), json::parse(R"({
      "attention": [
        {"area": "disk", "severity": "crit", "summary": "Only 3 GB of disk space is free."},
        {"area": "battery", "severity": "warn", "summary": "The battery holds 39% of its original charge."},
        {"area": "network", "severity": "warn", "summary": "The Wi-Fi signal is weak (-80 dBm)."},
        {"area": "printer", "severity": "warn", "summary": "1 print job is stuck on a paused printer."}],
      "battery": {"condition": "service recommended", "cycles": 100, "max_capacity_percent": 39, "percent": 80,
                  "present": true},
      "disk": {"free_gb": 3.0, "health": "ok", "total_gb": 500.0},
      "memory": {"pressure": "normal", "swap_used_gb": 0.4, "total_gb": 16},
      "network": {"connection": "wifi", "online": true, "wifi_quality": "poor", "wifi_signal_dbm": -80},
      "printer": {"count": 2, "paused": 1, "stuck_jobs": 1},
      "scanned_at": "2026-12-17T08:30:00.000Z",
      "score": 45,
      "startup": {"login_items": 4}})"));

  // Nothing measured: unknown facts are left out, down to the whole disk block, but the network
  // block stays and carries a null signal.
  HealthMetrics bare;
  const json scan = health_findings(bare, "t");
  EXPECT_EQ(scan["battery"], json::parse(R"({"present": false})"));
  EXPECT_FALSE(scan.contains("disk"));
  EXPECT_EQ(scan["memory"], json::parse(R"({"pressure": "normal"})"));
  EXPECT_EQ(scan["network"], json::parse(R"({"connection": "none", "online": false, "wifi_quality": "none",
                                             "wifi_signal_dbm": null})"));
  HealthMetrics worn = healthy();
  worn.battery_max_capacity = 79;
  EXPECT_EQ(health_findings(worn, "t")["battery"]["condition"], "worn");
}

TEST(HealthScanTime, FileTimesBefore1970AreZero) {
  // File times count steps of 100 ns from 1601, and this many of them lead up to 1970.
  EXPECT_EQ(file_time_to_unix_ms(116'444'736'000'000'000ULL), 0);
  // 15,000 steps are 1.5 ms, and the half is cut off, not rounded up.
  EXPECT_EQ(file_time_to_unix_ms(116'444'736'000'000'000ULL + 15'000), 1);
  // Subtracting the offset from so small an unsigned number would wrap around to a huge time, so
  // this case has to be caught.
  EXPECT_EQ(file_time_to_unix_ms(5), 0);
}

class HealthScanOnTheLaptop : public core::testing::SimPcTest {
 protected:
  // A listing that was given up on can still be running in its worker when the test body ends;
  // waiting here keeps it from reaching into the next test.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(10s)); }
};

TEST_F(HealthScanOnTheLaptop, APrinterListingThatHangsLeavesNoPrinters) {
  auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  const auto windows = platform::sim::make_sim_platform(*laptop);
  // The printers get only 100 ms, so the held listing runs out of time quickly, while battery and
  // disk have ample time to answer.
  const HealthLimits limits{.battery = {.worker = 2s}, .disk = {.worker = 2s}, .printers = 100ms};
  {
    // The spooler stays blocked as long as this object lives; the end of the block releases it for
    // the second scan.
    auto held = laptop->controls()->hold(platform::sim::SimProbe::spooler);
    const auto m = health_metrics(windows, limits);
    EXPECT_TRUE(m.printers.empty());
    EXPECT_TRUE(m.waiting_jobs.empty());
    EXPECT_EQ(m.enabled_startup_items, 13u) << "the rest of the scan goes on";
  }
  // Same limits, spooler released: the listing that timed out before does not keep a later one
  // from answering.
  const auto m = health_metrics(windows, limits);
  EXPECT_EQ(m.printers.size(), 5u) << "the printers that are not Windows' own";
  EXPECT_EQ(m.waiting_jobs.size(), 1u);
  EXPECT_TRUE(m.battery_present);
  EXPECT_EQ(m.battery_max_capacity, 69u);
  EXPECT_EQ(m.link, (NetworkLink{-78, "wifi", true}));
  EXPECT_EQ(m.memory_gb, 16u);

  // The spooler is free and has a full second, so an empty list can only come from the worker that
  // was refused.
  const HealthLimits no_threads{.printers = 1s, .start_worker = [](std::function<void()>) { return false; }};
  EXPECT_TRUE(health_metrics(windows, no_threads).printers.empty()) << "a worker that cannot start is no answer";
}

}  // namespace
}  // namespace mendly::app::functions
