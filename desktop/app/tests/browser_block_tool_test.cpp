// browser.block_notifications end to end on small simulated PCs: its parameters, and the driver
// around the running browser (not installed, no process list, nothing to change, a browser that
// will not close or runs in the background, the quit marker, a failure after the close, the
// tenth block in one second, two calls at once) with the undo.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "browser_pc_fixture.h"
#include "faulty_files_fixture.h"
#include "mendly/app/functions/windows/browser/block_tool.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/platform/sim/sim_shell.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using functions::BlockMode;
using functions::BlockParams;
using functions::Browser;
using functions::ToolResult;
using nlohmann::json;
using platform::sim::SimCloseReaction;
using namespace std::chrono_literals;

// Short waits, so a browser that stays open costs a test well under a second. They still have to
// exceed the simulated delays: the 80 ms close in TwoCallsForTheSameBrowserTakeTurns fits into the
// 700 ms allowed here, with room for many 15 ms polls.
const functions::BlockLimits kFastBlock{.close = 700ms,
                                        .close_waits = {.close_poll = 15ms,
                                                        .reopen_poll = 15ms,
                                                        .helper_grace = 300ms,
                                                        .close = 700ms,
                                                        .reopen = 400ms},
                                        .reopen = kBrowserFastReopen};

// The refusals share the code bad_params, so the sentence alone tells which key was refused. A
// case with two or three wrong keys therefore shows the order in which they are read.
TEST(BrowserBlockParams, EachKeyIsReadInTurnAndRefusedWithItsSentence) {
  const std::string browser = "Mendly can stop notifications only in Chrome, Edge, Brave and Firefox.";
  const std::string block =
      "Mendly can block the websites that look like scams, all of them, or one by its name.";
  const std::string site = "To block one website, Mendly needs its name, like example.com.";
  const std::string stop = "Mendly didn't understand whether to stop websites from asking.";
  struct Case {
    const char* params;
    // Empty means that the parameters must be refused with the sentence in refusal.
    std::optional<BlockParams> want;
    std::string refusal;
  };
  // Expected values that leave out mode or browser lean on the defaults of BlockParams, flagged
  // and chrome. The site is "-" unless the mode is one, even when the caller sent a site. Site
  // names are lowered to small letters, but the browser and the mode must match exactly. Unknown
  // keys are ignored.
  const Case cases[] = {
      {R"({"browser":"chrome"})", BlockParams{.mode = BlockMode::flagged, .site = "-"}, ""},
      {R"({"browser":"firefox","block":"all","site":"ignored here","stop_asking":true})",
       BlockParams{.mode = BlockMode::all, .site = "-", .stop_asking = true, .browser = Browser::firefox},
       ""},
      {R"({"browser":"edge","block":"one","site":"News.Example.COM"})",
       BlockParams{.mode = BlockMode::one, .site = "news.example.com", .browser = Browser::edge}, ""},
      {R"({"browser":"brave","block":"flagged","stop_asking":false,"other":1})",
       BlockParams{.site = "-", .browser = Browser::brave}, ""},
      {R"({"browser":"Chrome"})", std::nullopt, browser},
      {R"({"block":"all"})", std::nullopt, browser},
      {R"({"browser":["chrome"]})", std::nullopt, browser},
      {R"([])", std::nullopt, browser},
      // The browser is read first, then the mode, then the site, then the flag.
      {R"({"browser":"safari","block":"some","stop_asking":"yes"})", std::nullopt, browser},
      {R"({"browser":"chrome","block":"All"})", std::nullopt, block},
      {R"({"browser":"chrome","block":null})", std::nullopt, block},
      {R"({"browser":"chrome","block":"some","stop_asking":"yes"})", std::nullopt, block},
      {R"({"browser":"chrome","block":"one"})", std::nullopt, site},
      {R"({"browser":"chrome","block":"one","site":7})", std::nullopt, site},
      {R"({"browser":"chrome","block":"one","site":" example.com"})", std::nullopt, site},
      {R"({"browser":"chrome","block":"one","site":"localhost"})", std::nullopt, site},
      {R"({"browser":"chrome","block":"one","site":"example.com\n"})", std::nullopt, site},
      {R"({"browser":"chrome","block":"one","site":"-bad.example.com"})", std::nullopt, site},
      {R"({"browser":"chrome","block":"one","site":"exämple.com"})", std::nullopt, site},
      {R"({"browser":"chrome","stop_asking":"true"})", std::nullopt, stop},
      {R"({"browser":"chrome","stop_asking":1})", std::nullopt, stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The text itself must be valid JSON, because json::parse throws on anything else. An array
    // such as [] is valid and has to end in the browser refusal, not in an exception.
    const auto parsed = functions::parse_block_params(json::parse(c.params));
    if (c.want) {
      // ASSERT and not EXPECT, because the next line dereferences the value. A failure here ends
      // the whole test, and the trace names the case.
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
      EXPECT_EQ(*parsed, *c.want);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().code, "bad_params");
      EXPECT_EQ(parsed.error().message, c.refusal);
    }
  }
  // A name of 253 bytes passes, one of 254 does not.
  std::string longest;
  // Three labels of 63 letters with their dots make 3 * 64 = 192 bytes, and 61 more make 253. The
  // extra letter below brings the last label to 62, still a legal label length, so the refusal can
  // come only from the total length.
  for (int i = 0; i < 3; ++i) longest += std::string(63, 'a') + ".";
  longest += std::string(61, 'b');
  ASSERT_EQ(longest.size(), 253u);
  EXPECT_TRUE(
      functions::parse_block_params(json{{"browser", "chrome"}, {"block", "one"}, {"site", longest}}));
  EXPECT_FALSE(
      functions::parse_block_params(json{{"browser", "chrome"}, {"block", "one"}, {"site", longest + "b"}}));
}

