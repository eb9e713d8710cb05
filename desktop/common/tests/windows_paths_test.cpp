/*
 * Checks the helpers that find the Program Files folders, tell whether a file lies inside one, and
 * decide whether two spellings name the same file. Two in-memory fakes stand in for Windows: one
 * maps known folders to paths, the other maps a lowercased path to its canonical form and reports
 * anything else as not found. The fixture fills both before each test, so a path meant to exist
 * needs an entry in the table. The conversion to UTF-16 is tested apart, without the fakes.
 */
#include "mendly/common/windows_paths.h"

#include <gtest/gtest.h>

#include <map>

namespace mendly::common {
namespace {

using platform::KnownFolder;

class FakePathFolders final : public platform::KnownFolders {
 public:
  std::map<KnownFolder, std::string> folders;
  std::optional<std::string> known_folder_path(KnownFolder folder) const override {
    const auto it = folders.find(folder);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
  platform::OsResult<std::string> windows_folder() const override { return std::string("C:\\Windows"); }
  platform::OsResult<std::string> temp_folder() const override { return std::string("C:\\Temp\\"); }
};

// Canonical forms as Windows gives them, for a few existing files written in any case.
class FakePaths final : public platform::FilePaths {
 public:
  std::map<std::string, std::string> by_lower_path;
  platform::OsResult<std::string> canonical_path(std::string_view path) override {
    // The lookup key is folded to lower case, so the keys of the table must be written in lower
    // case or they are never found.
    const auto it = by_lower_path.find(base::text::ascii_lowercase(path));
    if (it == by_lower_path.end()) return std::unexpected(platform::os_error("CreateFileW", 2));
    return it->second;
  }
};

struct WindowsPaths : ::testing::Test {
  void SetUp() override {
    folders.folders = {{KnownFolder::program_files, "C:\\Program Files"},
                       {KnownFolder::program_files_x86, "C:\\Program Files (x86)"}};
    // One Program Files folder has a closing backslash in its canonical form and the other has
    // none, so the containment check must cope with both. The spellings with ".." and with the
    // short name PROGRA~1 lead to the same canonical file.
    paths.by_lower_path = {
        {"c:\\program files", "\\\\?\\C:\\Program Files"},
        {"c:\\program files (x86)", "\\\\?\\C:\\Program Files (x86)\\"},
        {"c:\\program files\\app\\app.exe", "\\\\?\\C:\\Program Files\\App\\app.exe"},
        {"c:\\program files\\app\\..\\app\\app.exe", "\\\\?\\C:\\Program Files\\App\\app.exe"},
        {"c:\\progra~1\\app\\app.exe", "\\\\?\\C:\\Program Files\\App\\app.exe"},
        {"c:\\program files (x86)\\old\\old.exe", "\\\\?\\C:\\Program Files (x86)\\Old\\old.exe"},
        {"c:\\program files extra\\app.exe", "\\\\?\\C:\\Program Files Extra\\app.exe"},
        {"c:\\users\\ana\\other.exe", "\\\\?\\C:\\Users\\ana\\other.exe"},
    };
  }
  FakePathFolders folders;
  FakePaths paths;
};

TEST_F(WindowsPaths, ProgramFilesFoldersInOrderWhenKnown) {
  EXPECT_EQ(program_files_dirs(folders),
            (std::vector<std::string>{"C:\\Program Files", "C:\\Program Files (x86)"}));
  folders.folders.erase(KnownFolder::program_files);
  EXPECT_EQ(program_files_dirs(folders), (std::vector<std::string>{"C:\\Program Files (x86)"}));
  folders.folders.clear();
  EXPECT_TRUE(program_files_dirs(folders).empty());
  // A folder that is known but has an empty path counts as unknown.
  folders.folders[KnownFolder::documents] = "";
  EXPECT_EQ(known_folder_path(folders, KnownFolder::documents), std::nullopt);
}

TEST_F(WindowsPaths, UnderProgramFilesNeedsAnExistingFileInsideAFolder) {
  struct Case {
    const char* path;
    bool under;
  };
  // "C:\Program Files Extra" begins with the same characters as the real folder, so a match must
  // end at a path separator. The missing file lies in the right place by its text, but has no
  // canonical form and is therefore not inside.
  const Case cases[] = {
      {"C:\\Program Files\\App\\app.exe", true},
      {"c:\\PROGRAM FILES\\app\\APP.EXE", true},
      {"C:\\Program Files (x86)\\Old\\old.exe", true},
      {"C:\\Program Files", false},  // the folder itself
      {"C:\\Program Files Extra\\app.exe", false},
      {"C:\\Program Files\\App\\missing.exe", false},
      {"C:\\Users\\ana\\other.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_under_program_files(folders, paths, c.path), c.under);
  }
}

TEST_F(WindowsPaths, SameFileByCanonicalFormWithAsciiCaseFolded) {
  EXPECT_TRUE(same_file_path(paths, "C:\\Program Files\\App\\app.exe", "c:\\progra~1\\app\\app.exe"));
  EXPECT_TRUE(
      same_file_path(paths, "C:\\Program Files\\App\\app.exe", "C:\\Program Files\\App\\..\\App\\app.exe"));
  // Even two identical strings are not the same file when the path cannot be resolved.
  EXPECT_FALSE(same_file_path(paths, "C:\\missing.exe", "C:\\missing.exe"));
  EXPECT_FALSE(same_file_path(paths, "C:\\Program Files\\App\\app.exe", "C:\\Users\\ana\\other.exe"));
}

TEST(Utf8ToWide, EndsInOneZeroUnit) {
  // The closing zero is part of the vector, so even empty text gives one unit.
  EXPECT_EQ(utf8_to_wide(""), (std::vector<char16_t>{0}));
  // U+1F600 lies above 0xFFFF and takes two units. Less 0x10000 it is 0xF600, whose upper bits
  // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(utf8_to_wide("a\U0001F600"), (std::vector<char16_t>{u'a', 0xD83D, 0xDE00, 0}));
}

}  // namespace
}  // namespace mendly::common
