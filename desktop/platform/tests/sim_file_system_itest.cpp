// The simulated PC's file system on real files: Windows' attributes and reparse points over
// Linux files and links, exclusive opens against the PC's running processes, moves that never
// replace or leave their drive, and removals that never follow a link, whether it points inside
// the PC or out of the sim root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mendly/platform/file_system.h"
#include "mendly/platform/recycle_bin.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/win_errors.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;

// Writes on the Linux side, past the simulated file system, so a test can prepare what no profile
// or Windows call made. An existing file is replaced, and the stream closes at the end of the
// statement, so the text is on disk when the function returns.
void write(const fs::path& file, std::string_view text = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Folds a result into one number so that refusals can be compared in a line. Success is 0, so a
// call that wrongly succeeds shows up as 0 against the expected code.
template <typename T>
std::uint32_t code_of(const OsResult<T>& r) {
  return r ? 0u : r.error().code;
}

// A day in file time ticks, used to turn differences between file times into days.
constexpr std::uint64_t kDay = 86'400ULL * kFileTimePerSecond;

class SimFileSystemTest : public ::testing::Test {
 protected:
  // The sim root is one level below the temporary folder, which leaves room beside it for
  // outside(): real files that no simulated path should reach. Drive C: is the folder "C" in the
  // root.
  fs::path root() const { return temp_.path() / "root"; }
  fs::path c() const { return root() / "C"; }
  fs::path outside() const { return temp_.path() / "outside"; }

  // Sets up the outside file first, then the PC. A failed ASSERT leaves only this function, not
  // the test that called it.
  void open(SimPcBuilder builder = SimPcBuilder().user("ana")) {
    fs::create_directories(outside());
    write(outside() / "keep.txt", "precious");
    auto opened = builder.open(root());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    pc_ = *opened;
    files_ = pc_->ports().file_system;
  }

  // Declared first and so destroyed last, after the PC and its file system have been let go. Tests
  // that open the same root again reset both pointers, since files_ holds a reference of its own.
  TempFolder temp_;
  std::shared_ptr<SimPc> pc_;
  std::shared_ptr<FileSystem> files_;
};

TEST_F(SimFileSystemTest, ProfileFilesCarryTheirWindowsFacts) {
  SimPcBuilder b;
  b.user("ana")
      .file({.path = "C:\\Data\\old.log", .size = 5000, .written_days_ago = 8, .created_days_ago = 9})
      .file({.path = "C:\\Data\\Report", .folder = true, .written_days_ago = 2})
      .file({.path = "C:\\Data\\Report\\ro.txt", .attributes = file_attribute::read_only | file_attribute::system})
      .file({.path = "C:\\Data\\cloud.docx", .size = 1 << 20,
             .attributes = file_attribute::recall_on_data_access | file_attribute::offline, .placeholder = true})
      .file({.path = "C:\\Data\\Profile", .link = "C:\\Data\\Report"});
  open(b);
  // The clock in Windows' terms: seconds since 1970 as ticks, plus the distance between the two
  // epochs.
  const std::uint64_t now = static_cast<std::uint64_t>(::time(nullptr)) * kFileTimePerSecond + kFileTimeUnixEpoch;

  // Asked for in other letter case than the profile uses, and still found.
  auto old = files_->facts("c:\\data\\OLD.LOG", Follow::no);
  ASSERT_TRUE(old.has_value()) << old.error().rendered();
  EXPECT_EQ(old->size, 5000u);
  EXPECT_FALSE(old->is_directory());
  // The tolerance of 0.01 day is 864 seconds, enough for the time the test itself takes.
  EXPECT_NEAR(static_cast<double>(now - old->last_write_time) / kDay, 8.0, 0.01);
  EXPECT_NEAR(static_cast<double>(now - old->creation_time) / kDay, 9.0, 0.01);

  auto report = files_->facts("C:\\Data\\Report", Follow::no);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->is_directory());
  EXPECT_NEAR(static_cast<double>(now - report->last_write_time) / kDay, 2.0, 0.01)
      << "making ro.txt inside must not have touched the folder's time";

  auto ro = files_->facts("C:\\Data\\Report\\ro.txt", Follow::no);
  ASSERT_TRUE(ro.has_value());
  // Only the two requested bits are compared, so further attributes on the file do not matter.
  EXPECT_EQ(ro->attributes & (file_attribute::read_only | file_attribute::system),
            file_attribute::read_only | file_attribute::system);

  auto cloud = files_->facts("C:\\Data\\cloud.docx", Follow::no);
  ASSERT_TRUE(cloud.has_value());
  EXPECT_TRUE(cloud->is_reparse_point());
  EXPECT_EQ(cloud->reparse_tag, reparse_tag::cloud);
  // A cloud placeholder is a reparse point but no name surrogate: it stands for itself and not for
  // another path. Code that skips links has to test this bit, not just is_reparse_point().
  EXPECT_EQ(cloud->reparse_tag & reparse_tag::name_surrogate_bit, 0u);
  EXPECT_NE(cloud->attributes & file_attribute::recall_on_data_access, 0u);

  auto junction = files_->facts("C:\\Data\\Profile", Follow::no);
  ASSERT_TRUE(junction.has_value());
  EXPECT_TRUE(junction->is_reparse_point());
  // The link is a Linux symlink underneath, but since its target is a folder it shows as a
  // directory too. Its tag has the surrogate bit that the cloud file lacks.
  EXPECT_TRUE(junction->is_directory());
  EXPECT_NE(junction->reparse_tag & reparse_tag::name_surrogate_bit, 0u);
  // Following gives the facts of the target, Report, which is an ordinary folder.
  auto followed = files_->facts("C:\\Data\\Profile", Follow::yes);
  ASSERT_TRUE(followed.has_value());
  EXPECT_FALSE(followed->is_reparse_point());

  auto listed = files_->list("C:\\Data");
  ASSERT_TRUE(listed.has_value());
  // old.log, Report, cloud.docx and Profile. ro.txt lies one level deeper, so it is not listed.
  ASSERT_EQ(listed->size(), 4u);
  for (const DirEntry& e : *listed) {
    ASSERT_TRUE(e.facts.has_value()) << e.name;
    auto single = files_->facts("C:\\Data\\" + e.name, Follow::no);
    EXPECT_EQ(*e.facts, *single) << "the listing and a single read must agree on " << e.name;
  }
  EXPECT_EQ(code_of(files_->facts("C:\\Data\\missing", Follow::no)), win_error::file_not_found);
  // Listing a file is a different failure from a missing path: the name exists but is no
  // directory.
  EXPECT_EQ(code_of(files_->list("C:\\Data\\old.log")), win_error::directory_name);
}