TEST(BrowserQuitMarker, OnlyAFreshMarkerOfDigitsCounts) {
  // Ten digits long, which the digit counts in the cases below build on. The time is passed in as
  // a plain number, so no clock takes part.
  constexpr std::int64_t kNow = 1'800'000'000;
  struct Case {
    std::string text;
    bool want;
  };
  // A marker holds Unix seconds and counts from 0 to 600 seconds of age, both ends included. White
  // space around the digits is allowed, but not a sign, an inner space or a decimal point. Leading
  // zeros leave the number the same, so the last of the three zero cases is refused for its length
  // alone: 10 + 3 = 13 digits, one over the limit of 12.
  const Case cases[] = {
      {std::to_string(kNow), true},
      {std::to_string(kNow - 600), true},
      {std::to_string(kNow - 601), false},
      {std::to_string(kNow + 1), false},  // dated in the future
      {" " + std::to_string(kNow - 5) + "\r\n", true},
      {"+" + std::to_string(kNow), false},
      {"-5", false},
      {"0" + std::to_string(kNow), true},     // 11 digits
      {"00" + std::to_string(kNow), true},    // 12 digits
      {"000" + std::to_string(kNow), false},  // 13 digits
      {"", false},
      {"17 99", false},
      {"1.8e9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(functions::quit_marker_is_fresh(c.text, kNow), c.want);
  }
}

// Maps a Windows path to its place under the simulated PC's root: C:\Users\ana becomes
// root/C/Users/ana, the drive letter as a folder and the three characters "C:\" dropped. The path
// must start with a drive, and substr throws when it has fewer than three characters. A file that
// can't be opened reads as empty text, so a test that needs the file to exist must check its
// content.
std::string block_read_sim_file(const std::filesystem::path& root, std::string windows_path) {
  std::ranges::replace(windows_path, '\\', '/');
  // Binary mode keeps line ends as they are, since the tests compare whole files before and after
  // byte for byte.
  std::ifstream in(root / windows_path.substr(0, 1) / windows_path.substr(3), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The same mapping as in block_read_sim_file, for tests that create, list or overwrite files
// themselves. The path does not have to exist. The two functions must stay in step, or a test
// would write in one place and read in another.
std::filesystem::path block_sim_path(const std::filesystem::path& root, std::string windows_path) {
  std::ranges::replace(windows_path, '\\', '/');
  return root / windows_path.substr(0, 1) / windows_path.substr(3);
}

// Passes every call on; the first read of a Preferences file waits a little for a second one to
// arrive, so two calls that are not kept apart both read the file before either writes it.
class BlockOverlapFiles final : public platform::FileSystem {
 public:
  // Keeps a reference, so the wrapped file system must outlive this object.
  explicit BlockOverlapFiles(platform::FileSystem& inner) : inner_(inner) {}

  // Works as a meeting point for two threads. When the calls take turns, no second reader can
  // arrive while the first waits, so the wait runs out after 300 ms and the test is merely slower.
  // When they overlap, the second reader wakes the first and both go on with the same old text,
  // which the checks of the test then show.
  platform::OsResult<std::string> read_file(std::string_view path, std::uint64_t max_bytes) const override {
    if (path.ends_with("Preferences")) {
      std::unique_lock lock(mutex_);
      // Only the very first read waits. Later ones, also those of the same call, find a count
      // above 1 and go straight on. The wait tests the count again, so a wake-up without a second
      // reader does not end it.
      if (++reads_ == 1) {
        (void)arrived_.wait_for(lock, 300ms, [&] { return reads_ > 1; });
      } else {
        // The lock is let go at the end of this block, before the real read, so the two reads can
        // truly run side by side.
        arrived_.notify_all();
      }
    }
    return inner_.read_file(path, max_bytes);
  }
  platform::OsResult<platform::FileFacts> facts(std::string_view path,
                                                platform::Follow follow) const override {
    return inner_.facts(path, follow);
  }
  platform::OsResult<std::vector<platform::DirEntry>> list(std::string_view folder) const override {
    return inner_.list(folder);
  }
  platform::OsResult<std::unique_ptr<platform::ExclusiveFile>> open_exclusive(
      std::string_view path) override {
    return inner_.open_exclusive(path);
  }
  platform::OsResult<void> move(std::string_view from, std::string_view to) override {
    return inner_.move(from, to);
  }
  platform::OsResult<void> create_folder(std::string_view path, platform::Parents parents) override {
    return inner_.create_folder(path, parents);
  }
  platform::OsResult<void> remove_empty_folder(std::string_view path) override {
    return inner_.remove_empty_folder(path);
  }
  platform::OsResult<void> remove_tree(std::string_view path) override { return inner_.remove_tree(path); }
  platform::OsResult<std::unique_ptr<platform::WritableFile>> create_file(std::string_view path) override {
    return inner_.create_file(path);
  }
  platform::OsResult<void> replace(std::string_view from, std::string_view to) override {
    return inner_.replace(from, to);
  }

 private:
  platform::FileSystem& inner_;
  // Mutable like the two members below, because read_file is const in the interface and still has
  // to count and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  // Reads and changes of the count happen under mutex_, as the waiting thread's condition depends
  // on it.
  mutable int reads_ = 0;
};

// Each test opens its own simulated PC, calls block or undo on it and then looks at what is left:
// the Preferences text, the names in the undo folder and the log of started programs. These are
// read from the simulated PC's folder and not through the platform, so a faulty file system put in
// for a test can't distort the checks.
class BrowserBlockTool : public SimPcTest {
 protected:
  struct Pc {
    std::shared_ptr<platform::sim::SimPc> sim;
    platform::Platform windows;
  };

  // A gtest ASSERT can't be used in a function that returns a value, so a PC that failed to open
  // comes back with a null sim and a platform that was not set up. Callers must assert pc.sim
  // before anything else.
  Pc open_browsers(const BrowserPcShape& shape) {
    Pc pc{open_sim(browser_pc(shape)), {}};
    if (pc.sim) pc.windows = platform::sim::make_sim_platform(*pc.sim);
    return pc;
  }

  // A refusal of the parameters comes back in the same form as a refusal of the block itself, so a
  // test that expects a success prints either one. The wall clock of the fixture is used, so the
  // undo id follows the real time.
  ToolResult block(const platform::Platform& windows, const json& params) {
    const auto parsed = functions::parse_block_params(params);
    if (!parsed) return std::unexpected(parsed.error());
    return functions::block_notifications(windows, parsed->browser, *parsed, kFastBlock, clock_);
  }

  // The undo gets the parameters and the result of the earlier block, both as JSON. The result's
  // undo_id leads to the backup and the parameters name the browser, and the two have to agree.
  ToolResult undo(const platform::Platform& windows, const json& params, const json& result) {
    return functions::undo_browser_block_notifications(windows, json{{"params", params}, {"result", result}},
                                                       kFastBlock, clock_);
  }

  static std::string prefs(const Pc& pc) { return block_read_sim_file(pc.sim->root(), kBrowserChromePrefs); }

  // The names in the browser-undo folder, sorted; empty when it does not exist.
  static std::vector<std::string> undo_folder(const Pc& pc) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code the iterator of a missing folder is simply at its end, where the other
    // overload would throw. That is how a missing folder and an empty one give the same answer.
    for (const auto& entry :
         std::filesystem::directory_iterator(block_sim_path(pc.sim->root(), kBrowserUndoFolder), ec)) {
      names.push_back(entry.path().filename().string());
    }
    // The order in which a folder is listed is not defined, and tests compare the whole list.
    std::ranges::sort(names);
    return names;
  }

  // Puts a quit marker for Chrome in place as an earlier call would have left it. The folder is
  // created first, as a fresh PC may not have it yet. The stream closes at the end of its
  // statement, so the text is on disk when the function returns.
  static void write_marker(const Pc& pc, const std::string& text) {
    const auto path = block_sim_path(pc.sim->root(), std::string(kBrowserUndoFolder) + "\\chrome.quitting");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // One record for each program started through the simulated shell, oldest first. Its length is
  // how tests count the times a browser was opened, over the whole life of the PC and not since
  // the last call.
  static std::vector<platform::sim::ShellRecord> opens(const Pc& pc) {
    return platform::sim::read_shell_log(pc.sim->root());
  }

  base::RealClock clock_;
};

// Outcomes that change nothing: the error, the Preferences as they were, no backup, Chrome as it ran.
TEST_F(BrowserBlockTool, RefusalsLeaveTheBrowserAndItsSettingsAlone) {
  const std::string exe = std::string("\"") + kBrowserChromeExe + "\"";
  struct Case {
    const char* note;
    BrowserPcShape shape;
    json params;
    bool fail_snapshots;
    const char* code;
    const char* message;
    // Asked of the first main process by its id, so a browser that was closed and started anew
    // would count as not running.
    bool chrome_runs_after;
    // The number of starts expected. It is 1 only where the close was really tried and the windows
    // are gone; the other refusals come before a window is touched.
    std::size_t opens;
  };
  const Case cases[] = {
      {"not installed, not running, no profile",
       {.chrome_installed = false, .chrome_runs = false, .prefs = std::nullopt},
       json{{"browser", "chrome"}},
       false,
       "not_installed",
       "Google Chrome is not on this PC.",
       false,
       0},
      {"no process list: nothing else is looked at",
       {},
       json{{"browser", "chrome"}},
       true,
       "no_answer",
       "Windows didn't say whether Google Chrome is open, so nothing was changed.",
       true,
       0},
      {"a main process started without a window",
       {.chrome_window = false, .main_command_line = exe + " --no-startup-window"},
       json{{"browser", "chrome"}},
       false,
       "runs_in_background",
       "Google Chrome keeps running in the background, even with its windows closed, so its settings can't "
       "be "
       "changed now, and nothing was changed. Its own settings can block the websites.",
       true,
       0},
      {"a browser that runs without a window it could be asked through",
       {.chrome_window = false},
       json{{"browser", "chrome"}},
       false,
       "runs_in_background",
       "Google Chrome keeps running in the background, even with its windows closed, so its settings can't "
       "be "
       "changed now, and nothing was changed. Its own settings can block the websites.",
       true,
       0},
      {"its windows close but it runs on: started again for the user",
       {.on_close = SimCloseReaction::hide},
       json{{"browser", "chrome"}},
       false,
       "runs_in_background",
       "Google Chrome kept running in the background after its windows closed, so its settings can't be "
       "changed "
       "now, and nothing was changed. Mendly opened it again: Ctrl+Shift+T in it brings back a window that "
       "didn't "
       "come back. Its own settings can block the websites.",
       true,
       1},
      {"a site that may not notify",
       {},
       json{{"browser", "chrome"}, {"block", "one"}, {"site", "nowhere.example"}},
       false,
       "not_found",
       "Google Chrome has no website by that name that may send notifications.",
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const Pc pc = open_browsers(c.shape);
    ASSERT_TRUE(pc.sim);
    const std::string before = prefs(pc);
    if (c.fail_snapshots) {
      // Second 1 of the Unix time is far older than the 600 seconds a marker stays fresh, so a
      // call that got as far as the marker would remove it. That it is still there afterwards
      // shows the call stopped at the process list.
      write_marker(pc, "1");
      // The first number is how many process lists are still answered before the failures begin:
      // none here, two in the test after this one.
      platform::sim::sim_fail_snapshots(pc.windows, 0, 1'000);
    }
    const auto outcome = block(pc.windows, c.params);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, c.code);
    EXPECT_EQ(outcome.error().message, c.message);
    // Ends the simulated failures before the state of the PC is checked, so that they can't
    // disturb a look at its processes.
    platform::sim::sim_fail_snapshots(pc.windows, 0, 0);
    EXPECT_EQ(prefs(pc), before);
    // Without a process list even the quit marker is left for a later call.
    EXPECT_EQ(undo_folder(pc),
              c.fail_snapshots ? std::vector<std::string>{"chrome.quitting"} : std::vector<std::string>{});
    EXPECT_EQ(browser_sim_runs(pc.windows, kChromeMainPid), c.chrome_runs_after);
    const auto log = opens(pc);
    // Must hold before log[0] is read below.
    ASSERT_EQ(log.size(), c.opens);
    if (c.opens == 1) {
      EXPECT_EQ(log[0].parameters, "--restore-last-session");
    }
  }
}

// The failure comes after Chrome was asked to close. Whether it is gone can't be known then, so
// the settings must not be written: a browser that still runs could save its own over them.
TEST_F(BrowserBlockTool, AProcessListThatFailsDuringTheCloseEndsWithNothingWritten) {
  const Pc pc = open_browsers({});
  ASSERT_TRUE(pc.sim);
  const std::string before = prefs(pc);
  // The driver's own list and the close's first list are read; every list after the close
  // requests fails, so the close has no outcome.
  platform::sim::sim_fail_snapshots(pc.windows, 2, 1'000);
  const auto outcome = block(pc.windows, json{{"browser", "chrome"}});
  platform::sim::sim_fail_snapshots(pc.windows, 0, 0);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "no_answer");
  EXPECT_EQ(outcome.error().message,
            "Windows didn't say whether Google Chrome is open, so nothing was changed.");
  EXPECT_EQ(prefs(pc), before);
  // Neither a backup nor a quit marker stays behind. The marker belongs to the case where the
  // browser is known to have stayed open.
  EXPECT_TRUE(undo_folder(pc).empty());
}

// The look at the settings comes before the close, so a second identical request must not cost the
// user a restart.
TEST_F(BrowserBlockTool, ARunningBrowserWithNothingToChangeIsNotClosed) {
  const Pc pc = open_browsers({});
  ASSERT_TRUE(pc.sim);
  // This call closes Chrome and starts it again. The started Chrome counts as running, which is
  // why the second result below says was_open true.
  ASSERT_TRUE(block(pc.windows, json{{"browser", "chrome"}}).has_value());  // the flagged site goes
  const std::string blocked = prefs(pc);
  // Holds the backup of the first block. The second call must neither add one nor remove this one,
  // or the first block could no longer be undone.
  const auto folder = undo_folder(pc);
  const auto again = block(pc.windows, json{{"browser", "chrome"}});
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // The result is compared whole, so a key that is added or renamed shows up here. A null in
  // reopened means that no start was needed, and a null undo_id that no backup was made.
  EXPECT_EQ(*again, json::parse(R"({"blocked":0,"browser":"chrome","changed":false,"more_named":0,"named":[],
      "note":null,"reopened":null,"stopped_asking":false,"undo_id":null,"was_open":true})"));
  EXPECT_EQ(prefs(pc), blocked);
  EXPECT_EQ(undo_folder(pc), folder);
  EXPECT_EQ(opens(pc).size(), 1u);  // only the first block started Chrome again
}

TEST_F(BrowserBlockTool, ARunningBrowserIsClosedChangedAndStartedAgainWithItsTabs) {
  const Pc pc = open_browsers({});
  ASSERT_TRUE(pc.sim);
  const auto outcome = block(pc.windows, json{{"browser", "chrome"}});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // A copy, because the undo id is taken out before the comparison: it contains the time of the
  // block and differs from run to run.
  json result = *outcome;
  ASSERT_TRUE(result["undo_id"].is_string());
  const std::string id = result["undo_id"];
  EXPECT_TRUE(functions::undo_id_browser(id) == Browser::chrome) << id;
  result.erase("undo_id");
  EXPECT_EQ(result, json::parse(R"({"blocked":1,"browser":"chrome","changed":true,"more_named":0,
      "named":["security-alert-check.xyz"],"note":null,"reopened":true,"stopped_asking":false,"was_open":true})"));
  // In Chromium's settings 1 allows and 2 blocks. The entry stays in place with its old
  // last_modified, and only the setting goes from 1 to 2.
  EXPECT_NE(prefs(pc).find(
                "\"https://"
                "security-alert-check.xyz:443,*\":{\"last_modified\":\"13380000000000000\",\"setting\":2}"),
            std::string::npos);
  // The backup is named after the undo id, which is how the undo finds it again. No marker is
  // beside it, since Chrome did close.
  EXPECT_EQ(undo_folder(pc), std::vector<std::string>{id + ".json"});
  EXPECT_FALSE(browser_sim_runs(pc.windows, kChromeMainPid));  // the old process is gone
  const auto log = opens(pc);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, kBrowserChromeExe);
  EXPECT_EQ(log[0].parameters, "--restore-last-session");
}

// Two calls with the user's answer in between. The first gives up after the close limit and leaves
// the marker. The second finds no Chrome running and must learn from the marker that it was open a
// moment ago and is owed a restart.
TEST_F(BrowserBlockTool, ABrowserThatStaysOpenLeavesAMarkerAndTheNextCallStartsItAgain) {
  const Pc pc = open_browsers({.on_close = SimCloseReaction::ask});
  ASSERT_TRUE(pc.sim);
  const std::string before = prefs(pc);
  const auto busy = block(pc.windows, json{{"browser", "chrome"}, {"block", "all"}});
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code, "browser_busy");
  EXPECT_EQ(
      busy.error().message,
      "Google Chrome didn't close, so nothing was changed. It may be asking a question: Leave or Close tabs "
      "lets it close, Cancel or Stay keeps it open. Then try again, and Mendly opens it again with your "
      "tabs.");
  EXPECT_EQ(prefs(pc), before);
  EXPECT_TRUE(browser_sim_runs(pc.windows, kChromeMainPid));
  ASSERT_EQ(undo_folder(pc), std::vector<std::string>{"chrome.quitting"});
  const std::string marker =
      block_read_sim_file(pc.sim->root(), std::string(kBrowserUndoFolder) + "\\chrome.quitting");
  // The marker holds seconds, so the clock's milliseconds are divided by 1000. A marker in
  // milliseconds would have 13 digits and be refused.
  EXPECT_TRUE(functions::quit_marker_is_fresh(marker, base::unix_millis(clock_.now_wall()) / 1000)) << marker;

  // The user answers the question and Chrome closes; the next call makes the change and opens it.
  platform::sim::sim_end_process(pc.windows, kChromeMainPid);
  const auto done = block(pc.windows, json{{"browser", "chrome"}, {"block", "all"}});
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ((*done)["changed"], true);
  EXPECT_EQ((*done)["blocked"], 2);
  // Chrome does not run at this point, so true can come only from the marker. The stale marker
  // test below gives false in the same situation.
  EXPECT_EQ((*done)["was_open"], true);
  EXPECT_EQ((*done)["reopened"], true);
  // ASSERT, because the next line reads the first name.
  ASSERT_EQ(undo_folder(pc).size(), 1u);  // the backup; the marker is gone
  EXPECT_NE(undo_folder(pc)[0], "chrome.quitting");
  const auto log = opens(pc);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].parameters, "--restore-last-session");
}

