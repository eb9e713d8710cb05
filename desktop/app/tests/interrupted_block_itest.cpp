// A kill during browser.block_notifications, run as the service's call reaches it (the repository's
// catalog, the runner, the store): what the disk and the store hold at each call that changes the
// disk, just before it and just after it, is what a kill there leaves. The program starts again on
// that, and whatever of the change survived has an undo that puts it back, and no temporary copy
// stays beside the browser's files. Then the same with a real SIGKILL of a process that blocks and
// undoes without a pause, and the real mendly-desktop started again on what it left.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "../common/tests/catalog_fixture.h"
#include "browser_pc_fixture.h"
#include "faulty_files_fixture.h"
#include "mendly/app/core/activity.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/undo_change.h"
#include "mendly/app/core/undo_records.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/setup_app.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/child_program.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSecondPrefs =
    "C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\User Data\\Profile 1\\Preferences";
// A second profile with a site of its own and one both share.
constexpr const char* kSecondPrefsText =
    "{\"profile\":{\"content_settings\":{\"exceptions\":{\"notifications\":{\"https://"
    "news.example.net:443,*\":{\"setting\":1},\"https://security-alert-check.xyz:443,*\":{\"setting\":1}}}},"
    "\"default_content_setting_values\":{\"popups\":1}}}";

fs::path on_pc(const fs::path& root, std::string windows_path) {
  std::ranges::replace(windows_path, '\\', '/');
  return root / windows_path.substr(0, 1) / windows_path.substr(3);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : "<missing>";
}

// Every file under `folder` whose name has ".mendly-" in it.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().find(".mendly-") != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

// The program's start on a store file and a PC: the store, the tools, the catalog (the
// repository's, signed in `work`), and the recovery of runs that never ended.
std::unique_ptr<Core> start_program(const fs::path& db, const platform::Platform& ports, const fs::path& work) {
  auto opened = open_core(db.string(), ports);
  EXPECT_TRUE(opened.has_value()) << opened.error().text();
  if (!opened) return nullptr;
  auto core = std::make_unique<Core>(std::move(*opened));
  functions::register_builtin_functions(core->runner.builtins);
  std::ifstream source(fs::path(MENDLY_SOURCE_ROOT) / "shared/catalog/catalog.json");
  std::stringstream text;
  text << source.rdbuf();
  const auto key = common::testing::test_key(3);
  const fs::path catalog = work / "catalog";
  if (!fs::exists(catalog)) common::testing::write_signed_catalog(catalog, text.str(), key);
  load_catalog_into_core(*core, common::catalog_location_same(catalog), work / "none",
                         common::testing::trusted_keys_for(key));
  EXPECT_TRUE(core->catalog.has_value());
  recover_interrupted_changes(*core);
  return core;
}

common::FunctionOutcome block_all(Core& core) {
  return run_recorded_call(core, common::CallRequest{.call_id = "c1",
                                                     .function = "browser.block_notifications",
                                                     .problem_id = "p1",
                                                     .params = json{{"block", "all"},
                                                                    {"browser", "chrome"},
                                                                    {"stop_asking", true}}})
      .outcome;
}

// The undo ids that the activity log offers.
std::vector<std::int64_t> offered(Core& core) {
  std::vector<std::int64_t> ids;
  auto lines = store_list_activity(core.store, 100);
  EXPECT_TRUE(lines.has_value());
  for (const ActivityEntry& line : lines.value_or(std::vector<ActivityEntry>{})) {
    if (line.status == "ok" && line.undo_id) ids.push_back(*line.undo_id);
  }
  return ids;
}

class InterruptedBlock : public SimPcTest {
 protected:
  platform::sim::SimPcBuilder chrome_pc() {
    platform::sim::SimPcBuilder pc = browser_pc({.chrome_runs = false});
    pc.file({.path = kSecondPrefs, .text = kSecondPrefsText});
    return pc;
  }
  std::unique_ptr<Core> start(const fs::path& db, const platform::Platform& ports) {
    return start_program(db, ports, dir_.path());
  }
  static common::FunctionOutcome block(Core& core) { return block_all(core); }

  // What a kill leaves: the PC's user files and the store's files as they are now.
  void keep_state(const fs::path& pc_root, const fs::path& db, const fs::path& into) {
    fs::create_directories(into);
    fs::copy(pc_root / "C" / "Users", into / "Users", fs::copy_options::recursive);
    for (const char* suffix : {"", "-wal"}) {
      const fs::path file = db.string() + suffix;
      if (fs::exists(file)) fs::copy_file(file, into / (std::string("mendly.sqlite") + suffix));
    }
  }

  TempDir dir_;
};

