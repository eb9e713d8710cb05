// Symbolic links never take the simulated PC out of its sim root: setting the PC up, reading,
// starting and finding the final path all refuse a path whose links lead outside, with 448 where
// a port gives a Windows error; links that stay inside are followed. The real form of this on
// Windows is a junction any user can make under a folder that a tool cleans or reads.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mendly/platform/file_system.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/platform/win_errors.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;

// Masks off the file type and keeps the twelve permission bits, so a result compares directly with
// an octal such as 0700. stat follows links, so a link reports the mode of its target. If stat
// fails, the zeroed struct gives 0 and the test is marked failed but goes on.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SimLinksTest : public ::testing::Test {
 protected:
  fs::path root() const { return temp_.path() / "root"; }
  // A folder beside the root, which nothing of the PC may touch.
  fs::path outside() const { return temp_.path() / "outside"; }

  void SetUp() override {
    fs::create_directories(root());
    // The chmod after this fixes the mode whatever the umask is, since a test compares it with
    // exactly 0755.
    fs::create_directories(outside());
    ::chmod(outside().c_str(), 0755);
  }

  TempFolder temp_;
};

TEST_F(SimLinksTest, AWindowsFolderLinkedOutsideStopsTheSetUp) {
  fs::create_directories(root() / "C");
  fs::create_directory_symlink(outside(), root() / "C/Windows");
  auto pc = SimPcBuilder().user("ana").open(root());
  ASSERT_FALSE(pc.has_value());
  EXPECT_EQ(pc.error().code, kSimPathOutside);
  // The error alone would not show that nothing was written before the refusal, hence the look
  // into the link's target.
  EXPECT_FALSE(fs::exists(outside() / "System32")) << "powershell.exe was installed outside";
}

TEST_F(SimLinksTest, AStateFolderLinkedOutsideStopsTheSetUp) {
  fs::create_directory_symlink(outside(), root() / "state");
  auto pc = SimPcBuilder().credential("seed", "ana", "secret").open(root());
  ASSERT_FALSE(pc.has_value());
  EXPECT_EQ(pc.error().code, kSimPathOutside);
  EXPECT_TRUE(fs::is_empty(outside()));
  // An opened PC has its state folder at 0700, so a chmod that followed the link would leave 0700
  // here instead of the 0755 from SetUp.
  EXPECT_EQ(mode_of(outside()), 0755u) << "the link's target was chmod'ed";
}

TEST_F(SimLinksTest, AStateFileLinkedOutsideIsNotRead) {
  {
    // This first open is only there to leave a real state/credentials.json on disk, which is then
    // swapped for a link.
    auto pc = SimPcBuilder().credential("seed", "ana", "secret").open(root());
    ASSERT_TRUE(pc.has_value()) << pc.error().message;
  }
  std::ofstream(outside() / "credentials.json") << R"({"credentials": [], "format": 1})";
  // create_symlink fails when the name exists, so the real file has to go first.
  fs::remove(root() / "state/credentials.json");
  fs::create_symlink(outside() / "credentials.json", root() / "state/credentials.json");
  auto pc = SimPcBuilder().open(root());
  ASSERT_FALSE(pc.has_value());
  EXPECT_EQ(pc.error().code, "sim_state_unreadable");
}

// Opens a PC free of links and lets each test plant its own afterwards, so what is tested is the
// check made at use, not the one made by the set-up.
class SimLinksOpenTest : public SimLinksTest {
 protected:
  void SetUp() override {
    // The base makes root() and outside() first. A fatal failure in SetUp keeps the test body from
    // running, so the tests use pc_ without checking it.
    SimLinksTest::SetUp();
    auto opened = SimPcBuilder().user("ana").open(root());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    pc_ = *opened;
    platform_ = make_sim_platform(*pc_);
  }

  // Declared before platform_ and so destroyed after it, since the platform is built from *pc_.
  std::shared_ptr<SimPc> pc_;
  Platform platform_;
};

