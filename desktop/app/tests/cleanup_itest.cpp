// Cleanup's scan, clean and restore, and the space report, on small simulated PCs made of real
// files: every kind of cleanup place, a running browser, junctions, read-only reports, paths
// that would grow too long once held, and links a program plants in the places cleaned.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mendly/app/functions/cleanup/cleanup.h"
#include "mendly/app/functions/windows/space.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Follow;
using platform::Hive;
using platform::sim::SimFile;
using platform::sim::SimPcBuilder;
using platform::sim::SimProcess;

// The simulated user's local app data. The holding folder below lies inside it, so held files stay
// on the same simulated drive.
constexpr std::string_view kLocal = "C:\\Users\\ana\\AppData\\Local";
constexpr std::string_view kHoldingFolder = "C:\\Users\\ana\\AppData\\Local\\app.mendly\\holding";
constexpr std::uint64_t kMiB = 1 << 20;

// Puts the one separator in between, so the argument must not begin with a backslash.
std::string local(std::string_view below) {
  return std::string(kLocal) + "\\" + std::string(below);
}

// The age given here is that of the last write. Files whose creation time matters are written out
// as a SimFile instead, as Temp\mixed\new.txt is.
SimFile file(std::string_view below, std::uint64_t size, double days) {
  return SimFile{.path = local(below), .size = size, .written_days_ago = days};
}

FileTime now_time() {
  return file_time_of(std::chrono::system_clock::now());
}

// The laptop's cleanup places in small: what each rule takes and leaves.
SimPcBuilder cleanup_pc() {
  // The running process and its open cache folder are what make cleaning skip Chrome's cache. Edge
  // has no process here, so its caches can be moved.
  SimProcess chrome{.pid = 900, .parent_pid = 4, .name = "chrome.exe"};
  chrome.path = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
  chrome.open_files = {local("Google\\Chrome\\User Data\\Default\\Cache")};
  // 181 units below CrashDumps\deep: held under logs it would need 260.
  const std::string long_name(180, 'n');
  SimPcBuilder b;
  // The sizes and counts below feed the exact totals in the tests. Adding a file that a rule takes
  // changes the scan's 14 and 4 MB, the 10 held items and the 9 restored ones.
  b.user("ana", "C:\\Users\\ana")
      .process(chrome)
      .recycle_bin({.bytes = 3 * static_cast<std::int64_t>(kMiB), .items = 4})
      // Temp: eight days (taken), six days (left), an old folder with a file created yesterday
      // (left), an old folder that is old throughout (taken), Low and desktop.ini (never).
      .file(file("Temp\\old.tmp", 2 * kMiB, 8))
      .file(file("Temp\\recent.tmp", 5 * kMiB, 6))
      .file(SimFile{.path = local("Temp\\mixed"), .folder = true, .written_days_ago = 9})
      .file(SimFile{.path = local("Temp\\mixed\\new.txt"), .size = kMiB, .written_days_ago = 8, .created_days_ago = 1})
      .file(SimFile{.path = local("Temp\\setup"), .folder = true, .written_days_ago = 10})
      .file(file("Temp\\setup\\a.log", kMiB, 10))
      .file(SimFile{.path = local("Temp\\Low"), .folder = true, .written_days_ago = 30})
      .file(file("Temp\\Low\\x.tmp", kMiB, 30))
      .file(file("Temp\\desktop.ini", 100, 30))
      // Edge closed: its profile and shader caches go.
      .file(file("Microsoft\\Edge\\User Data\\Default\\Cache\\Cache_Data\\data_0", 3 * kMiB, 0))
      .file(file("Microsoft\\Edge\\User Data\\Profile 1\\Code Cache\\js\\index", kMiB, 0))
      .file(file("Microsoft\\Edge\\User Data\\ShaderCache\\data", kMiB, 0))
      // Chrome running and holding its cache: left, counted as skipped.
      .file(file("Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\data_0", 4 * kMiB, 0))
      // Brave's only profile is a junction to Edge's: nothing through it.
      .file(SimFile{.path = local("BraveSoftware\\Brave-Browser\\User Data\\Default"),
                    .link = local("Microsoft\\Edge\\User Data\\Default")})
      .file(file("Mozilla\\Firefox\\Profiles\\abcd.default-release\\cache2\\entries\\E1", kMiB, 0))
      .file(file("D3DSCache\\desktop.ini", 100, 0))
      .file(file("D3DSCache\\shader.bin", kMiB, 0))
      .file(file("CrashDumps\\app.exe.1234.dmp", 2 * kMiB, 0))
      .file(file("CrashDumps\\deep\\" + long_name, kMiB, 0))
      // A report with a read-only file stays; the other goes.
      .file(file("Microsoft\\Windows\\WER\\ReportArchive\\AppCrash_1\\Report.wer", kMiB, 0))
      .file(SimFile{.path = local("Microsoft\\Windows\\WER\\ReportArchive\\AppCrash_2\\Report.wer"),
                    .size = kMiB,
                    .attributes = platform::file_attribute::read_only})
      .file(file("Microsoft\\Windows\\WER\\ReportQueue\\Kernel_1\\memory.hdmp", kMiB, 0));
  return b;
}

