// The battery drain report on simulated PCs: its rows for PCs with and without a battery, probes
// that hang past their limits, and Windows' powercfg.exe played by the PC's stand-in, started as
// a real child process in its own folder of the temporary folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <new>
#include <sstream>

#include "mendly/app/functions/windows/drain.h"
#include "mendly/base/slow_probe.h"
#include "mendly/base/text.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::sim::SimProbe;
using platform::sim::SimProfile;
using platform::sim::SimReportBehaviour;
using namespace std::chrono_literals;

// Limits short enough for tests; the sampler's pause keeps its two snapshots apart.
DrainLimits quick_limits() {
  // Tests that make a probe hang lower its limit themselves, so that they do not have to wait
  // these out. For the battery only the worker's limit is set here, and its other members keep
  // their defaults.
  return DrainLimits{.battery = {.worker = 2'000ms},
                     .powercfg = 5'000ms,
                     .powercfg_poll = 20ms,
                     .sampler = 3'000ms,
                     .sample_pause = 200ms,
                     .audio = 2'000ms,
                     .brightness = 2'000ms};
}

SimProfile laptop_profile() {
  auto profile =
      platform::sim::load_sim_profile(std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json");
  // ASSERT macros need a function returning void, so a profile that cannot be loaded is recorded
  // as a failure here and an empty one is returned.
  EXPECT_TRUE(profile.has_value()) << (profile ? "" : profile.error().message);
  return profile ? *profile : SimProfile{};
}

// The starts the stand-in logged: each its process id and arguments.
std::vector<std::vector<std::string>> powercfg_runs(const platform::sim::SimPc& pc) {
  std::vector<std::vector<std::string>> runs;
  // If powercfg was never started there may be no log; the stream then fails to open, the loop
  // does not run and the list is empty. Callers rely on that to check for zero starts.
  std::ifstream log(pc.state_folder() / "powercfg_runs.log");
  for (std::string line; std::getline(log, line);) {
    std::vector<std::string> fields;
    std::stringstream cut(line);
    for (std::string field; std::getline(cut, field, '\t');) fields.push_back(field);
    runs.push_back(std::move(fields));
  }
  return runs;
}

// What is left in the user's temporary folder of the reports' folders.
std::vector<std::string> report_folders_left(const platform::sim::SimPc& pc) {
  std::vector<std::string> left;
  const auto temp = pc.paths().to_real("C:\\Users\\ana\\AppData\\Local\\Temp");
  EXPECT_TRUE(temp.has_value());
  for (const auto& entry : std::filesystem::directory_iterator(*temp)) {
    const std::string name = entry.path().filename().string();
    // The prefix is the one the tests also expect in powercfg's output path; anything else in the
    // temporary folder is ignored.
    if (name.starts_with("mendly-battery-")) left.push_back(name);
  }
  return left;
}

class DrainReportTest : public core::testing::SimPcTest {
 protected:
  // Called on both sides of a test, and again before each row of the sound table, so that no case
  // starts from COM state left by another.
  void SetUp() override { forget_com_mta(); }
  void TearDown() override {
    forget_com_mta();
    // A report returns once a limit has passed, while the worker behind it may still be running.
    // Workers have to be finished before the fixture and its temporary folder go away.
    EXPECT_TRUE(base::wait_for_slow_probe_workers(10s));
  }

  std::shared_ptr<platform::sim::SimPc> open_profile(SimProfile profile) {
    // Each PC gets its own numbered folder, "1", "2" and so on. Rows of a table therefore do not
    // share a powercfg log, and a count of starts belongs to one PC alone.
    auto pc = platform::sim::SimPc::open(std::move(profile), dir_.path() / std::to_string(++count_));
    EXPECT_TRUE(pc.has_value()) << (pc ? "" : pc.error().message);
    return pc ? *pc : nullptr;
  }

  json summary_of(const platform::sim::SimPc& pc, bool week, const DrainLimits& limits = quick_limits()) {
    return drain_summary(build_drain_report(pc.ports(), week, limits));
  }

  core::testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(DrainReportTest, TheLaptopOnBatteryOverADayAndAWeek) {
  auto pc = open_profile(laptop_profile());
  ASSERT_NE(pc, nullptr);
  const json day = summary_of(*pc, false);
  EXPECT_EQ(day["has_battery"], true);
  EXPECT_EQ(day["on_battery"], true);
  EXPECT_EQ(day["percent"], 62);
  // The value is cut to one decimal, not rounded: 9,375 mW is 9.375 W and shows as 9.3. The 4.1 h
  // in the next comment is cut the same way from 4.195.
  EXPECT_EQ(day["draw_watts"], 9.3);
  EXPECT_EQ(day["drain_level"], "heavy");  // 39,330 mWh last 4.1 h at 9,375 mW
  // This does not depend on the draw: it is still 2.6 in ProbesThatHangLeaveTheirFactsUnknown,
  // where the batteries give no answer.
  EXPECT_EQ(day["hours_left"], 2.6);
  EXPECT_EQ(day["held_awake"], "pc");
  EXPECT_EQ(day["screen_brightness"], "medium");  // the battery's level, 40
  EXPECT_EQ(day["busy_system"], json::parse(R"(["search_indexing","onedrive_sync"])"));
  // The browser's two sessions make one holder; the system sounds, an inactive session and this
  // program's own sound none.
  ASSERT_TRUE(day["awake_holders"].is_array());
  EXPECT_EQ(day["awake_holders"].size(), 2u);
  EXPECT_EQ(day["more_holders"], 0);
  // Two hours asleep on battery inside the day, losing 3 %; the sleep on mains does not count.
  EXPECT_EQ(day["sleep_hours_on_battery"], 2.0);
  EXPECT_EQ(day["sleep_percent_lost"], 3);
  // Null means not known. There was sleep here, but nothing tells how often the PC woke during it;
  // only when there was no sleep at all is the count a known 0 and the reason "none".
  EXPECT_EQ(day["sleep_dark_wakes"], nullptr);
  EXPECT_EQ(day["sleep_wake_reason"], "unknown");

  const json week = summary_of(*pc, true);
  // The wider window takes in more of the same recorded usage: 10 hours against the day's 2, and 9
  // % lost against 3.
  EXPECT_EQ(week["sleep_hours_on_battery"], 10.0);
  EXPECT_EQ(week["sleep_percent_lost"], 9);

  // Started as Windows starts it, each time in a folder of its own, which is gone again.
  const auto runs = powercfg_runs(*pc);
  ASSERT_EQ(runs.size(), 2u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Seven fields are the process id followed by the six arguments. The log keeps the order of
    // the starts, so index 0 is the day's report and index 1 the week's.
    ASSERT_EQ(runs[i].size(), 7u);
    EXPECT_EQ(runs[i][1], "/batteryreport");
    EXPECT_EQ(runs[i][2], "/xml");
    EXPECT_EQ(runs[i][3], "/output");
    const std::string prefix = "C:\\Users\\ana\\AppData\\Local\\Temp\\mendly-battery-";
    ASSERT_TRUE(runs[i][4].starts_with(prefix)) << runs[i][4];
    // A UUID in text form is 36 characters long. Its character 14, after eight digits, a dash,
    // four digits and another dash, is the version, and 4 marks a random one.
    const std::string uuid = runs[i][4].substr(prefix.size(), 36);
    EXPECT_EQ(uuid, base::text::to_lowercase(uuid));
    EXPECT_EQ(uuid[14], '4');
    EXPECT_EQ(runs[i][4].substr(prefix.size() + 36), "\\battery-report.xml");
    EXPECT_EQ(runs[i][5], "/duration");
    EXPECT_EQ(runs[i][6], i == 0 ? "1" : "7");
  }
  EXPECT_NE(runs[0][4], runs[1][4]);
  EXPECT_EQ(report_folders_left(*pc), std::vector<std::string>{});
}

TEST_F(DrainReportTest, EachPowerSetUpGivesItsRow) {
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    const char* note;
    void (*shape)(SimProfile&);
    bool hold_batteries;
    const char* want;  // the members checked
    bool powercfg_started;
  };
  // The rows keep "known to be nothing" apart from "not known": 0, false and "none" against null
  // and "unknown". Powercfg is started only in the rows where a battery is known to exist; without
  // one the sleep facts are a known zero, and in doubt they stay null.
  const Case cases[] = {
      {"a desktop PC without a battery",
       [](SimProfile& p) {
         p.power.battery_flag = 128;
         p.power.ac_line = 1;
         p.batteries.clear();
       },
       false,
       R"({"has_battery":false,"on_battery":false,"percent":null,"draw_watts":null,"drain_level":"unknown",
           "hours_left":null,"sleep_hours_on_battery":0.0,"sleep_percent_lost":0,"sleep_dark_wakes":0,
           "sleep_wake_reason":"none"})",
       false},
      {"Windows does not know of a battery and the batteries do not answer in time",
       [](SimProfile& p) { p.power.battery_flag = 255; }, true,
       R"({"has_battery":null,"on_battery":null,"percent":null,"sleep_hours_on_battery":null,
           "sleep_percent_lost":null,"sleep_dark_wakes":null,"sleep_wake_reason":"unknown"})",
       false},
      {"no battery device, but the power status has a battery, on mains power",
       [](SimProfile& p) {
         // Percent and has_battery still come from the power status, but the draw needs a battery
         // device and so is null. On mains power the panel's other level applies, which makes the
         // brightness "high" where the laptop on battery has "medium".
         p.batteries.clear();
         p.power.ac_line = 1;
       },
       false,
       R"({"has_battery":true,"on_battery":false,"percent":62,"draw_watts":null,"hours_left":null,
           "drain_level":"unknown","screen_brightness":"high"})",
       true},
      {"powercfg fails", [](SimProfile& p) { p.power.battery_report.behaviour = SimReportBehaviour::fails; },
       false,
       R"({"has_battery":true,"sleep_hours_on_battery":null,"sleep_percent_lost":null,"sleep_dark_wakes":null,
           "sleep_wake_reason":"unknown"})",
       true},
      {"a report without its recent usage",
       [](SimProfile& p) { p.power.battery_report.behaviour = SimReportBehaviour::no_recent_usage; }, false,
       R"({"sleep_hours_on_battery":null,"sleep_percent_lost":null,"sleep_dark_wakes":null,
           "sleep_wake_reason":"unknown"})",
       true},
      {"no sleep on battery in the window", [](SimProfile& p) { p.power.battery_report.usage.clear(); },
       false,
       R"({"sleep_hours_on_battery":0.0,"sleep_percent_lost":0,"sleep_dark_wakes":0,"sleep_wake_reason":"none"})",
       true},
      {"Windows does not say what it holds awake, and the PC has no built-in panel",
       [](SimProfile& p) {
         // Without this state the member held_awake is left out of the summary altogether. The
         // list of wanted members cannot express that, so it is checked separately after the loop.
         p.power.execution_state.reset();
         p.power.lcd.reset();
       },
       false, R"({"screen_brightness":null})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    SimProfile profile = laptop_profile();
    c.shape(profile);
    auto pc = open_profile(std::move(profile));
    ASSERT_NE(pc, nullptr);
    DrainLimits limits = quick_limits();
    // Declared outside the if so that the hold lasts through the whole report. It ends with the
    // row, which lets the held worker finish before TearDown waits for it.
    platform::sim::SimControls::Hold held;
    if (c.hold_batteries) {
      held = pc->controls()->hold(SimProbe::battery);
      limits.battery.worker = 100ms;
    }
    const json summary = summary_of(*pc, false, limits);
    const json want = json::parse(c.want);
    for (auto it = want.begin(); it != want.end(); ++it) {
      // A missing member is not the same as null, and at() on a const object throws for a key that
      // is not there, so the row stops here with the key's name.
      ASSERT_TRUE(summary.contains(it.key())) << it.key();
      EXPECT_EQ(summary.at(it.key()), it.value()) << it.key();
    }
    // The row is found by the start of its note, so the note and this text have to be changed
    // together.
    if (std::string_view(c.note).starts_with("Windows does not say")) {
      EXPECT_FALSE(summary.contains("held_awake"));
    }
    EXPECT_EQ(powercfg_runs(*pc).size(), c.powercfg_started ? 1u : 0u);
    EXPECT_EQ(report_folders_left(*pc), std::vector<std::string>{});
  }
}