TEST_F(BrowserBlockTool, AStaleMarkerIsRemovedAndIgnored) {
  const Pc pc = open_browsers({.chrome_runs = false});
  ASSERT_TRUE(pc.sim);
  // One second past the limit of 600. The time that passes until the call makes it only older, so
  // the case does not depend on the speed of the test.
  write_marker(pc, std::to_string(base::unix_millis(clock_.now_wall()) / 1000 - 601));
  const auto done = block(pc.windows, json{{"browser", "chrome"}});
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ((*done)["changed"], true);
  EXPECT_EQ((*done)["was_open"], false);
  EXPECT_EQ((*done)["reopened"], nullptr);
  // One file is the backup alone. With the stale marker still there it would be two.
  EXPECT_EQ(undo_folder(pc).size(), 1u);
  EXPECT_TRUE(opens(pc).empty());
}

// Once Chrome has been closed, a failed write must not leave the user without it. Whatever goes
// wrong afterwards, it has to be started again once, with its tabs.
TEST_F(BrowserBlockTool, AFailureAfterTheCloseStillStartsTheBrowserAgain) {
  struct Case {
    const char* note;
    int cut_read;      // the Preferences read that comes back cut short (0: none)
    int fail_replace;  // the rename over a file that fails (0: none)
    const char* code;
    const char* message;
    bool backup_kept;
  };
  // Both numbers count from 1 over a whole call. The renames come in the order backup,
  // Preferences, put-back: failing the first stops the block before the settings are touched,
  // while cutting read 3 and failing rename 3 breaks the check and then the repair.
  const Case cases[] = {
      // Reads: the look-only pass, the real plan, the read-back after the write.
      {"the written Preferences read back wrong", 3, 0, "write_failed",
       "Google Chrome didn't keep the change, so its settings were put back as they were.", false},
      {"the backup cannot be written", 0, 1, "write_failed",
       "Mendly couldn't keep what it needs to undo the change, so nothing was changed.", false},
      // The put-back fails too: the sentence says only what is true, and the backup stays.
      {"the put-back fails as well", 3, 3, "write_failed",
       "Google Chrome didn't keep the change, and Mendly couldn't put all of its settings back as they were.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const Pc pc = open_browsers({});
    ASSERT_TRUE(pc.sim);
    const std::string before = prefs(pc);
    auto faulty = std::make_shared<FaultyFiles>(*pc.windows.file_system);
    if (c.cut_read) faulty->cut_read("Preferences", c.cut_read);
    if (c.fail_replace) faulty->fail_replace(c.fail_replace);
    // A copy of the platform gets the faulty files, while pc.windows keeps the plain ones. The
    // faulty files wrap the plain ones by reference, so pc has to live as long as they are used.
    platform::Platform windows = pc.windows;
    windows.file_system = faulty;
    const auto outcome = block(windows, json{{"browser", "chrome"}});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, c.code);
    EXPECT_EQ(outcome.error().message, c.message);
    // With the put-back failed the file is not expected to be as before. What counts then is that
    // the backup is still there.
    if (!c.backup_kept) {
      EXPECT_EQ(prefs(pc), before);
    }
    EXPECT_EQ(undo_folder(pc).size(), c.backup_kept ? 1u : 0u);
    const auto log = opens(pc);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].parameters, "--restore-last-session");
  }
}

