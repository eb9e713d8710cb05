// The new Teams' caches set aside and put back, on a small simulated PC whose cache tree is real
// folders in the test's sim root.
#include <gtest/gtest.h>

#include <mutex>

#include "apps_pc_fixture.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/apps/teams_cache.h"

namespace mendly::app::core::testing {
namespace {

using functions::AppId;
using namespace std::chrono_literals;
using nlohmann::json;

// Shortens the waits so that the tests run quickly. The 20 ms are the pause after a holding folder
// could not be made.
constexpr functions::TeamsCacheLimits kFast{.waits = kFastWaits, .holding_retry = 20ms};
const std::string kHoldingRoot = "C:\\Users\\ana\\AppData\\Local\\app.mendly\\holding";

// The wall clock as a list of times, one per reading; the last one stays.
class SteppingClock final : public base::Clock {
 public:
  // The list needs at least one time, because now_wall reads an element without checking for an
  // empty list.
  explicit SteppingClock(std::vector<base::WallTime> times) : times_(std::move(times)) {}
  // Only the wall clock is scripted. Monotonic time runs on for real, so whatever measures a wait
  // with this clock still sees it pass.
  base::MonotonicTime now_monotonic() const override { return std::chrono::steady_clock::now(); }
  base::WallTime now_wall() const override {
    std::lock_guard lock(mutex_);
    // The index is held at the last element while next_ keeps growing, so later readings repeat
    // the final time.
    const base::WallTime t = times_[std::min(next_, times_.size() - 1)];
    ++next_;
    return t;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<base::WallTime> times_;
  mutable std::size_t next_ = 0;
};

// The holding ids come from the wall clock in UTC, so this moment gives the folder name
// 20251217-120000 expected throughout.
const base::WallTime kNoon = base::WallTime{std::chrono::seconds{1'765'972'800}};  // 2025-12-17 12:00:00 UTC

class TeamsCache : public SimPcTest {
 protected:
  // Can be called again in the same test, and then replaces both the PC and the platform built on
  // it.
  void open(const platform::sim::SimPcBuilder& builder) {
    pc_ = open_sim(builder);
    // A failed ASSERT leaves only this helper, not the test that called it, but it does keep the
    // next line from using a null PC.
    ASSERT_NE(pc_, nullptr);
    windows_ = platform::sim::make_sim_platform(*pc_);
  }
  bool exists(const std::string& windows_path) const { return sim_exists(pc_->root(), windows_path); }
  // Writes straight to the real folder behind the simulated C: drive, past the simulated Windows
  // calls, as if another program had made the file.
  void put_file(const std::string& windows_path) {
    // Drops the three characters of the drive prefix, so only paths on C: fit: "C:\Users\ana" ends
    // up as C/Users/ana below the sim root.
    std::string relative = windows_path.substr(3);
    std::ranges::replace(relative, '\\', '/');
    const auto real = pc_->root() / "C" / relative;
    std::filesystem::create_directories(real.parent_path());
    std::ofstream(real) << "new";
  }
  // Looks for Teams by path in session 1, whatever its process id. Together with sim_runs on
  // kTeamsPid, which asks about the first process, this tells a restarted Teams from one that was
  // never closed. A failed process reading counts as not running.
  bool teams_runs() const {
    auto running = functions::running_apps_and_session(windows_);
    return running && std::ranges::any_of(running->processes, [](const auto& p) {
             return p.session_id == 1 && p.path == kTeamsExe;
           });
  }
  functions::ToolResult clear(const base::Clock& clock) {
    return functions::clear_teams_cache(windows_, AppId::teams, clock, kFast);
  }
  // Wraps a result the way the undo expects its record: the parameters of the run beside what the
  // run returned.
  functions::ToolResult undo(const json& result) {
    return functions::undo_clear_teams_cache(windows_, json{{"params", {{"app", "teams"}}}, {"result", result}}, kFast);
  }

  std::shared_ptr<platform::sim::SimPc> pc_;
  platform::Platform windows_;
};

TEST_F(TeamsCache, ListsTheProfilesCachesAndTheSharedOnesThroughRealFoldersOnly) {
  open(teams_pc({}));
  // The paths are relative to the web-view folder and their order counts: first the caches of each
  // profile, then the shared ShaderCache.
  EXPECT_EQ(functions::list_teams_cache_folders(*windows_.file_system, kTeamsWebView),
            (std::vector<std::string>{"Default\\Cache", "Default\\Code Cache", "Default\\Service Worker\\ScriptCache",
                                      "WV2Profile_tfw\\GPUCache", "ShaderCache"}));
  EXPECT_TRUE(functions::list_teams_cache_folders(*windows_.file_system, std::string(kTeamsWebView) + "\\x").empty());
}

TEST_F(TeamsCache, ClearsThenPutsBackWithTheFolderTeamsRebuiltSetAside) {
  open(teams_pc({}));
  const std::string w = kTeamsWebView;
  const auto cleared = clear(SteppingClock({kNoon}));
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
  // 8,388,607 bytes in all: 7 whole MiB.
  EXPECT_EQ(*cleared, json::parse(R"({"app":"teams","held_mb":7,"items":5,"skipped":0,"holding_id":"20251217-120000",
                                      "zoom_version":null,"was_open":true,"open_now":true})"));
  // Below the holding folder the caches keep the relative paths they had under EBWebView, which is
  // what lets the undo find each one's place again.
  const std::string held = kHoldingRoot + "\\20251217-120000\\apps\\teams\\EBWebView";
  EXPECT_TRUE(exists(held + "\\Default\\Cache\\Cache_Data\\data_0"));
  EXPECT_TRUE(exists(held + "\\WV2Profile_tfw\\GPUCache\\data_1"));
  EXPECT_FALSE(exists(w + "\\Default\\Cache"));
  // What is no cache stays, and nothing goes through the junction.
  for (const std::string& kept : {w + "\\Default\\Service Worker\\Database\\LOG", w + "\\Default\\Preferences",
                                  w + "\\Default2\\Cache\\data_0", std::string("C:\\Users\\ana\\Documents\\Cache\\keep.txt"),
                                  w + "\\WV2Profile_12345678901234567\\Cache\\data_0"}) {
    // Two of these only resemble a profile: "Default2", and a "WV2Profile_" name with seventeen
    // digits. Their Cache folders must stay, although a loose match on the beginning of the name
    // would take them.
    EXPECT_TRUE(exists(kept)) << kept;
  }
  EXPECT_TRUE(teams_runs());

  // Teams made its Code Cache again meanwhile.
  put_file(w + "\\Default\\Code Cache\\js\\fresh");
  const auto undone = undo(*cleared);
  ASSERT_TRUE(undone.has_value()) << undone.error().message;
  EXPECT_EQ(*undone, json::parse(R"({"app":"teams","held_mb":7,"items":5,"skipped":0,"holding_id":"20251217-120000",
                                     "zoom_version":null,"was_open":true,"open_now":true})"));
  // The old folder replaces the rebuilt one and is not merged with it. The index file is back,
  // while the fresh file has moved under "rebuilt" in the same holding folder, so neither copy is
  // lost.
  EXPECT_TRUE(exists(w + "\\Default\\Code Cache\\js\\index"));
  EXPECT_FALSE(exists(w + "\\Default\\Code Cache\\js\\fresh"));
  EXPECT_TRUE(exists(kHoldingRoot + "\\20251217-120000\\apps\\teams\\rebuilt\\EBWebView\\Default\\Code Cache\\js\\fresh"));
  EXPECT_TRUE(exists(w + "\\Default\\Cache\\Cache_Data\\data_0"));
}

TEST_F(TeamsCache, NoCachesYetChangesNothing) {
  open(teams_pc({.caches = false}));
  const auto result = clear(SteppingClock({kNoon}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, json::parse(R"({"app":"teams","held_mb":0,"items":0,"skipped":0,"holding_id":null,
                                     "zoom_version":null,"was_open":true,"open_now":true})"));
  // The first process still runs, so the caches are looked for before Teams is asked to close.
  EXPECT_TRUE(sim_runs(windows_, kTeamsPid));  // never closed
  EXPECT_FALSE(exists(kHoldingRoot));
}

TEST_F(TeamsCache, EveryMoveFailing) {
  // Another program holds the whole web-view folder open.
  platform::sim::SimProcess indexer{.pid = 3000, .parent_pid = 600, .session_id = 1, .name = "indexer.exe"};
  indexer.path = "C:\\Program Files\\Indexer\\indexer.exe";
  indexer.open_files.push_back(kTeamsWebView);
  open(teams_pc({}).process(indexer));
  const auto result = clear(SteppingClock({kNoon}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // All five caches count as skipped. The null holding_id tells a later undo that there is nothing
  // to put back.
  EXPECT_EQ(*result, json::parse(R"({"app":"teams","held_mb":0,"items":0,"skipped":5,"holding_id":null,
                                     "zoom_version":null,"was_open":true,"open_now":true})"));
  EXPECT_FALSE(exists(kHoldingRoot + "\\20251217-120000"));
  EXPECT_TRUE(teams_runs());
}

TEST_F(TeamsCache, TheHoldingFolderFailingThreeTimesStartsTeamsAgain) {
  open(teams_pc({}));
  // The clock stays at noon, so each retry arrives at this same taken name and none can succeed.
  put_file(kHoldingRoot + "\\20251217-120000\\other");  // a clearing of the same second
  const auto started = std::chrono::steady_clock::now();
  const auto result = clear(SteppingClock({kNoon}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            functions::make_tool_error("no_holding", "Mendly couldn't make its holding folder, so nothing was changed."));
  // Three failed tries with a pause of 20 ms each take at least 60 ms, which shows that the run
  // did wait and try again.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * kFast.holding_retry);
  EXPECT_TRUE(exists(std::string(kTeamsWebView) + "\\Default\\Cache\\Cache_Data\\data_0"));
  // It closed Teams itself, so it does not leave it closed.
  EXPECT_FALSE(sim_runs(windows_, kTeamsPid));
  EXPECT_TRUE(teams_runs());
}

TEST_F(TeamsCache, TwoClearingsInOneSecondGetTwoFolders) {
  open(teams_pc({}));
  // Noon is handed out twice and then 12:00:01 stays. A clearing that finds 20251217-120000 taken
  // reads the clock again and gets the free name 20251217-120001.
  SteppingClock clock({kNoon, kNoon, kNoon + 1s});
  const auto first = clear(clock);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // Only this one cache exists again after the first clearing, hence the single item in the second
  // result.
  put_file(std::string(kTeamsWebView) + "\\Default\\Cache\\again");
  const auto second = clear(clock);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ((*first)["holding_id"], "20251217-120000");
  EXPECT_EQ((*second)["holding_id"], "20251217-120001");
  EXPECT_EQ((*second)["items"], 1);
}

TEST_F(TeamsCache, RefusalsOfTheRunAndTheUndo) {
  open(teams_pc({}));
  const auto outlook = functions::clear_teams_cache(windows_, AppId::outlook, SteppingClock({kNoon}), kFast);
  ASSERT_FALSE(outlook.has_value());
  EXPECT_EQ(outlook.error(),
            functions::make_tool_error("bad_params",
                                       "On a PC, Mendly can clear the temporary files of the new Microsoft Teams only."));
  // An id must be a string of eight digits, a hyphen and six digits. These have a digit too few, a
  // letter among the digits, a number in place of a string, and an underscore for the hyphen.
  const json bad_ids[] = {json("20251217-12000"), json("2025121a-120000"), json(20251217), json("20251217_120000")};
  for (const json& id : bad_ids) {
    SCOPED_TRACE(id.dump());
    const auto refused = undo(json{{"holding_id", id}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              functions::make_tool_error("bad_undo_data",
                                         "Where Teams' temporary files were set aside wasn't saved, so this can't be undone."));
  }
  const auto missing = functions::undo_clear_teams_cache(windows_, json{{"params", json::object()}}, kFast);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "bad_undo_data");
  // This id is well formed but no folder bears its name, so the answer is holding_gone and not
  // bad_undo_data.
  const auto swept = undo(json{{"holding_id", "20251210-120000"}});
  ASSERT_FALSE(swept.has_value());
  EXPECT_EQ(swept.error(), functions::make_tool_error("holding_gone",
                                                      "Teams' temporary files are no longer kept: the holding folder "
                                                      "was emptied, or its seven days are over."));
  // Nothing was set aside: nothing to put back, and Teams is left as it is.
  const auto nothing = undo(json{{"holding_id", nullptr}});
  // A null id is a valid record of a clearing that moved nothing, unlike a missing result, so the
  // undo succeeds with zeros.
  ASSERT_TRUE(nothing.has_value()) << nothing.error().message;
  EXPECT_EQ(*nothing, json::parse(R"({"app":"teams","held_mb":0,"items":0,"skipped":0,"holding_id":null,
                                      "zoom_version":null,"was_open":true,"open_now":true})"));
  EXPECT_TRUE(sim_runs(windows_, kTeamsPid));
}

TEST_F(TeamsCache, TheUndoLeavesTeamsClosedWhenItWasNotRunning) {
  open(teams_pc({}));
  const auto cleared = clear(SteppingClock({kNoon}));
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
  // Teams has to be down before the undo begins, since the undo goes by what is running at that
  // moment and not by the was_open saved in the clearing's result.
  ASSERT_EQ(functions::close_app_and_wait(windows_, [](std::string_view p) { return p == kTeamsExe; }, 700ms, kFastWaits),
            functions::CloseOutcome::Closed);
  const auto undone = undo(*cleared);
  ASSERT_TRUE(undone.has_value()) << undone.error().message;
  EXPECT_EQ((*undone)["was_open"], false);
  EXPECT_EQ((*undone)["open_now"], false);
  // All five folders return even though Teams stays closed.
  EXPECT_EQ((*undone)["items"], 5);
  EXPECT_FALSE(teams_runs());
  // A busy Teams keeps the undo from putting anything back.
  open(teams_pc({.on_close = platform::sim::SimCloseReaction::ask}));
  // This Teams meets the request to close with a question and keeps running, so the clearing gives
  // up with app_busy before it moves a folder.
  const auto busy_clear = clear(SteppingClock({kNoon}));
  ASSERT_FALSE(busy_clear.has_value());
  EXPECT_EQ(busy_clear.error(),
            functions::make_tool_error("app_busy",
                                       "Microsoft Teams did not close. It may be in a call or asking about unsaved work. So "
                                       "nothing was changed."));
}

}  // namespace
}  // namespace mendly::app::core::testing