TEST_F(DrainReportTest, ProbesThatHangLeaveTheirFactsUnknown) {
  SimProfile profile = laptop_profile();
  profile.power.battery_report.behaviour = SimReportBehaviour::hangs;
  auto pc = open_profile(std::move(profile));
  ASSERT_NE(pc, nullptr);
  auto batteries = pc->controls()->hold(SimProbe::battery);
  auto audio = pc->controls()->hold(SimProbe::audio);
  auto panel = pc->controls()->hold(SimProbe::brightness);
  auto snapshots = pc->controls()->hold(SimProbe::process_snapshot);
  // All limits are far below the quick ones, since every held probe uses up its limit in full.
  // Powercfg gets the longest, because the child process has to start and write its log line
  // before it is ended.
  const DrainLimits limits{.battery = {.worker = 100ms},
                           .powercfg = 300ms,
                           .powercfg_poll = 20ms,
                           .sampler = 200ms,
                           .sample_pause = 50ms,
                           .audio = 100ms,
                           .brightness = 100ms};
  // The whole object is compared here, unlike in the table above, so an extra or missing member
  // fails too.
  const json summary = summary_of(*pc, false, limits);
  // The power status still says there is a battery, and Windows what it holds awake.
  EXPECT_EQ(summary, json::parse(R"({"has_battery":true,"on_battery":true,"percent":62,"draw_watts":null,
      "drain_level":"unknown","hours_left":2.6,"awake_holders":null,"more_holders":0,"held_awake":"pc",
      "busy_system":null,"sleep_hours_on_battery":null,"sleep_percent_lost":null,"sleep_dark_wakes":null,
      "sleep_wake_reason":"unknown","screen_brightness":null})"));

  // The hanging powercfg was ended, and its folder removed all the same.
  const auto runs = powercfg_runs(*pc);
  ASSERT_EQ(runs.size(), 1u);
  const auto pid = static_cast<pid_t>(std::stol(runs[0][0]));
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH means it was ended and
  // also reaped, because a child that has exited but was not waited for would still be found.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(report_folders_left(*pc), std::vector<std::string>{});
  // The held workers are still blocked although the report is done; they are let go so that
  // TearDown's wait of 10 s can succeed.
  batteries.release();
  audio.release();
  panel.release();
  snapshots.release();
}

