// The holding folder's primitives on a simulated PC's real files: moves that refuse links, files
// other programs hold open and existing targets; the sweep's name and age rules; and links a
// program plants in the holding folder, which the sweep removes without ever following.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/base/log.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

namespace fs = std::filesystem;
using platform::Follow;
using platform::sim::SimFile;
using platform::sim::SimPcBuilder;
using platform::sim::SimProcess;

// The same folder as holding() below, in the form the tested functions take. The two must be
// changed together, or the tests would arrange one folder and sweep another.
constexpr std::string_view kHolding = "C:\\Users\\ana\\AppData\\Local\\app.mendly\\holding";

// Makes the missing parents first, so a test can name a deep file and get the whole chain of
// folders.
void write(const fs::path& file, std::string_view text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Tests work on two views of one disk: the tested functions go through files_ with Windows paths,
// while the tests arrange and inspect the real files below the PC's root, where drive C: is the
// folder C. That lets them plant links as another program would.
class HoldingFolderTest : public core::testing::SimPcTest {
 protected:
  // Must run first in each test, since files_ is null before it. A builder passed in replaces the
  // default one whole, so it has to add the user ana itself.
  void open(SimPcBuilder builder = SimPcBuilder().user("ana", "C:\\Users\\ana")) {
    pc_ = open_sim(builder);
    ASSERT_NE(pc_, nullptr);
    files_ = pc_->ports().file_system;
    fs::create_directories(outside());
    write(outside() / "precious.txt", "keep me");
  }
  fs::path c() const { return pc_->root() / "C"; }
  fs::path holding() const { return c() / "Users/ana/AppData/Local/app.mendly/holding"; }
  // A sibling of the simulated PC's root, so no drive contains it: a sweep could touch
  // precious.txt only by following a link.
  fs::path outside() const { return pc_->root().parent_path() / "outside"; }
  // Reads the time through the same port the sweep is given, without following a link, so ages are
  // reckoned from the folder's or link's own value. A missing path records a failure and gives 0.
  FileTime written(std::string_view path) const {
    auto facts = files_->facts(path, Follow::no);
    EXPECT_TRUE(facts.has_value()) << path;
    return facts ? facts->last_write_time : 0;
  }

  std::shared_ptr<platform::sim::SimPc> pc_;
  std::shared_ptr<platform::FileSystem> files_;
};

TEST_F(HoldingFolderTest, TheSweepTakesOnlyIdFoldersSevenDaysOld) {
  open();
  struct Case {
    const char* note;
    const char* name;
    std::int64_t age;  // now minus the folder's last write, in 100-ns units
    bool swept;
  } const cases[] = {
      {"exactly seven days", "20250314-093015", static_cast<std::int64_t>(kSevenDays), true},
      {"a moment younger", "20250314-093016", static_cast<std::int64_t>(kSevenDays) - 1, false},
      {"a year old", "20240101-000000", static_cast<std::int64_t>(kSevenDays) * 52, true},
      {"written in the future", "20250314-093017", -1, false},
      {"not an id: readme", "readme", static_cast<std::int64_t>(kSevenDays) * 52, false},
      {"not an id: hyphen misplaced", "2025031-0930150", static_cast<std::int64_t>(kSevenDays) * 52, false},
      {"not an id: underscore", "20250314_093015", static_cast<std::int64_t>(kSevenDays) * 52, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    write(holding() / c.name / "caches/Temp/old.tmp");
    const std::string path = std::string(kHolding) + "\\" + c.name;
    // The clock is set from the folder's real write time: at an age of exactly kSevenDays the
    // folder goes, at one unit less it stays. An age of -1 puts now before the write time, where
    // an unsigned difference would wrap round to a huge age.
    const FileTime now = static_cast<FileTime>(static_cast<std::int64_t>(written(path)) + c.age);
    EXPECT_EQ(sweep_holding(*files_, kHolding, now), c.swept ? 1u : 0u);
    EXPECT_EQ(fs::exists(holding() / c.name), !c.swept);
    // Clears what a case left behind, so the next count is its own. The folder kept as a moment
    // younger would otherwise be swept along with the year-old one, giving 2 instead of 1.
    fs::remove_all(holding() / c.name);
  }
  // A holding folder that does not exist counts as nothing to sweep, however late the clock.
  EXPECT_EQ(sweep_holding(*files_, "C:\\Users\\ana\\nowhere", 1ULL << 62), 0u);
}

// Programs of the user can write in the holding folder: a link to the root of the machine, one
// leading up out of the sim root, and an id-named link to a folder elsewhere.
TEST_F(HoldingFolderTest, TheSweepRemovesPlantedLinksWithoutFollowingThem) {
  open();
  const fs::path id = holding() / "20250314-093015";
  write(id / "caches/Temp/old.tmp");
  fs::create_directory_symlink("/", id / "caches/to_root");
  // The link is resolved from the id folder, eight levels below the root (C, Users, ana, AppData,
  // Local, app.mendly, holding, id). Eight steps up reach the root and the ninth its parent, where
  // outside lies.
  fs::create_directory_symlink("../../../../../../../../../outside", id / "up");
  fs::create_directory_symlink(outside(), id / "caches/Temp/outside");
  fs::create_symlink(outside() / "precious.txt", id / "file_link");
  fs::create_directory_symlink(outside(), holding() / "20240101-000000");

  // Read after the links are planted, because adding entries to a folder moves its write time.
  // Fourteen days on, both the id folder and the id-named link are old enough, hence the count of
  // 2.
  const FileTime now = written(std::string(kHolding) + "\\20250314-093015") + kSevenDays * 2;
  EXPECT_EQ(sweep_holding(*files_, kHolding, now), 2u);
  // symlink_status looks at the entry itself. A plain exists would follow a link, and report a
  // leftover one as gone if its target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(id)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(holding() / "20240101-000000"))) << "the link goes as the link";
  EXPECT_TRUE(fs::exists(outside() / "precious.txt"));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(HoldingFolderTest, TheSweepAtStartRunsOnTheCallingThreadAndLogsIt) {
  open();
  write(holding() / "20250314-093015/logs/CrashDumps/a.dmp");
  write(holding() / "20991231-235959/logs/CrashDumps/b.dmp");
  // Both folders are written at the real present, so a clock eight days ahead makes them older
  // than seven days without any waiting.
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(24 * 8);
  auto clock = std::make_shared<base::ManualClock>(later);
  // Written at the clock's now: young.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(later.time_since_epoch()).count();
  const struct timespec young[2] = {{seconds, 0}, {seconds, 0}};
  // Set only after the file is written, since creating entries would move the folder's time again.
  // Its age is then under a second, and the sweep goes by that, not by the date in the name.
  ASSERT_EQ(::utimensat(AT_FDCWD, (holding() / "20991231-235959").c_str(), young, 0), 0);
  base::log::CaptureSink logs;
  start_holding_sweep(files_, std::string(kHolding), clock, HoldingSweepLimits{std::chrono::hours(1)});
  EXPECT_FALSE(fs::exists(holding() / "20250314-093015")) << "swept before start_holding_sweep returned";
  EXPECT_TRUE(fs::exists(holding() / "20991231-235959"));
  EXPECT_TRUE(logs.contains(base::log::Level::info, "mendly_desktop_lib::functions::cleanup",
                            "removed 1 holding folder(s) older than seven days"));
}

TEST_F(HoldingFolderTest, MovePathRefusesLinksHeldFilesAndTakenTargets) {
  SimProcess browser{.pid = 900, .parent_pid = 4, .name = "chrome.exe"};
  // One held file lies inside a folder and one stands alone, so the table can try both moving an
  // open file and moving a folder around one.
  browser.open_files = {"C:\\t\\held\\in_use.bin", "C:\\t\\held_file.bin"};
  SimPcBuilder b;
  b.user("ana", "C:\\Users\\ana")
      .process(browser)
      .file(SimFile{.path = "C:\\t\\held\\in_use.bin"})
      .file(SimFile{.path = "C:\\t\\held\\other.bin"})
      .file(SimFile{.path = "C:\\t\\held_file.bin"})
      .file(SimFile{.path = "C:\\t\\linked\\data.bin"})
      .file(SimFile{.path = "C:\\t\\linked\\junction", .link = "C:\\t\\plain"})
      .file(SimFile{.path = "C:\\t\\plain\\a.bin"})
      .file(SimFile{.path = "C:\\t\\junction", .link = "C:\\t\\plain"})
      .file(SimFile{.path = "C:\\t\\symlink.bin", .link = "C:\\t\\plain\\a.bin"})
      .file(SimFile{.path = "C:\\t\\ro.bin", .attributes = platform::file_attribute::read_only})
      .file(SimFile{.path = "C:\\t\\file.bin"})
      .file(SimFile{.path = "C:\\t\\taken.bin"})
      .file(SimFile{.path = "C:\\dest", .folder = true});
  open(b);
  struct Case {
    const char* note;
    const char* from;
    const char* to;
    bool moved;
  } const cases[] = {
      {"a junction", "C:\\t\\junction", "C:\\dest\\junction", false},
      {"a symbolic link", "C:\\t\\symlink.bin", "C:\\dest\\symlink.bin", false},
      {"a file another program has open", "C:\\t\\held_file.bin", "C:\\dest\\held_file.bin", false},
      {"a folder holding such a file", "C:\\t\\held", "C:\\dest\\held", false},
      {"a folder holding a junction", "C:\\t\\linked", "C:\\dest\\linked", false},
      {"a read-only file", "C:\\t\\ro.bin", "C:\\dest\\ro.bin", false},
      {"onto an existing file", "C:\\t\\file.bin", "C:\\t\\taken.bin", false},
      {"into a missing folder", "C:\\t\\file.bin", "C:\\dest\\missing\\file.bin", false},
      {"to another drive", "C:\\t\\file.bin", "D:\\file.bin", false},
      {"something gone", "C:\\t\\gone.bin", "C:\\dest\\gone.bin", false},
      {"a plain file", "C:\\t\\file.bin", "C:\\dest\\file.bin", true},
      {"a plain folder", "C:\\t\\plain", "C:\\dest\\plain", true},
  };
  // Drive D: has to exist, so that the refusal is about crossing drives and not about a missing
  // target folder.
  fs::create_directories(pc_->root() / "D");
  // The cases share one disk and their order matters: file.bin must survive three refusals before
  // it moves, and plain, which the links point to, moves last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const bool source_was_there = files_->facts(c.from, Follow::no).has_value();
    const bool target_was_there = files_->facts(c.to, Follow::no).has_value();
    EXPECT_EQ(move_path(*files_, c.from, c.to), c.moved);
    // A source remains only if it was there and was not moved, which also covers gone.bin. A
    // target exists if it was there before or the move made it, so taken.bin counts as present
    // after its refusal.
    EXPECT_EQ(files_->facts(c.from, Follow::no).has_value(), source_was_there && !c.moved);
    EXPECT_EQ(files_->facts(c.to, Follow::no).has_value(), target_was_there || c.moved);
  }
  EXPECT_TRUE(fs::exists(c() / "t/taken.bin"));
}

TEST_F(HoldingFolderTest, EmptyParentsGoUpToTheRootWhichStays) {
  open();
  write(c() / "a/b/c/file");
  write(c() / "a/b/keep");
  fs::remove(c() / "a/b/c/file");
  // The file itself is already gone; the path only says where to start. The climb removes c, then
  // stops at b, which is not empty.
  remove_empty_parents(*files_, "C:\\a\\b\\c\\file", "C:\\a");
  EXPECT_FALSE(fs::exists(c() / "a/b/c"));
  EXPECT_TRUE(fs::exists(c() / "a/b")) << "it still holds keep";

  fs::remove(c() / "a/b/keep");
  fs::create_directories(c() / "a/b/c");
  // Now c and b are both empty and go in one climb. The folder a is empty as well, but as the
  // given root it ends the climb.
  remove_empty_parents(*files_, "C:\\a\\b\\c\\file", "C:\\a");
  EXPECT_FALSE(fs::exists(c() / "a/b"));
  EXPECT_TRUE(fs::exists(c() / "a")) << "the root is never removed";

  fs::create_directories(c() / "x/y");
  // The folder y is empty too, but C:\a is not above it, so nothing is removed.
  remove_empty_parents(*files_, "C:\\x\\y\\file", "C:\\a");
  EXPECT_TRUE(fs::exists(c() / "x/y")) << "a folder outside the root is left alone";
}

TEST_F(HoldingFolderTest, FolderSizeCountsFilesAndNeverEntersLinks) {
  SimPcBuilder b;
  b.user("ana", "C:\\Users\\ana")
      .file(SimFile{.path = "C:\\m\\a.bin", .size = 1000})
      .file(SimFile{.path = "C:\\m\\sub\\b.bin", .size = 24})
      .file(SimFile{.path = "C:\\m\\cloud.bin", .size = 4096, .placeholder = true})
      .file(SimFile{.path = "C:\\m\\junction", .link = "C:\\big"})
      .file(SimFile{.path = "C:\\big\\huge.bin", .size = 1 << 30});
  open(b);
  fs::create_directory_symlink("/", c() / "m/to_root");
  // The placeholder counts with its full 4096 bytes, for 5120 in all. Entering the junction would
  // add a gigabyte, and entering to_root would walk the real machine.
  EXPECT_EQ(folder_size(*files_, "C:\\m"), 1000u + 24u + 4096u);
  EXPECT_EQ(folder_size(*files_, "C:\\m\\a.bin"), 1000u);
  // A link given as the starting point is not entered either.
  EXPECT_EQ(folder_size(*files_, "C:\\m\\junction"), 0u);
  EXPECT_EQ(folder_size(*files_, "C:\\missing"), 0u);
  std::string deep = "C:\\deep";
  fs::path real = c() / "deep";
  // Each turn adds two characters, so the path grows from 7 to 807, well past the classic Windows
  // limit of 260, and the walk has to go 400 folders down to find the five bytes.
  for (int i = 0; i < 400; ++i) {
    deep += "\\d";
    real /= "d";
  }
  fs::create_directories(real);
  write(real / "leaf", "12345");
  EXPECT_EQ(folder_size(*files_, "C:\\deep"), 5u);
}

}  // namespace
}  // namespace mendly::app::functions