// Holds one simulated PC for a test. The functions under test work through windows_, while the
// checks look at the real files below the PC's root, so a result is confirmed on disk and not just
// by what the function reports.
class CleanupTest : public core::testing::SimPcTest {
 protected:
  // Must run before anything else in a test, since real() and both ports depend on it. A second
  // call replaces the PC and its ports together, which one test uses to go on with a different
  // machine.
  void open(const SimPcBuilder& builder) {
    pc_ = open_sim(builder);
    ASSERT_NE(pc_, nullptr);
    windows_ = pc_->ports();
    files_ = windows_.file_system;
  }
  // Turns a path below the simulated local app data into the real path on the test machine.
  // Backslashes become slashes, so either form can be passed.
  fs::path real(std::string_view below) const {
    fs::path out = pc_->root() / "C/Users/ana/AppData/Local";
    std::string rest(below);
    for (char& ch : rest) {
      if (ch == '\\') ch = '/';
    }
    return out / rest;
  }

  std::shared_ptr<platform::sim::SimPc> pc_;
  platform::Platform windows_;
  std::shared_ptr<platform::FileSystem> files_;
};

TEST_F(CleanupTest, ScanCleanAndRestoreFollowEveryRule) {
  open(cleanup_pc());
  // One moment serves the whole test. The holding id is made from it, so reading the clock again
  // could give another second and with it another folder name.
  const FileTime now = now_time();

  // The scan only counts, so Chrome's cache is in its 14 MB although the clean leaves it.
  // AppCrash_2, the file with the overlong name, Low and the desktop.ini files are not in the
  // counts at all.
  auto scan = scan_cleanup_categories(windows_, now);
  ASSERT_TRUE(scan.has_value()) << scan.error().message;
  // caches: old.tmp 2, setup 1, Edge 3 + 1 + 1, Chrome 4 (still listed: the scan opens nothing),
  // Firefox 1, D3DSCache 1 = 14; logs: the dump 2, AppCrash_1 1, Kernel_1 1 = 4; trash 3.
  EXPECT_EQ(*scan, json::parse(R"({"categories":[
      {"category":"caches","items":8,"note":"Temporary files nothing changed for a week, and the browsers' caches; apps make them again as needed. A browser's cache is cleaned only while that browser is closed.","size_mb":14},
      {"category":"logs","items":3,"note":"Crash dumps and Windows' error reports; nothing an app needs.","size_mb":4},
      {"category":"trash","items":4,"note":"Emptying the Recycle Bin cannot be undone.","size_mb":3}],
      "held_mb":0,"total_mb":21})"));

  // logs is asked for twice and out of order. The result below counts its three items once.
  const std::vector<std::string> asked = {"logs", "caches", "logs", "trash"};
  auto clean = clean_categories(windows_, asked, now);
  ASSERT_TRUE(clean.has_value()) << clean.error().message;
  const std::string id = new_holding_id(now);
  // Held are 7 caches (8 less Chrome's) and 3 logs, so 10 items, and 10 + 4 = 14 MB. The one
  // skipped is Chrome's cache. The Recycle Bin's 4 items and 3 MB are in neither figure, because
  // they are emptied and not held.
  EXPECT_EQ(*clean, json::parse(fmt::format(R"({{"held_mb":14,"holding_id":"{}","items":10,"skipped":1}})", id)));
  const fs::path held = real("app.mendly/holding") / id;
  // A held file keeps its path below local app data, under the id and the category. That path is
  // what tells the restore where the file belongs.
  EXPECT_TRUE(fs::exists(held / "caches/Temp/old.tmp"));
  EXPECT_TRUE(fs::exists(held / "caches/Microsoft/Edge/User Data/Default/Cache/Cache_Data/data_0"));
  EXPECT_TRUE(fs::exists(held / "logs/Microsoft/Windows/WER/ReportArchive/AppCrash_1/Report.wer"));
  EXPECT_FALSE(fs::exists(held / "caches/Google")) << "the emptied folders of a skipped item are cleared";
  // These were left for different reasons: too young, holding something new, a name Windows keeps,
  // in use, or read-only.
  for (const char* stays : {"Temp/recent.tmp", "Temp/mixed/new.txt", "Temp/Low/x.tmp", "Temp/desktop.ini",
                            "D3DSCache/desktop.ini", "Google/Chrome/User Data/Default/Cache/Cache_Data/data_0",
                            "Microsoft/Windows/WER/ReportArchive/AppCrash_2/Report.wer"}) {
    EXPECT_TRUE(fs::exists(real(stays))) << stays;
  }
  EXPECT_TRUE(fs::exists(real("CrashDumps/deep"))) << "too long to hold";
  // The link itself is still there, so neither it nor Edge's profile behind it was handled as
  // Brave's cache.
  EXPECT_TRUE(fs::is_symlink(real("BraveSoftware/Brave-Browser/User Data/Default")));

  auto rescan = scan_cleanup_categories(windows_, now);
  ASSERT_TRUE(rescan.has_value());
  // The 14 MB now lie in the holding folder and are reported apart from the categories, so held
  // files are not offered for cleaning again.
  EXPECT_EQ((*rescan)["held_mb"], 14);
  EXPECT_EQ((*rescan)["categories"][0]["items"], 1) << "only Chrome's cache is left of the caches";

  // Edge made a new cache meanwhile: that item stays held.
  fs::create_directories(real("Microsoft/Edge/User Data/Default/Cache"));
  // Of the 10 held items 9 go back. Edge's Cache folder exists again, and the restore does not
  // overwrite or merge it, so that item is counted as skipped and stays held.
  auto restored = restore_holding(windows_, id);
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  EXPECT_EQ(*restored, json::parse(R"({"restored":9,"skipped":1})"));
  EXPECT_TRUE(fs::exists(real("Temp/old.tmp")));
  EXPECT_TRUE(fs::exists(real("Microsoft/Windows/WER/ReportArchive/AppCrash_1/Report.wer")));
  EXPECT_TRUE(fs::exists(held / "caches/Microsoft/Edge/User Data/Default/Cache/Cache_Data/data_0"));
  // Everything under logs went back, so its folder is removed. The caches folder has to stay, as
  // it still holds Edge's item.
  EXPECT_FALSE(fs::exists(held / "logs")) << "an emptied category folder goes";

  // After the sweep the id folder is gone, and so is the way back.
  EXPECT_EQ(sweep_holding(*files_, kHoldingFolder, now + kSevenDays * 2), 1u);
  auto gone = restore_holding(windows_, id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "holding_gone");
  EXPECT_EQ(gone.error().message, "The holding folder is gone: it was emptied, or its seven days are over.");
}