TEST_F(SimFileSystemTest, RecordsFollowTheFileAndOutliveTheProgram) {
  SimPcBuilder b;
  b.user("ana").file({.path = "C:\\a\\ro.txt", .attributes = file_attribute::read_only});
  open(b);
  // The move does not make its target folder, so it is created directly on disk.
  fs::create_directories(c() / "b");
  ASSERT_TRUE(files_->move("C:\\a\\ro.txt", "C:\\b\\moved.txt").has_value());
  // Both references are dropped to end this PC, so the one opened next can know only what was
  // stored under the root.
  pc_.reset();
  files_.reset();
  // The second profile names the file without the read-only attribute. If the attribute is still
  // there at the new path, it came from the stored record and not from the profile.
  auto reopened = SimPcBuilder().user("ana").file({.path = "C:\\a\\ro.txt"}).open(root());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
  EXPECT_FALSE(fs::exists(c() / "a/ro.txt")) << "a PC set up again must not make its files anew";
  auto moved = (*reopened)->ports().file_system->facts("C:\\b\\moved.txt", Follow::no);
  ASSERT_TRUE(moved.has_value());
  EXPECT_NE(moved->attributes & file_attribute::read_only, 0u);
}

TEST_F(SimFileSystemTest, ARootWithoutItsRecordsKeepsTheFilesItHas) {
  SimPcBuilder b;
  b.user("ana").file({.path = "C:\\notes.txt", .size = 10}).file({.path = "C:\\new.txt", .size = 3});
  open(b);
  // Replaces the profile's 10 bytes with 20, so the size alone tells later whether the file was
  // made again.
  write(c() / "notes.txt", "the user's own words");
  fs::remove(c() / "new.txt");
  pc_.reset();
  files_.reset();
  // Takes away the record that the files were already made. With it, as in the test above, a
  // missing file stays missing; without it, the profile is applied again but only where nothing
  // exists.
  fs::remove(root() / "state/files.json");
  ASSERT_TRUE(b.open(root()).has_value());
  EXPECT_EQ(fs::file_size(c() / "notes.txt"), std::string_view("the user's own words").size());
  EXPECT_EQ(fs::file_size(c() / "new.txt"), 3u) << "what is missing is made again";
}