TEST_F(InterruptedBlock, EveryChangeThatSurvivesAKillHasAnUndoThatFindsIt) {
  const auto pc = open_sim(chrome_pc());
  ASSERT_NE(pc, nullptr);
  platform::Platform ports = platform::sim::make_sim_platform(*pc);
  const auto faulty = std::make_shared<FaultyFiles>(*ports.file_system);
  const auto real_files = ports.file_system;
  ports.file_system = faulty;
  const fs::path db = dir_.path() / "live" / "mendly.sqlite";
  auto core = start(db, ports);
  ASSERT_NE(core, nullptr);
  const std::string first = read_text(on_pc(pc->root(), kBrowserChromePrefs));
  const std::string second = read_text(on_pc(pc->root(), kSecondPrefs));

  std::vector<std::string> kills;
  faulty->watch_steps([&](const std::string& step, bool before) {
    const fs::path into = dir_.path() / ("kill-" + std::to_string(kills.size()));
    kills.push_back(std::string(before ? "before " : "after ") + step);
    keep_state(pc->root(), db, into);
  });
  const auto done = block(*core);
  faulty->watch_steps(nullptr);
  ASSERT_TRUE(done.is_ok()) << common::outcome_debug_text(done);
  ASSERT_NE(read_text(on_pc(pc->root(), kBrowserChromePrefs)), first);
  ASSERT_NE(read_text(on_pc(pc->root(), kSecondPrefs)), second);
  ASSERT_GE(kills.size(), 20u);  // the backup and two profiles, each created, written, flushed, renamed

  int with_change = 0, half_changed = 0;
  for (std::size_t k = 0; k < kills.size(); ++k) {
    SCOPED_TRACE("killed " + kills[k]);
    const fs::path kept = dir_.path() / ("kill-" + std::to_string(k));
    // The next start: the same PC with what the kill left on its disk.
    const auto again = open_sim(chrome_pc());
    ASSERT_NE(again, nullptr);
    fs::remove_all(again->root() / "C" / "Users");
    fs::copy(kept / "Users", again->root() / "C" / "Users", fs::copy_options::recursive);
    auto restarted = start(kept / "mendly.sqlite", platform::sim::make_sim_platform(*again));
    ASSERT_NE(restarted, nullptr);

    const bool first_changed = read_text(on_pc(again->root(), kBrowserChromePrefs)) != first;
    const bool second_changed = read_text(on_pc(again->root(), kSecondPrefs)) != second;
    const std::vector<std::int64_t> undos = offered(*restarted);
    if (first_changed || second_changed) {
      ++with_change;
      if (first_changed != second_changed) ++half_changed;
      ASSERT_EQ(undos.size(), 1u) << "a change without its undo";
    }
    ASSERT_LE(undos.size(), 1u);
    if (undos.empty()) {
      // Nothing changed and nothing offered: the next block runs over what the kill left.
      const auto next = block(*restarted);
      ASSERT_TRUE(next.is_ok()) << common::outcome_debug_text(next);
      ASSERT_EQ(offered(*restarted).size(), 1u);
    }
    const auto undone = undo_change(*restarted, offered(*restarted).front());
    ASSERT_TRUE(undone.is_ok()) << common::outcome_debug_text(undone);
    EXPECT_EQ(read_text(on_pc(again->root(), kBrowserChromePrefs)), first);
    EXPECT_EQ(read_text(on_pc(again->root(), kSecondPrefs)), second);
    EXPECT_EQ(leftovers(on_pc(again->root(), "C:\\Users\\ana\\AppData\\Local")), std::vector<std::string>{});
  }
  // The kills fell where they matter: after a profile changed, and between the two profiles.
  EXPECT_GT(with_change, 0);
  EXPECT_GT(half_changed, 0);
}

// ----- a real kill

// The simulated PC of the real-kill test, as a profile the program reads too: tiny.json's user
// with this program's own process and Chrome's two profiles.
constexpr const char* kKillUser = "tester";
std::string kill_prefs_path(const char* profile) {
  return std::string("C:\\Users\\") + kKillUser + "\\AppData\\Local\\Google\\Chrome\\User Data\\" +
         profile + "\\Preferences";
}

void write_kill_profile(const fs::path& file) {
  std::ifstream tiny(fs::path(MENDLY_SOURCE_ROOT) / "sim/profiles/tiny.json");
  json profile = json::parse(tiny);
  profile["processes"] = json::array(
      {{{"pid", 7000}, {"parent", 2000}, {"name", "mendly-desktop.exe"}, {"session", 1}, {"own", true},
        {"path", std::string("C:\\Users\\") + kKillUser + "\\AppData\\Local\\Programs\\Mendly\\mendly-desktop.exe"}}});
  profile["files"] = json::array({{{"path", kill_prefs_path("Default")}, {"text", kBrowserChromePrefsText}},
                                  {{"path", kill_prefs_path("Profile 1")}, {"text", kSecondPrefsText}}});
  std::ofstream(file) << profile.dump();
}

std::string kill_db(const fs::path& root) {
  return (root / "C/Users" / kKillUser / "AppData/Roaming/app.mendly.desktop/mendly.sqlite").string();
}