TEST_F(BrowserBlockTool, TheTenthBlockInOneSecondHasNoUndoIdLeft) {
  // Ten sites, each blocked on its own while the clock stands still.
  std::string sites;
  for (int i = 0; i < 10; ++i) {
    if (i > 0) sites += ',';
    // The doubled braces are fmt's way to write one brace, and the single pair takes the number of
    // the site.
    sites += fmt::format(
        R"("https://site{}.example.org:443,*":{{"last_modified":"13375000000000000","setting":1}})", i);
  }
  const std::string text =
      R"({"profile":{"content_settings":{"exceptions":{"notifications":{)" + sites + "}}}}}";
  const Pc pc = open_browsers({.chrome_runs = false, .prefs = text});
  ASSERT_TRUE(pc.sim);
  // Undo ids are built from the time in whole seconds, so ten blocks under a clock that stands
  // still compete for the same name.
  base::ManualClock still(std::chrono::system_clock::now());
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    const json params{
        {"browser", "chrome"}, {"block", "one"}, {"site", fmt::format("site{}.example.org", i)}};
    const auto parsed = functions::parse_block_params(params);
    ASSERT_TRUE(parsed);
    // Called directly and not through block(), which would use the fixture's real clock. Chrome
    // does not run here, so there is no close to wait for under a clock that does not move.
    const auto outcome =
        functions::block_notifications(pc.windows, Browser::chrome, *parsed, kFastBlock, still);
    // The plain id and the suffixes 2 to 9 give nine names. The tenth block finds none free and
    // must refuse, since a change without a backup could not be undone and taking a used name
    // would destroy an earlier backup.
    if (i < 9) {
      ASSERT_TRUE(outcome.has_value()) << i << ": " << outcome.error().message;
      ids.push_back((*outcome)["undo_id"]);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, "write_failed");
      EXPECT_EQ(outcome.error().message,
                "Mendly couldn't keep what it needs to undo the change, so nothing was changed.");
    }
  }
  ASSERT_EQ(ids.size(), 9u);
  // The first id has no suffix, so ids[1] ends in -2 and ids[8] in -9.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[0] + "-" + std::to_string(i + 1));
  // The tenth site is still allowed, with its old last_modified: the refusal came before the
  // settings were written.
  EXPECT_NE(prefs(pc).find(
                R"("https://site9.example.org:443,*":{"last_modified":"13375000000000000","setting":1})"),
            std::string::npos);
}