TEST_F(SimFileSystemTest, ExclusiveOpensMeetEveryOtherHolder) {
  SimProcess chrome{.pid = 900, .parent_pid = 4, .name = "chrome.exe"};
  chrome.path = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
  // A process may hold a whole folder as well as a single file. The folder C:\\Cache stands for
  // everything below it, so data_0 is busy without being named.
  chrome.open_files = {"C:\\Cache", "C:\\single.bin"};
  SimPcBuilder b;
  b.user("ana")
      .process(chrome)
      .file({.path = "C:\\Cache\\Cache_Data\\data_0", .size = 10})
      .file({.path = "C:\\single.bin"})
      .file({.path = "C:\\free.bin"})
      .file({.path = "C:\\ro.bin", .attributes = file_attribute::read_only})
      .file({.path = "C:\\link.bin", .link = "C:\\free.bin"});
  open(b);

  EXPECT_EQ(code_of(files_->open_exclusive("C:\\Cache\\Cache_Data\\data_0")), win_error::sharing_violation)
      << "a file inside a folder the process holds";
  EXPECT_EQ(code_of(files_->open_exclusive("C:\\SINGLE.BIN")), win_error::sharing_violation);
  // An attribute refuses with access denied, a holder with a sharing violation. Callers can tell a
  // file that may come free from one that will not by waiting.
  EXPECT_EQ(code_of(files_->open_exclusive("C:\\ro.bin")), win_error::access_denied);
  // The target, free.bin, is free at this point, so the refusal comes from the link itself.
  EXPECT_EQ(code_of(files_->open_exclusive("C:\\link.bin")), win_error::access_denied) << "a link is never opened";
  EXPECT_EQ(code_of(files_->open_exclusive("C:\\Cache")), win_error::access_denied) << "a folder";
  EXPECT_EQ(code_of(files_->open_exclusive("C:\\gone.bin")), win_error::file_not_found);

  auto first = files_->open_exclusive("C:\\free.bin");
  ASSERT_TRUE(first.has_value()) << first.error().rendered();
  // A handle of the program's own counts as a holder just like another process, and it blocks a
  // move by path as well.
  EXPECT_EQ(code_of(files_->open_exclusive("C:\\free.bin")), win_error::sharing_violation);
  EXPECT_EQ(code_of(files_->move("C:\\free.bin", "C:\\other.bin")), win_error::sharing_violation);
  // Resets the handle inside the result, which closes the file.
  first->reset();
  EXPECT_TRUE(files_->open_exclusive("C:\\free.bin").has_value()) << "closing the handle frees the file";
}