TEST_F(DrainReportTest, TheSoundWorkerListsActiveSessionsInEndpointOrder) {
  platform::sim::SimAudio audio;
  audio.render_endpoints = {
      {.name = "HDMI", .activate_fails = true, .sessions = {{.pid = 9}}},
      {.name = "Speakers",
       .sessions = {{.pid = 10},
                    {.pid = 0},                          // no process: skipped
                    {.pid = 11, .state = 0},             // inactive
                    {.pid = 12, .state = 2},             // expired
                    {.pid = 13, .system_sounds = true},  // Windows' own sounds
                    {.pid = 10}}},                       // the same app again stays in
      {.name = "Headphones", .sessions = {{.pid = 14}}},
  };
  auto pc = open_sim(platform::sim::SimPcBuilder().audio(audio));
  ASSERT_NE(pc, nullptr);
  // The worker function is called directly, because the summary merges sessions into holders and
  // would hide both order and repeats. HDMI cannot be activated, so 9 is missing; Speakers gives
  // 10 twice and Headphones 14.
  EXPECT_EQ(drain_com_thread(*pc->audio()), (std::vector<std::uint32_t>{10, 10, 14}));
}

TEST_F(DrainReportTest, SoundThatCannotBeReadLeavesOnlyTheHoldersUnknown) {
  struct Case {
    const char* note;
    void (*shape)(platform::sim::SimAudio&);
    bool listed;
  };
  // An endpoint that cannot be activated is passed over, but a session list that cannot be read
  // makes the whole answer unknown. Having no endpoints is a valid answer: a list, not null.
  const Case cases[] = {
      {"the apartment cannot be joined", [](platform::sim::SimAudio& a) { a.join_fails = true; }, false},
      {"no device enumerator", [](platform::sim::SimAudio& a) { a.enumerator_fails = true; }, false},
      {"a session list that cannot be read",
       [](platform::sim::SimAudio& a) { a.render_endpoints.at(0).sessions_fail = true; }, false},
      {"an endpoint that cannot be activated is skipped",
       [](platform::sim::SimAudio& a) {
         // Placed in front so that the failing endpoint is met before the working ones and must
         // not end the listing.
         a.render_endpoints.insert(a.render_endpoints.begin(),
                                   platform::sim::SimAudioEndpoint{.name = "HDMI", .activate_fails = true});
       },
       true},
      {"no endpoints at all", [](platform::sim::SimAudio& a) { a.render_endpoints.clear(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    forget_com_mta();
    SimProfile profile = laptop_profile();
    c.shape(profile.audio);
    auto pc = open_profile(std::move(profile));
    ASSERT_NE(pc, nullptr);
    const json summary = summary_of(*pc, false);
    // The busy system parts do not depend on sound, so they have to be there in every row.
    EXPECT_EQ(summary["busy_system"].is_array(), true);
    if (!c.listed) {
      EXPECT_EQ(summary["awake_holders"], nullptr);
      // The count stays 0 even when the holders are unknown, so only the null in awake_holders
      // tells the two cases apart.
      EXPECT_EQ(summary["more_holders"], 0);
    } else {
      EXPECT_TRUE(summary["awake_holders"].is_array());
    }
  }
}

// The PC's known folders, except that asking for the temporary folder throws, as running out of
// memory on the way would.
class ThrowingTempFolder final : public platform::KnownFolders {
 public:
  explicit ThrowingTempFolder(std::shared_ptr<platform::KnownFolders> real) : real_(std::move(real)) {}
  std::optional<std::string> known_folder_path(platform::KnownFolder folder) const override {
    return real_->known_folder_path(folder);
  }
  platform::OsResult<std::string> windows_folder() const override { return real_->windows_folder(); }
  // An exception is thrown instead of an error result being returned, so the test reaches the
  // worker's handling of exceptions and not its ordinary error path.
  platform::OsResult<std::string> temp_folder() const override { throw std::bad_alloc(); }

 private:
  std::shared_ptr<platform::KnownFolders> real_;
};

TEST_F(DrainReportTest, ABatteryReportWorkerThatThrowsGivesNoSleepFacts) {
  auto pc = open_profile(laptop_profile());
  ASSERT_NE(pc, nullptr);
  platform::Platform ports = pc->ports();
  // Only this copy of the ports is changed. The argument is read before the assignment, so the
  // wrapper holds the PC's real folders and passes the other questions on to them.
  ports.known_folders = std::make_shared<ThrowingTempFolder>(ports.known_folders);
  const json summary = drain_summary(build_drain_report(ports, false, quick_limits()));
  EXPECT_EQ(summary["sleep_hours_on_battery"], nullptr);
  EXPECT_EQ(summary["sleep_wake_reason"], "unknown");
  // The other facts are there as ever.
  EXPECT_EQ(summary["percent"], 62);
  EXPECT_TRUE(summary["busy_system"].is_array());
  // The temporary folder is asked for before powercfg is started, so the throw leaves no child
  // process behind.
  EXPECT_EQ(powercfg_runs(*pc).size(), 0u);
}

}  // namespace
}  // namespace mendly::app::functions