// Reading, planning, closing and writing have to be one unit for each browser. Without that both
// calls could plan from the same old text, and each would report a change and make a backup.
TEST_F(BrowserBlockTool, TwoCallsForTheSameBrowserTakeTurns) {
  const Pc pc = open_browsers({.close_delay_ms = 80});
  ASSERT_TRUE(pc.sim);
  const std::string before = prefs(pc);
  const json params{{"browser", "chrome"}, {"block", "all"}};
  platform::Platform overlapping = pc.windows;
  overlapping.file_system = std::make_shared<BlockOverlapFiles>(*pc.windows.file_system);
  ToolResult first, second;
  std::thread other([&] { second = block(overlapping, params); });
  first = block(overlapping, params);
  // The join comes before the assertions. An ASSERT that returned with the thread still running
  // would end the program in the thread's destructor, and second may be read only once its thread
  // is done.
  other.join();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  // One call made the change; the other found nothing left and left Chrome running.
  const bool first_changed = (*first)["changed"] == true;
  const json& changed = first_changed ? *first : *second;
  const json& unchanged = first_changed ? *second : *first;
  EXPECT_EQ(changed["blocked"], 2);
  EXPECT_EQ(changed["reopened"], true);
  EXPECT_EQ(unchanged["changed"], false);
  EXPECT_EQ(unchanged["reopened"], nullptr);
  ASSERT_EQ(undo_folder(pc), std::vector<std::string>{changed["undo_id"].get<std::string>() + ".json"});
  // A single start also means that the call with nothing to change did not close Chrome a second
  // time.
  EXPECT_EQ(opens(pc).size(), 1u);

  // A block and the undo of it at once: either order ends with a consistent file.
  ToolResult undone, blocked_again;
  // Both orders are legal here, and the checks below work out from the single block's result which
  // one happened. The undo has to succeed in either.
  std::thread undoer([&] { undone = undo(pc.windows, params, changed); });
  blocked_again =
      block(pc.windows, json{{"browser", "chrome"}, {"block", "one"}, {"site", "mail.example.org"}});
  undoer.join();
  ASSERT_TRUE(undone.has_value()) << undone.error().message;
  const std::string after = prefs(pc);
  if (blocked_again.has_value() && (*blocked_again)["changed"] == true) {
    // The single block came last, over the file the undo had put back.
    EXPECT_NE(
        after.find(R"("https://mail.example.org:443,*":{"last_modified":"13375000000000000","setting":2})"),
        std::string::npos);
    EXPECT_NE(
        after.find(
            R"("https://security-alert-check.xyz:443,*":{"last_modified":"13380000000000000","setting":1})"),
        std::string::npos);
  } else {
    // The single block came first and found the site blocked already; the undo put all back.
    EXPECT_FALSE(blocked_again.has_value());  // not_found: nothing by that name may notify
    EXPECT_EQ(after, before);
  }
}

// What a replacement cut off by a kill leaves: exactly "<file>.mendly-" and 32 lower-case hex
// digits beside a file that a block or an undo of this browser writes, a regular file. The next
// block and the next undo of that browser remove such files, and only those.
TEST_F(BrowserBlockTool, TheNextBlockOrUndoRemovesTheTemporaryCopiesAKillLeft) {
  const Pc pc = open_browsers({.chrome_runs = false});
  ASSERT_TRUE(pc.sim);
  // Exactly 32 digits. The near misses in the table are made from it by dropping one, adding one,
  // or changing the last to g.
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const std::filesystem::path profile = block_sim_path(pc.sim->root(), kBrowserChromePrefs).parent_path();
  const std::filesystem::path undo_files = block_sim_path(pc.sim->root(), kBrowserUndoFolder);
  struct Leftover {
    std::filesystem::path folder;
    std::string name;
    bool removed;
    // What is put at the path. The folder and the link carry fully valid names, so only their kind
    // can save them from removal.
    enum { file, folder_of_that_name, link } kind = file;
  };
  // The names to be removed belong to files written for Chrome: Preferences, a backup with or
  // without a one-digit suffix, and the quit marker. The Edge names in the same undo folder must
  // stay, as they may belong to a call for Edge that is still at work.
  const Leftover leftovers[] = {
      {profile, "Preferences.mendly-" + hex, true},
      {undo_files, "20260101T000000Z-chrome.json.mendly-" + hex, true},
      {undo_files, "20260101T000000Z-chrome-2.json.mendly-" + hex, true},
      {undo_files, "chrome.quitting.mendly-" + hex, true},
      // Not of that exact form.
      {profile, "Preferences.mendly-0123456789ABCDEF0123456789ABCDEF", false},
      {profile, "Preferences.mendly-" + hex.substr(1), false},
      {profile, "Preferences.mendly-" + hex + "0", false},
      {profile, "Preferences.mendly-" + hex + ".bak", false},
      {profile, "Preferences.mendly-0123456789abcdef0123456789abcdeg", false},
      {profile, "Preferences-mendly-" + hex, false},
      // Beside a file Mendly never writes there, or of another browser.
      {profile, "Bookmarks.mendly-" + hex, false},
      {undo_files, "20260101T000000Z-edge.json.mendly-" + hex, false},
      {undo_files, "edge.quitting.mendly-" + hex, false},
      // Not a file.
      {profile, "Preferences.mendly-" + std::string(32, 'a'), false, Leftover::folder_of_that_name},
      {profile, "Preferences.mendly-" + std::string(32, 'b'), false, Leftover::link},
  };
  const std::filesystem::path pointed = profile / "kept-target";
  // Runs before the block and again before the undo, so each is judged by its own cleaning. It
  // first removes what the last round left, because creating a link fails where something exists.
  // remove_all on a link takes away the link and not its target.
  const auto place = [&] {
    std::filesystem::create_directories(undo_files);
    std::ofstream(pointed) << "kept";
    for (const Leftover& l : leftovers) {
      const std::filesystem::path path = l.folder / l.name;
      std::filesystem::remove_all(path);
      if (l.kind == Leftover::folder_of_that_name) {
        std::filesystem::create_directories(path);
      } else if (l.kind == Leftover::link) {
        std::filesystem::create_symlink(pointed, path);
      } else {
        std::ofstream(path) << "partial";
      }
    }
  };
  const auto check = [&] {
    for (const Leftover& l : leftovers) {
      SCOPED_TRACE(l.name);
      // symlink_status looks at the link itself. A plain exists would follow it and so report on
      // the target.
      EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(l.folder / l.name)), !l.removed);
    }
    std::string target;
    std::ifstream(pointed) >> target;
    EXPECT_EQ(target, "kept");  // a link's target is never touched
  };

  place();
  const json params{{"browser", "chrome"}, {"block", "all"}};
  const auto done = block(pc.windows, params);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  {
    SCOPED_TRACE("the block");
    check();
  }
  // None of the names placed is that of the real backup, whose id has the current time, so the
  // undo still finds what it needs.
  place();
  const auto undone = undo(pc.windows, params, *done);
  ASSERT_TRUE(undone.has_value()) << undone.error().message;
  {
    SCOPED_TRACE("the undo");
    check();
  }
}