TEST_F(SimFileSystemTest, RenamesAndMovesNeverReplaceNorLeaveTheirDrive) {
  SimPcBuilder b;
  b.user("ana").file({.path = "C:\\src.bin"}).file({.path = "C:\\taken.bin"}).file({.path = "C:\\Taken"});
  open(b);
  // The second drive is just another folder in the sim root, made after the PC was opened.
  fs::create_directories(root() / "D");
  fs::create_directories(c() / "to");
  {
    // The four refused renames leave the file and its handle as they were, so the fifth can still
    // use the same handle. The block closes it before the folder that now holds the file is moved.
    auto handle = files_->open_exclusive("C:\\src.bin");
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(code_of((*handle)->rename_no_replace("C:\\taken.bin")), win_error::already_exists);
    EXPECT_EQ(code_of((*handle)->rename_no_replace("C:\\TAKEN.BIN")), win_error::already_exists)
        << "names compare without letter case";
    EXPECT_EQ(code_of((*handle)->rename_no_replace("D:\\src.bin")), win_error::not_same_device);
    // The target's folder must exist; a rename does not create it.
    EXPECT_EQ(code_of((*handle)->rename_no_replace("C:\\missing\\src.bin")), win_error::path_not_found);
    ASSERT_TRUE((*handle)->rename_no_replace("C:\\to\\src.bin").has_value());
  }
  EXPECT_TRUE(fs::exists(c() / "to/src.bin"));
  EXPECT_FALSE(fs::exists(c() / "src.bin"));
  // A folder is not moved onto an existing file either, so the rule does not depend on the kinds
  // being equal.
  EXPECT_EQ(code_of(files_->move("C:\\to", "C:\\taken.bin")), win_error::already_exists);
  EXPECT_EQ(code_of(files_->move("C:\\to", "D:\\to")), win_error::not_same_device);
  ASSERT_TRUE(files_->move("C:\\to", "C:\\back").has_value());
  // The move takes the folder's contents along.
  EXPECT_TRUE(fs::exists(c() / "back/src.bin"));
}