// An unknown name is not an error: the clean succeeds and holds nothing. Emptying the Recycle Bin
// also gives 0 items, as the count covers held items only.
TEST_F(CleanupTest, CategoriesAreTakenByTheirExactNamesInTheFixedOrder) {
  open(cleanup_pc());
  const FileTime now = now_time();
  struct Case {
    const char* note;
    std::vector<std::string> asked;
    int items;
  } const cases[] = {
      {"the Recycle Bin alone holds nothing", {"trash"}, 0},
      {"a capital letter names no category", {"Caches"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto clean = clean_categories(windows_, c.asked, now);
    ASSERT_TRUE(clean.has_value());
    EXPECT_EQ((*clean)["items"], c.items);
    // Both cases use the same moment, so they give the same id. A caller therefore can't tell from
    // the id alone whether there is something to restore.
    EXPECT_EQ((*clean)["holding_id"], new_holding_id(now)) << "the id comes back even when nothing was held";
  }
  // Two cleans in one second share the id folder.
  auto logs = clean_categories(windows_, std::vector<std::string>{"logs"}, now);
  // The second clean finds the id folder already there with logs in it and adds caches beside it,
  // so an existing folder must not count as a failure.
  auto caches = clean_categories(windows_, std::vector<std::string>{"caches"}, now);
  ASSERT_TRUE(logs.has_value() && caches.has_value());
  EXPECT_EQ((*logs)["holding_id"], (*caches)["holding_id"]);
  const fs::path held = real("app.mendly/holding") / new_holding_id(now);
  EXPECT_TRUE(fs::exists(held / "logs") && fs::exists(held / "caches"));
}

TEST_F(CleanupTest, RestoreChecksTheIdBeforeAnyPath) {
  open(cleanup_pc());
  // The dash in the wrong place, steps upwards, one digit too few, and nothing at all. The id
  // becomes part of a path, so its shape is checked first and text such as ..\..\..\Temp gets no
  // further.
  for (const char* id : {"2025031-40930150", "..\\..\\..\\Temp", "20250314-09301", ""}) {
    SCOPED_TRACE(id);
    auto restored = restore_holding(windows_, id);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().code, "bad_undo_data");
    EXPECT_EQ(restored.error().message, "No holding folder id.");
  }
  // This id has the right shape but no folder, and so gives a different code from the malformed
  // ones above.
  auto missing = restore_holding(windows_, "20250314-093015");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "holding_gone");
}