TEST_F(BrowserBlockTool, UndoPutsBackOnceAndReadsItsRecordStrictly) {
  const Pc pc = open_browsers({.chrome_runs = false});
  ASSERT_TRUE(pc.sim);
  const std::string before = prefs(pc);
  const json params{{"browser", "chrome"}, {"block", "all"}};
  const auto done = block(pc.windows, params);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  // Without a real change here, the later check that the file is as before would prove nothing.
  ASSERT_NE(prefs(pc), before);

  const auto undone = undo(pc.windows, params, *done);
  ASSERT_TRUE(undone.has_value()) << undone.error().message;
  // An undo reports how many sites it put back. Its undo_id is null because it can't be undone in
  // turn, and reopened is null because Chrome was not running.
  EXPECT_EQ(*undone, json::parse(R"({"blocked":2,"browser":"chrome","changed":true,"more_named":0,"named":[],
      "note":null,"reopened":null,"stopped_asking":false,"undo_id":null,"was_open":false})"));
  EXPECT_EQ(prefs(pc), before);
  EXPECT_TRUE(undo_folder(pc).empty());

  // The first undo used up the backup, so the same result can't be applied twice. A second run
  // could overwrite what the user has changed since.
  const auto twice = undo(pc.windows, params, *done);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().code, "no_backup");
  EXPECT_EQ(twice.error().message,
            "Mendly no longer has what it needs to put Google Chrome's settings back.");

  const std::string damaged =
      "What Mendly kept to put Google Chrome's settings back is damaged, so nothing was changed.";
  // The id has the right form but its backup is gone by now. Cases that use it or parts of it must
  // still end in bad_undo_data and not in no_backup, which shows that the record is checked before
  // a backup is looked for.
  const std::string id = (*done)["undo_id"];
  struct Case {
    const char* note;
    json params;
    json result;
    const char* code;
    std::string message;
  };
  // The first 16 characters of an id are its time, like 20260101T000000Z, and then come the
  // browser and perhaps a suffix. A suffix of 10 can't come from a block, as the tenth in one
  // second is refused. An id with path parts must be refused before it is made into a file name.
  const Case cases[] = {
      {"no undo id: nothing to put back", params, json{{"undo_id", nullptr}}, "", ""},
      {"no result at all", params, json::object(), "", ""},
      {"the browser missing from the params", json::object(), json{{"undo_id", id}}, "bad_undo_data",
       "What Mendly kept to put the browser's settings back is damaged, so nothing was changed."},
      {"an id of another browser", params, json{{"undo_id", id.substr(0, 16) + "-edge"}}, "bad_undo_data",
       damaged},
      {"a suffix of two digits", params, json{{"undo_id", id.substr(0, 16) + "-chrome-10"}}, "bad_undo_data",
       damaged},
      {"an id that is no text", params, json{{"undo_id", 7}}, "bad_undo_data", damaged},
      {"an id naming another folder", params, json{{"undo_id", "..\\..\\x"}}, "bad_undo_data", damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const auto outcome = undo(pc.windows, c.params, c.result);
    // An empty code marks the cases that succeed without doing anything. Their result has null in
    // stopped_asking, where a real undo has true or false.
    if (std::string_view(c.code).empty()) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      EXPECT_EQ(*outcome,
                json::parse(R"({"blocked":0,"browser":"chrome","changed":false,"more_named":0,"named":[],
          "note":"Nothing to put back.","reopened":null,"stopped_asking":null,"undo_id":null,"was_open":false})"));
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code, c.code);
      EXPECT_EQ(outcome.error().message, c.message);
    }
  }
}