TEST_F(SimFileSystemTest, NewFilesAreWrittenFlushedAndRenamedOverAnother) {
  SimProcess chrome{.pid = 900, .parent_pid = 4, .name = "chrome.exe"};
  chrome.path = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
  chrome.open_files = {"C:\\Data\\held.bin"};
  SimPcBuilder b;
  b.user("ana")
      .process(chrome)
      .file({.path = "C:\\Data\\old.txt", .text = "old bytes"})
      .file({.path = "C:\\Data\\held.bin", .text = "held"})
      .file({.path = "C:\\Data\\ro.txt", .attributes = file_attribute::read_only, .text = "ro"})
      .file({.path = "C:\\Data\\hidden.txt", .attributes = file_attribute::hidden, .text = "h"})
      .file({.path = "C:\\Data\\Sub", .folder = true})
      .file({.path = "C:\\Data\\link.txt", .link = "C:\\Data\\old.txt"});
  open(b);
  fs::create_directories(root() / "D");
  // Planted directly on disk after the open, because it leads out of the sim root to the real
  // keep.txt.
  fs::create_directory_symlink(outside(), c() / "Data/out");
  {
    auto made = files_->create_file("C:\\Data\\new.txt");
    ASSERT_TRUE(made.has_value()) << made.error().rendered();
    // Two writes on one handle follow each other, which the reading after the block confirms as
    // "one, two".
    ASSERT_TRUE((*made)->write("one, ").has_value());
    ASSERT_TRUE((*made)->write("two").has_value());
    ASSERT_TRUE((*made)->flush().has_value());
    // Opened without sharing: nothing else reaches it while the handle lives.
    EXPECT_EQ(code_of(files_->read_file("C:\\Data\\new.txt", 100)), win_error::sharing_violation);
    EXPECT_EQ(code_of(files_->create_file("C:\\Data\\NEW.TXT")), win_error::sharing_violation);
    // The source is still open here, so it cannot be renamed; the handle must be closed before a
    // finished file is put in place.
    EXPECT_EQ(code_of(files_->replace("C:\\Data\\new.txt", "C:\\Data\\old.txt")), win_error::sharing_violation);
  }
  EXPECT_EQ(files_->read_file("C:\\Data\\new.txt", 100), "one, two");
  {
    // Creating over an existing file empties it first. Were the old text kept, the single byte
    // would give "3ne, two".
    auto truncated = files_->create_file("C:\\Data\\new.txt");
    ASSERT_TRUE(truncated.has_value());
    ASSERT_TRUE((*truncated)->write("3").has_value());
  }
  EXPECT_EQ(files_->read_file("C:\\Data\\new.txt", 100), "3");
  // Unlike move, replace accepts an existing target: old.txt loses its "old bytes" and new.txt is
  // gone afterwards.
  ASSERT_TRUE(files_->replace("C:\\Data\\new.txt", "C:\\Data\\OLD.TXT").has_value())
      << "names compare without letter case";
  EXPECT_EQ(files_->read_file("C:\\Data\\old.txt", 100), "3");
  EXPECT_FALSE(fs::exists(c() / "Data/new.txt"));
  ASSERT_TRUE(files_->replace("C:\\Data\\old.txt", "C:\\Data\\fresh.txt").has_value()) << "a new name";
  EXPECT_EQ(files_->read_file("C:\\Data\\fresh.txt", 100), "3");

  EXPECT_EQ(code_of(files_->create_file("C:\\Data\\ro.txt")), win_error::access_denied);
  // Windows refuses to create over a hidden file when the call does not ask for the hidden
  // attribute, and the simulation does the same.
  EXPECT_EQ(code_of(files_->create_file("C:\\Data\\hidden.txt")), win_error::access_denied);
  EXPECT_EQ(code_of(files_->create_file("C:\\Data\\Sub")), win_error::access_denied);
  EXPECT_EQ(code_of(files_->create_file("C:\\Data\\link.txt")), win_error::access_denied) << "a link is not written through";
  EXPECT_EQ(code_of(files_->create_file("C:\\Data\\held.bin")), win_error::sharing_violation);
  EXPECT_EQ(code_of(files_->create_file("C:\\Missing\\x")), win_error::path_not_found);
  EXPECT_EQ(code_of(files_->create_file("C:\\Data\\out\\keep.txt")), win_error::untrusted_mount_point);
  // From here on the source is good and the target is at fault. None of these refusals may use up
  // the source, so fresh.txt is read once more at the end.
  EXPECT_EQ(code_of(files_->replace("C:\\Data\\fresh.txt", "C:\\Data\\ro.txt")), win_error::access_denied);
  EXPECT_EQ(code_of(files_->replace("C:\\Data\\fresh.txt", "C:\\Data\\Sub")), win_error::access_denied);
  EXPECT_EQ(code_of(files_->replace("C:\\Data\\fresh.txt", "C:\\Data\\held.bin")), win_error::sharing_violation);
  EXPECT_EQ(code_of(files_->replace("C:\\Data\\fresh.txt", "D:\\fresh.txt")), win_error::not_same_device);
  EXPECT_EQ(code_of(files_->replace("C:\\Data\\fresh.txt", "C:\\Data\\out\\keep.txt")),
            win_error::untrusted_mount_point);
  EXPECT_EQ(code_of(files_->replace("C:\\Data\\gone.txt", "C:\\Data\\fresh.txt")), win_error::file_not_found);
  // The error codes alone would not show a file that was emptied before the refusal, so the
  // contents are checked too.
  EXPECT_EQ(files_->read_file("C:\\Data\\ro.txt", 100), "ro");
  EXPECT_EQ(files_->read_file("C:\\Data\\held.bin", 100), "held");
  EXPECT_EQ(files_->read_file("C:\\Data\\fresh.txt", 100), "3");
  // Read with a plain stream, because the file lies outside what the simulated PC can open.
  std::ifstream kept(outside() / "keep.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");
}