// Links in a cleaned Temp: to the machine's root, up out of the sim root, and a Temp entry that
// is an old folder holding one of them. None is followed, moved or counted.
TEST_F(CleanupTest, LinksInTempAreNeverTaken) {
  open(cleanup_pc());
  // This is a real link on the test machine to its own root. Following it would take the walk out
  // of the simulated PC.
  fs::create_directory_symlink("/", real("Temp/to_root"));
  // The seven steps up lead from Temp through Local, AppData, ana, Users and C to the PC's root,
  // and then to the folder that contains it. The link thus ends at the outside folder made on the
  // next line.
  fs::create_directory_symlink("../../../../../../../outside", real("Temp/up"));
  fs::create_directories(pc_->root().parent_path() / "outside");
  std::ofstream(pc_->root().parent_path() / "outside/precious.txt") << "keep";
  // Without this link Temp\setup is old throughout and is moved whole, as the first test shows.
  // With it the entire folder is expected to stay.
  fs::create_directory_symlink("/", real("Temp/setup/to_root"));
  const FileTime now = now_time();
  // The chosen items are checked before anything is moved, so a link that was picked but then
  // failed to move would still be noticed.
  auto items = collect_cleanup_items(*files_, kLocal, kHoldingFolder, "caches", now);
  for (const CleanupItem& item : items) {
    EXPECT_FALSE(item.path.ends_with("to_root") || item.path.ends_with("up") || item.path.ends_with("setup"))
        << item.path;
  }
  auto clean = clean_categories(windows_, std::vector<std::string>{"caches"}, now);
  ASSERT_TRUE(clean.has_value());
  EXPECT_TRUE(fs::is_symlink(real("Temp/to_root")));
  EXPECT_TRUE(fs::is_symlink(real("Temp/up")));
  // The log is old enough to go by itself. It stays because a top-level entry of Temp is taken
  // whole or not at all.
  EXPECT_TRUE(fs::exists(real("Temp/setup/a.log")));
  EXPECT_TRUE(fs::exists(pc_->root().parent_path() / "outside/precious.txt"));
}