TEST_F(BrowserBlockTool, AnUndoWhileTheBrowserRunsClosesItOnlyWhenSomethingIsLeftToPutBack) {
  const Pc pc = open_browsers({});
  ASSERT_TRUE(pc.sim);
  const std::string before = prefs(pc);
  const json params{{"browser", "chrome"}};
  const auto done = block(pc.windows, params);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  const auto undone = undo(pc.windows, params, *done);
  ASSERT_TRUE(undone.has_value()) << undone.error().message;
  EXPECT_EQ((*undone)["changed"], true);
  EXPECT_EQ((*undone)["was_open"], true);
  EXPECT_EQ((*undone)["reopened"], true);
  EXPECT_EQ(prefs(pc), before);
  // One start after the block and one after the undo. The log goes on growing, so the block
  // further down makes it 3.
  EXPECT_EQ(opens(pc).size(), 2u);

  // The user allowed the site again by hand: the running browser is left alone.
  const auto again = block(pc.windows, params);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // Overwrites the file behind the running browser's back with the text from before the block, so
  // the sites already have the settings that the undo would restore.
  std::ofstream(block_sim_path(pc.sim->root(), kBrowserChromePrefs), std::ios::binary) << before;
  const auto nothing = undo(pc.windows, params, *again);
  ASSERT_TRUE(nothing.has_value()) << nothing.error().message;
  EXPECT_EQ((*nothing)["changed"], false);
  EXPECT_EQ((*nothing)["reopened"], nullptr);
  EXPECT_EQ((*nothing)["note"], "Nothing to put back: it was changed since.");
  // Still the three starts from before this undo: it found nothing to put back and did not close
  // Chrome.
  EXPECT_EQ(opens(pc).size(), 3u);
  EXPECT_TRUE(undo_folder(pc).empty());  // a backup with nothing left to put back goes
}