TEST_F(SimFileSystemTest, FoldersAreMadeAndRemovedAsWindowsDoes) {
  open();
  // Parents::must_exist makes only the last folder, and "x" is not there yet.
  EXPECT_EQ(code_of(files_->create_folder("C:\\x\\y", Parents::must_exist)), win_error::path_not_found);
  ASSERT_TRUE(files_->create_folder("C:\\x\\y\\z", Parents::create).has_value());
  ASSERT_TRUE(files_->create_folder("C:\\X\\Y\\z", Parents::create).has_value()) << "existing folders are fine";
  // An existing folder is an error with must_exist but fine with create, even under a name in
  // other letter case.
  EXPECT_EQ(code_of(files_->create_folder("C:\\x\\y\\Z", Parents::must_exist)), win_error::already_exists);
  write(c() / "x/file");
  // A file in the middle of the path cannot serve as a parent, so even Parents::create stops
  // there.
  EXPECT_EQ(code_of(files_->create_folder("C:\\x\\file\\deeper", Parents::create)), win_error::already_exists);
  // y still holds z. Folders therefore have to be removed from the inside out.
  EXPECT_EQ(code_of(files_->remove_empty_folder("C:\\x\\y")), win_error::dir_not_empty);
  EXPECT_TRUE(files_->remove_empty_folder("C:\\x\\y\\z").has_value());
  EXPECT_FALSE(fs::exists(c() / "x/y/z"));
  EXPECT_EQ(code_of(files_->remove_empty_folder("C:\\x\\file")), win_error::directory_name);
}

TEST_F(SimFileSystemTest, ReadingAWholeFileHasALimit) {
  open();
  write(c() / "notes.txt", "hello");
  // The limit is inclusive: five bytes pass a limit of 5. With 4 the read fails and does not
  // return a shortened text that could be taken for the whole.
  EXPECT_EQ(files_->read_file("C:\\notes.txt", 5).value_or(""), "hello");
  EXPECT_EQ(code_of(files_->read_file("C:\\notes.txt", 4)), win_error::not_enough_memory);
  EXPECT_EQ(code_of(files_->read_file("C:\\nothing.txt", 5)), win_error::file_not_found);
}

// Links a program plants under a folder the tools clean: to the root of the machine, and up out
// of the sim root by a relative path. Every new operation acts on the link, never through it.
TEST_F(SimFileSystemTest, LinksOutOfTheSimRootAreNeverFollowed) {
  open();
  fs::create_directories(c() / "Temp/old");
  write(c() / "Temp/old/file");
  fs::create_directory_symlink("/", c() / "Temp/old/to_root");
  fs::create_directory_symlink(outside(), c() / "Temp/old/to_outside");
  // Resolved from the folder that holds the link, C/Temp: one step up is C, two are the sim root,
  // three the temporary folder, where "outside" lies.
  fs::create_directory_symlink("../../../outside", c() / "Temp/up");

  auto up = files_->facts("C:\\Temp\\up", Follow::no);
  ASSERT_TRUE(up.has_value()) << "the link itself can be read";
  EXPECT_TRUE(up->is_reparse_point());
  // Following the link is refused because its target is out of the root, while the read above, of
  // the link alone, succeeds.
  EXPECT_EQ(code_of(files_->facts("C:\\Temp\\up", Follow::yes)), win_error::untrusted_mount_point);
  EXPECT_EQ(code_of(files_->list("C:\\Temp\\up")), win_error::untrusted_mount_point);
  EXPECT_EQ(code_of(files_->list("C:\\Temp\\old\\to_root")), win_error::untrusted_mount_point);
  // Follow::no concerns the last name only. Here the link is in the middle of the path, and
  // keep.txt does exist behind it, so the code shows a refusal and not a missing file.
  EXPECT_EQ(code_of(files_->facts("C:\\Temp\\up\\keep.txt", Follow::no)), win_error::untrusted_mount_point);
  EXPECT_EQ(code_of(files_->create_folder("C:\\Temp\\up\\made\\here", Parents::create)),
            win_error::untrusted_mount_point);
  // A link is refused on either side of a move: as the way to the source, which would carry a file
  // in, and as the way to the target, which would carry one out.
  EXPECT_EQ(code_of(files_->move("C:\\Temp\\up\\keep.txt", "C:\\Temp\\stolen.txt")), win_error::untrusted_mount_point);
  EXPECT_EQ(code_of(files_->move("C:\\Temp\\old\\file", "C:\\Temp\\up\\file")), win_error::untrusted_mount_point);
  EXPECT_EQ(code_of(files_->read_file("C:\\Temp\\up\\keep.txt", 100)), win_error::untrusted_mount_point);
  EXPECT_EQ(code_of(files_->remove_tree("C:\\Temp\\up\\keep.txt")), win_error::untrusted_mount_point);

  ASSERT_TRUE(files_->move("C:\\Temp\\up", "C:\\Temp\\up2").has_value()) << "a link moves as the link";
  EXPECT_TRUE(fs::is_symlink(c() / "Temp/up2"));
  // The folder behind the link holds keep.txt, so a call that looked through it would find it not
  // empty. Success means that only the link was removed.
  ASSERT_TRUE(files_->remove_empty_folder("C:\\Temp\\up2").has_value()) << "a junction goes as a folder does";
  // fs::exists on the path alone would follow a link and report on its target; symlink_status asks
  // about the link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(c() / "Temp/up2")));

  // The tree holds a file and two links to folders outside. Removing it must take the links away
  // as entries without going down into them.
  ASSERT_TRUE(files_->remove_tree("C:\\Temp\\old").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(c() / "Temp/old")));
  EXPECT_TRUE(fs::exists(outside() / "keep.txt"));
  // Either file will do, since not every Linux system has both.
  EXPECT_TRUE(fs::exists("/etc/hostname") || fs::exists("/etc/passwd"));
  EXPECT_TRUE(fs::exists(c() / "Temp"));
}