// Not a test of its own: the process the real-kill test starts and kills. It blocks and undoes
// Chrome's notifications on the PC in MENDLY_KILL_TEST_ROOT until it is killed.
TEST(InterruptedBlockProgram, DISABLED_BlocksAndUndoesUntilKilled) {
  const char* root_text = std::getenv("MENDLY_KILL_TEST_ROOT");
  ASSERT_NE(root_text, nullptr);
  const fs::path root = root_text;
  auto pc = platform::sim::SimPc::open_file(root / "profile.json", root / "pc");
  ASSERT_TRUE(pc.has_value()) << pc.error().message;
  auto core = start_program(kill_db(root / "pc"), platform::sim::make_sim_platform(**pc),
                            root / ("child-" + std::to_string(::getpid())));
  ASSERT_NE(core, nullptr);
  bool told = false;
  for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (!told) {
      std::fprintf(stderr, "kill child: blocking\n");
      told = true;
    }
    const auto done = block_all(*core);
    ASSERT_TRUE(done.is_ok()) << common::outcome_debug_text(done);
    for (const std::int64_t id : offered(*core)) (void)undo_change(*core, id);
  }
}

// kill -9 at a random moment of a process that blocks and undoes without a pause, then the real
// mendly-desktop started on what it left: whatever of a change survived, the program offers its
// undo, and the undo puts Chrome's settings back as they were.
TEST(InterruptedBlockProgram, ARealKillLeavesAnUndoTheNextStartOffers) {
  // MENDLY_KILL_TEST_KILLS asks for more, for a longer run by hand.
  const char* asked = std::getenv("MENDLY_KILL_TEST_KILLS");
  const int kKills = asked != nullptr ? std::max(1, std::atoi(asked)) : 6;
  TempDir dir;
  const fs::path profile = dir.path() / "profile.json";
  write_kill_profile(profile);
  const fs::path pc_root = dir.path() / "pc";
  std::string first, second;
  {
    auto pc = platform::sim::SimPc::open_file(profile, pc_root);
    ASSERT_TRUE(pc.has_value()) << pc.error().message;
    first = read_text(on_pc(pc_root, kill_prefs_path("Default")));
    second = read_text(on_pc(pc_root, kill_prefs_path("Profile 1")));
  }
  std::mt19937 random(std::random_device{}());
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);

  int with_change = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill + 1));
    {
      test_support::ChildProgram child(self, {{"MENDLY_KILL_TEST_ROOT", dir.path().string()}}, {},
                                       {"--gtest_also_run_disabled_tests",
                                        "--gtest_filter=InterruptedBlockProgram.DISABLED_BlocksAndUndoesUntilKilled"});
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.wait_for("kill child: blocking", 60s)) << child.output();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
      child.signal(SIGKILL);
      ASSERT_TRUE(child.wait_exit(20s, 20ms).has_value());
    }
    // The real program starts on what the kill left and takes in the unfinished run.
    {
      test_support::ChildProgram program(MENDLY_DESKTOP_PROGRAM,
                                         {{"MENDLY_SIM_PROFILE", profile.string()},
                                          {"MENDLY_SIM_ROOT", pc_root.string()},
                                          {"MENDLY_LOG_STYLE", "never"}},
                                         {"MENDLY_LOG"});
      ASSERT_TRUE(program.started());
      ASSERT_TRUE(program.wait_for("catalog: ", 60s)) << program.output();
      const bool settled = [&] {
        for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
          auto store = open_store(kill_db(pc_root));
          if (store && store_list_pending_undos(*store).value_or(std::vector<UndoRecord>{1}).empty()) return true;
          std::this_thread::sleep_for(50ms);
        }
        return false;
      }();
      EXPECT_TRUE(settled) << program.output();
      program.signal(SIGTERM);
      EXPECT_EQ(program.wait_exit(30s, 20ms), 0) << program.output();
    }
    auto pc = platform::sim::SimPc::open_file(profile, pc_root);
    ASSERT_TRUE(pc.has_value()) << pc.error().message;
    auto core = start_program(kill_db(pc_root), platform::sim::make_sim_platform(**pc), dir.path() / "check");
    ASSERT_NE(core, nullptr);
    const bool changed = read_text(on_pc(pc_root, kill_prefs_path("Default"))) != first ||
                         read_text(on_pc(pc_root, kill_prefs_path("Profile 1"))) != second;
    const std::vector<std::int64_t> undos = offered(*core);
    if (changed) {
      ++with_change;
      ASSERT_EQ(undos.size(), 1u) << "a change without its undo";
    }
    for (const std::int64_t id : undos) {
      const auto undone = undo_change(*core, id);
      // Killed after an undo had put everything back and used its backup, before it was marked.
      if (!undone.is_ok()) {
        ASSERT_NE(undone.error(), nullptr);
        EXPECT_EQ(undone.error()->code, "no_backup");
      }
    }
    EXPECT_EQ(read_text(on_pc(pc_root, kill_prefs_path("Default"))), first);
    EXPECT_EQ(read_text(on_pc(pc_root, kill_prefs_path("Profile 1"))), second);
  }
  std::printf("real kills: %d, of which %d left a change behind\n", kKills, with_change);
}

}  // namespace
}  // namespace mendly::app::core::testing