// Firefox keeps its data in two files, the permissions in a database and the preferences as text,
// and the way to bring back the tabs lies in the second. The test follows that path through the
// block and the undo.
TEST_F(BrowserBlockTool, FirefoxIsStartedAgainWithoutArgumentsAndResumesItsSession) {
  const Pc pc = open_browsers({.chrome_runs = false, .firefox_runs = true});
  ASSERT_TRUE(pc.sim);
  const std::string profile =
      "C:\\Users\\ana\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\k3x9.default-release";
  const std::filesystem::path folder = block_sim_path(pc.sim->root(), profile);
  // The profile folder is made first, because copy_file does not create missing folders. The two
  // files come from the source tree, so the tests need MENDLY_SOURCE_ROOT to point at it.
  std::filesystem::create_directories(folder);
  const std::filesystem::path fixture =
      std::filesystem::path(MENDLY_SOURCE_ROOT) / "desktop/app/tests/fixtures/browsers/firefox";
  for (const char* name : {"prefs.js", "permissions.sqlite"})
    std::filesystem::copy_file(fixture / name, folder / name);
  const std::string prefs_before = block_read_sim_file(pc.sim->root(), profile + "\\prefs.js");

  const json params{{"browser", "firefox"}, {"block", "all"}};
  const auto done = block(pc.windows, params);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  // A copy again: the undo below needs the original result with its undo_id.
  json result = *done;
  ASSERT_TRUE(result["undo_id"].is_string());
  result.erase("undo_id");
  // The expired permission of tickets.example.org is not a candidate; the blocked one is left. The
  // profile's own default already blocks new sites.
  EXPECT_EQ(result, json::parse(R"({"blocked":2,"browser":"firefox","changed":true,"more_named":0,
      "named":["win-prize-now.cfd"],"note":null,"reopened":true,"stopped_asking":true,"was_open":true})"));
  const std::string prefs_after = block_read_sim_file(pc.sim->root(), profile + "\\prefs.js");
  // Firefox itself reads this preference at its next start and restores the last session once. It
  // has to be in the file before the browser is started again, since no switch is passed that
  // could do the same.
  EXPECT_NE(prefs_after.find("user_pref(\"browser.sessionstore.resume_session_once\", true);"),
            std::string::npos);
  auto log = opens(pc);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, kBrowserFirefoxExe);
  EXPECT_EQ(log[0].parameters, "");  // Firefox resumes through the pref, never a switch

  // The undo closes the Firefox that was started again, puts the rows back and opens it once more.
  const auto undone = undo(pc.windows, params, *done);
  ASSERT_TRUE(undone.has_value()) << undone.error().message;
  EXPECT_EQ((*undone)["blocked"], 2);
  EXPECT_EQ((*undone)["was_open"], true);
  EXPECT_EQ((*undone)["reopened"], true);
  // The log is read anew, as the earlier list is a snapshot from before the undo.
  log = opens(pc);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].parameters, "");
  EXPECT_TRUE(undo_folder(pc).empty());
}

}  // namespace
}  // namespace mendly::app::core::testing