// Here the link sits above the profiles, at the Edge folder itself, and not at a profile as in the
// larger PC. The cache behind it is real and has a size, so a walk that followed the junction
// would report one item.
TEST_F(CleanupTest, AJunctionOnTheWayToABaseFolderYieldsNothing) {
  SimPcBuilder b;
  b.user("ana", "C:\\Users\\ana")
      .file(SimFile{.path = "C:\\Elsewhere\\Edge\\User Data\\Default\\Cache\\data", .size = kMiB})
      .file(SimFile{.path = local("Microsoft\\Edge"), .link = "C:\\Elsewhere\\Edge"});
  open(b);
  EXPECT_TRUE(cleanup_locations(*files_, kLocal, "caches").empty());
  auto scan = scan_cleanup_categories(windows_, now_time());
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ((*scan)["categories"][0]["items"], 0);
}

TEST_F(CleanupTest, WithoutARecycleBinOrLocalAppDataTheScanSaysSo) {
  SimPcBuilder b;
  // The Recycle Bin answers with an error, which drops the trash category from the scan instead of
  // showing it as empty. The 2 MB total is the one dump.
  b.user("ana", "C:\\Users\\ana").recycle_bin({.error = 5u}).file(file("CrashDumps\\a.dmp", 2 * kMiB, 0));
  open(b);
  auto scan = scan_cleanup_categories(windows_, now_time());
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ((*scan)["categories"].size(), 2u);
  EXPECT_EQ((*scan)["total_mb"], 2);

  SimPcBuilder none;
  // The user exists, but the known folder has no path. Cleanup builds its places and its holding
  // folder from that path, so none of the three calls can start.
  none.user("ana", "C:\\Users\\ana").known_folder(platform::KnownFolder::local_app_data, std::nullopt);
  open(none);
  // The three calls share one result type, which lets them stand in one list. The id given to
  // restore has a valid shape, so the missing folder is the reason for its error and not the id.
  for (auto result : {scan_cleanup_categories(windows_, 0), clean_categories(windows_, {}, 0),
                      restore_holding(windows_, "20250314-093015")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "no_local_app_data");
    EXPECT_EQ(result.error().message, "Windows did not say where this user's app data is.");
  }
}

// ----- the space report