TEST_F(SimLinksOpenTest, ALinkUnderTheLocalFolderDoesNotReachOutside) {
  std::ofstream(outside() / "secret.txt") << "not the PC's";
  const fs::path local = root() / "C/Users/ana/AppData/Local";
  fs::create_directory_symlink(outside(), local / "leak");
  fs::create_symlink(outside() / "secret.txt", local / "leaked.txt");
  // A relative target starts at the folder that holds the link. From Local the six steps up lead
  // to AppData, ana, Users, C, the root and then the temporary folder, where outside lies.
  fs::create_symlink("../../../../../../outside/secret.txt", local / "relative.txt");
  fs::create_symlink(outside() / "missing.txt", local / "dangling.txt");
  // Inside is fine, through a link too, as Windows follows a junction within the volume.
  fs::create_directories(local / "Cache");
  std::ofstream(local / "Cache/kept.txt") << "the PC's";
  fs::create_directory_symlink("Cache", local / "CacheLink");

  for (const BeneathCheck check : {BeneathCheck::kernel, BeneathCheck::realpath}) {
    SCOPED_TRACE(check == BeneathCheck::kernel ? "openat2" : "realpath");
    // Built directly on the root, not taken from the PC, so that the way of checking can be
    // chosen. Both ways have to give the same answers.
    const SimPaths paths(root(), check);
    struct Case {
      const char* path;
      bool refused;
    } const kCases[] = {
        {"C:\\Users\\ana\\AppData\\Local\\leak\\secret.txt", true},
        {"C:\\Users\\ana\\AppData\\Local\\LEAK\\new.txt", true},  // found without letter case, then refused
        {"C:\\Users\\ana\\AppData\\Local\\leaked.txt", true},
        {"C:\\Users\\ana\\AppData\\Local\\relative.txt", true},
        {"C:\\Users\\ana\\AppData\\Local\\dangling.txt", true},  // creating it would write outside
        {"C:\\Users\\ana\\AppData\\Local\\CacheLink\\kept.txt", false},
        {"C:\\Users\\ana\\AppData\\Local\\Cache\\not-yet.txt", false},
    };
    // Both dangling.txt and Cache\not-yet.txt lead to a file that does not exist, yet only the
    // first is refused: a missing name is fine as long as no link leads out.
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.path);
      auto real = paths.to_real(c.path);
      if (c.refused) {
        ASSERT_FALSE(real.has_value()) << *real;
        EXPECT_EQ(real.error().code, kSimPathOutside);
      } else {
        EXPECT_TRUE(real.has_value()) << real.error().message;
      }
    }
  }
  // Through the port the same refusal arrives as a Windows error number instead of
  // kSimPathOutside.
  auto final_path = platform_.file_paths->canonical_path("C:\\Users\\ana\\AppData\\Local\\leak\\secret.txt");
  ASSERT_FALSE(final_path.has_value());
  EXPECT_EQ(final_path.error().code, win_error::untrusted_mount_point);
  EXPECT_EQ(final_path.error().rendered(),
            "The path cannot be traversed because it contains an untrusted mount point. (os error 448)");
}

TEST_F(SimLinksOpenTest, TheFileSystemRemovesATreeWithoutFollowingItsLinks) {
  FileSystem& files = *platform_.file_system;
  std::ofstream(outside() / "secret.txt") << "not the PC's";
  const std::string folder = "C:\\Users\\ana\\AppData\\Local\\Temp\\mendly-test";
  // Only the parent has to exist, and Temp does since the set-up. The second call then meets the
  // folder itself, and the third lacks its parent, which gives a different error from a missing
  // last name.
  ASSERT_TRUE(files.create_folder(folder, Parents::must_exist).has_value());
  EXPECT_EQ(files.create_folder(folder, Parents::must_exist).error().code, win_error::already_exists);
  EXPECT_EQ(files.create_folder(folder + "\\missing\\child", Parents::must_exist).error().code,
            win_error::path_not_found);
  const fs::path real = root() / "C/Users/ana/AppData/Local/Temp/mendly-test";
  fs::create_directories(real / "deep");
  std::ofstream(real / "deep/report.xml") << "<RecentUsage>";
  // One folder link deep in the tree and one file link at its top: remove_tree has to delete the
  // links themselves and leave their targets.
  fs::create_directory_symlink(outside(), real / "deep/out");
  fs::create_symlink(outside() / "secret.txt", real / "secret.txt");

  auto read = files.read_file(folder + "\\deep\\report.xml", 1024);
  ASSERT_TRUE(read.has_value()) << read.error().rendered();
  EXPECT_EQ(*read, "<RecentUsage>");
  EXPECT_EQ(files.read_file(folder + "\\none.xml", 1024).error().code, win_error::file_not_found);
  // A link out of the PC is not read through.
  EXPECT_EQ(files.read_file(folder + "\\secret.txt", 1024).error().code, win_error::untrusted_mount_point);

  ASSERT_TRUE(files.remove_tree(folder).has_value());
  EXPECT_FALSE(fs::exists(real));
  EXPECT_TRUE(fs::exists(outside() / "secret.txt"));
  // Gone already: what DeleteFileW says of a missing path.
  EXPECT_EQ(files.remove_tree(folder).error().code, win_error::file_not_found);
}

TEST_F(SimLinksOpenTest, AProgramFolderLinkedOutsideStartsNothing) {
  fs::create_directory_symlink("/usr/bin", root() / "C/Program Files/Tools");
  auto job = platform_.processes->create_job();
  ASSERT_TRUE(job.has_value());
  const std::string powershell = pc_->powershell_path();
  // The first pair goes through the link for the program, the second only for the working folder,
  // with a program that is on the PC. Either one alone has to stop the start.
  for (const auto& [program, folder] :
       {std::pair<std::string, std::string>{"C:\\Program Files\\Tools\\sleep", "C:\\Users\\ana"},
        {powershell, "C:\\Program Files\\Tools"}}) {
    SCOPED_TRACE(program);
    auto child = (*job)->spawn(ProcessStart{program, {"5"}, {}, folder});
    ASSERT_FALSE(child.has_value()) << "a program outside the PC started";
    EXPECT_EQ(child.error().code, win_error::untrusted_mount_point);
  }
  (void)(*job)->end(1);
}

TEST_F(SimLinksOpenTest, TheRootAndItsOwnFoldersAreTheUsersAlone) {
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(root() / "state"), 0700u);
  EXPECT_EQ(mode_of(root() / "pipe"), 0700u);
  // An existing root that others could read is closed when the PC opens it again.
  ::chmod(root().c_str(), 0755);
  auto again = SimPcBuilder().user("ana").open(root());
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(mode_of(root()), 0700u);
}

}  // namespace
}  // namespace mendly::platform::sim