TEST_F(SimFileSystemTest, RemovingATreeStopsAtWhatWindowsWouldNotDelete) {
  SimPcBuilder b;
  b.user("ana").file({.path = "C:\\Old\\a\\b\\ro.txt", .attributes = file_attribute::read_only});
  open(b);
  fs::path deep = c() / "Deep";
  std::string windows = "C:\\Deep";
  // Builds a Windows path of 7 + 300 * 2 = 607 characters, far beyond the classic limit of 260, so
  // removal has to cope with long paths and deep nesting. The Linux path is built alongside.
  for (int i = 0; i < 300; ++i) {
    deep /= "d";
    windows += "\\d";
  }
  fs::create_directories(deep);
  write(deep / "leaf");
  ASSERT_TRUE(files_->remove_tree("C:\\Deep").has_value());
  EXPECT_FALSE(fs::exists(c() / "Deep"));

  // One read-only file deep inside makes the whole call fail, and the file stays with the folders
  // above it.
  EXPECT_EQ(code_of(files_->remove_tree("C:\\Old")), win_error::access_denied);
  EXPECT_TRUE(fs::exists(c() / "Old/a/b/ro.txt"));
}

TEST_F(SimFileSystemTest, TheRecycleBinAnswersWithItsTotalsOrItsFailure) {
  SimPcBuilder b;
  b.recycle_bin({.bytes = 7340032, .items = 12});
  open(b);
  // 7,340,032 bytes are 7 MiB. A failed call would give empty totals through value_or and so fail
  // the comparison.
  EXPECT_EQ(pc_->ports().recycle_bin->totals().value_or(RecycleBinTotals{}), (RecycleBinTotals{7340032, 12}));
  pc_.reset();
  // The second PC gets a folder of its own, so its setup does not meet what the first left in its
  // root.
  TempFolder other;
  SimPcBuilder failing;
  // The profile can make the bin fail with a chosen Windows code. 5 is access denied, and it has
  // to reach the caller unchanged.
  failing.recycle_bin({.error = 5u});
  auto opened = failing.open(other.path());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(code_of((*opened)->ports().recycle_bin->totals()), 5u);
}

}  // namespace
}  // namespace mendly::platform::sim