SimPcBuilder space_pc() {
  const std::uint64_t gib = 1ULL << 30;
  SimPcBuilder b;
  // The user folders lie inside OneDrive, as they do when OneDrive backs them up, and two accounts
  // name that folder in different cases. A third account points to a network share. EstimatedSize
  // is in KiB, so 2 * 1024 * 1024 stands for 2 GB.
  b.user("ana", "C:\\Users\\ana")
      .known_folder(platform::KnownFolder::documents, "C:\\Users\\ana\\OneDrive\\Documents")
      .known_folder(platform::KnownFolder::pictures, "C:\\Users\\ana\\OneDrive\\Pictures")
      .known_folder(platform::KnownFolder::desktop, "C:\\Users\\ana\\OneDrive\\Desktop")
      .known_folder(platform::KnownFolder::videos, std::nullopt)
      .recycle_bin({.bytes = 53'687'091, .items = 2})
      .string(Hive::current_user, "Software\\Microsoft\\OneDrive\\Accounts\\Personal", "UserFolder",
              "C:\\Users\\ana\\OneDrive")
      .string(Hive::current_user, "Software\\Microsoft\\OneDrive\\Accounts\\Business1", "UserFolder",
              "c:\\users\\ana\\onedrive")
      .string(Hive::current_user, "Software\\Microsoft\\OneDrive\\Accounts\\Remote", "UserFolder",
              "\\\\server\\share\\OneDrive")
      .string(Hive::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Office",
              "DisplayName", "Office")
      .dword(Hive::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Office",
             "EstimatedSize", 2 * 1024 * 1024)
      .file(SimFile{.path = "C:\\Users\\ana\\OneDrive\\Documents\\cv.docx", .size = 3 * gib / 2})
      .file(SimFile{.path = "C:\\Users\\ana\\OneDrive\\Pictures\\holiday.jpg", .size = gib})
      .file(SimFile{.path = "C:\\Users\\ana\\OneDrive\\Pictures\\in cloud.jpg",
                    .size = 5 * gib,
                    .attributes = platform::file_attribute::recall_on_data_access,
                    .placeholder = true})
      .file(SimFile{.path = "C:\\Users\\ana\\OneDrive\\Desktop\\linked", .link = "C:\\Users\\ana\\Downloads"})
      .file(SimFile{.path = "C:\\Users\\ana\\OneDrive\\notes.txt", .size = 53'687'092})
      .file(SimFile{.path = "C:\\Users\\ana\\Downloads\\setup.exe", .size = 4 * gib})
      .file(SimFile{.path = "C:\\Users\\ana\\Music\\song.mp3", .size = 53'687'091})
      .file(SimFile{.path = "C:\\Users\\ana\\AppData\\Local\\Temp\\t.tmp", .size = gib / 5});
  return b;
}

TEST_F(CleanupTest, TheSpaceReportMeasuresEachPlaceOnce) {
  open(space_pc());
  // The 5 GB picture is a placeholder whose data is in the cloud, so pictures come to 1.0 GB. The
  // desktop's junction leads to the 4 GB in Downloads, which are counted there alone. Videos have
  // no folder and do not appear.
  const json report = build_space_report(windows_, StandardSystemView(windows_));
  // The OneDrive folder, named twice in two cases, is measured once and without the user folders
  // inside it; the junction on the desktop and the cloud file add nothing; music (0.0 GB) and
  // the Recycle Bin (0.0 GB) are left out, OneDrive's own 53,687,092 bytes are 0.1 GB.
  EXPECT_EQ(report, json::parse(R"({"free_gb":64.0,"total_gb":128.0,"places":[
      {"place":"downloads","gb":4.0},{"place":"apps","gb":2.0},{"place":"documents","gb":1.5},
      {"place":"pictures","gb":1.0},{"place":"temp","gb":0.2},{"place":"onedrive","gb":0.1}]})"));
}

TEST_F(CleanupTest, PlacesPastTheBudgetAreListedWithoutASize) {
  open(space_pc());
  // With no time to spend, the places that need a folder walk get null. Apps keep their 2.0 GB
  // because that figure comes from the registry. Music is listed here although its measured size
  // would drop it: an unknown size is not treated as a small one.
  const json report = build_space_report(windows_, StandardSystemView(windows_), SpaceReportLimits{std::chrono::milliseconds(0)});
  EXPECT_EQ(report, json::parse(R"({"free_gb":64.0,"total_gb":128.0,"places":[
      {"place":"apps","gb":2.0},{"place":"holding","gb":null},{"place":"temp","gb":null},
      {"place":"documents","gb":null},{"place":"pictures","gb":null},{"place":"music","gb":null},
      {"place":"downloads","gb":null},{"place":"desktop","gb":null},{"place":"onedrive","gb":null}]})"));
}

}  // namespace
}  // namespace mendly::app::functions
