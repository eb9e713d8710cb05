// Windows paths of the simulated PC and the real files behind them: every accepted path lands
// under <root>/<drive>, every escape is refused.
#include <gtest/gtest.h>

#include <fstream>

#include "mendly/platform/sim/sim_paths.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::TempFolder;

// The test makes no drive folder, so these names need not exist. In "C:\Users\.\ana\..\bob" the
// dot is dropped and the dot-dot takes ana away again, which leaves C/Users/bob.
TEST(SimPaths, TranslatesDriveAbsolutePaths) {
  TempFolder temp;
  const SimPaths paths(temp.path());
  struct Case {
    const char* note;
    const char* windows;
    const char* real;  // below the root
  } const kCases[] = {
      {"plain path", "C:\\Users\\ana\\Documents", "C/Users/ana/Documents"},
      {"lower-case drive letter", "c:\\Windows", "C/Windows"},
      {"forward slashes", "D:/data/file.txt", "D/data/file.txt"},
      {"the drive's root", "C:\\", "C"},
      {"doubled and trailing separators", "C:\\\\Users\\\\ana\\", "C/Users/ana"},
      {"dot and dot-dot inside the drive", "C:\\Users\\.\\ana\\..\\bob", "C/Users/bob"},
      {"dot-dot back to the root, not above", "C:\\Users\\..", "C"},
      {"final-path prefix", "\\\\?\\C:\\Program Files\\App", "C/Program Files/App"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    auto real = paths.to_real(c.windows);
    ASSERT_TRUE(real.has_value()) << real.error().message;
    EXPECT_EQ(*real, temp.path() / c.real);
  }
}

TEST(SimPaths, RefusesPathsThatAreNotDriveAbsoluteOrEscape) {
  TempFolder temp;
  const SimPaths paths(temp.path());
  struct Case {
    const char* note;
    // A std::string and not a const char*, because of the NUL case: its six characters would be
    // cut to "C:\a", an ordinary path.
    std::string windows;
  } const kCases[] = {
      {"dot-dot above the drive's root", "C:\\.."},
      {"dot-dot above the root after names", "C:\\Users\\..\\..\\etc\\passwd"},
      {"forward-slash escape", "C:/a/../../../tmp"},
      {"relative", "Users\\ana"},
      {"drive-relative", "C:Users"},
      {"rooted without a drive", "\\Windows"},
      {"UNC share", "\\\\server\\share\\file"},
      {"device path", "\\\\.\\pipe\\mendly-helper"},
      {"a POSIX path", "/etc/passwd"},
      {"not a letter before the colon", "1:\\x"},
      {"empty", ""},
      {"alternate data stream", "C:\\file.txt:secret"},
      {"NUL inside a name", std::string("C:\\a\0b", 6)},
      {"name of three dots", "C:\\...\\x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    auto real = paths.to_real(c.windows);
    ASSERT_FALSE(real.has_value()) << real->string();
    EXPECT_EQ(real.error().code, "sim_path_refused");
  }
}

TEST(SimPaths, FindsExistingNamesWithoutLetterCase) {
  TempFolder temp;
  // On a file system that tells letter cases apart, USERS, Ana and appdata are found only if the
  // translation searches for them. Local and New are left out on purpose.
  std::filesystem::create_directories(temp.path() / "C/Users/ana/AppData");
  const SimPaths paths(temp.path());
  auto real = paths.to_real("c:\\USERS\\Ana\\appdata\\Local\\New");
  ASSERT_TRUE(real.has_value());
  // Existing names keep their case on disk; the missing ones are taken as written.
  EXPECT_EQ(*real, temp.path() / "C/Users/ana/AppData/Local/New");
}

TEST(SimPaths, GivesWindowsFormsOfRealPathsUnderADriveOnly) {
  TempFolder temp;
  const SimPaths paths(temp.path());
  auto windows = paths.to_windows(temp.path() / "C/Users/ana/file.txt");
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(*windows, "C:\\Users\\ana\\file.txt");
  // The drive's root keeps its separator, since "C:" followed directly by a name is
  // drive-relative, a form to_real refuses.
  EXPECT_EQ(paths.to_windows(temp.path() / "C").value(), "C:\\");
  // The first path is under the root but in no drive folder. The third begins with the C folder as
  // text yet climbs above the root, so comparing beginnings without resolving the dots would
  // accept it.
  for (const auto& outside : {temp.path() / "state/registry.json", temp.path().parent_path(),
                              temp.path() / "C/../../x", std::filesystem::path("/etc/passwd")}) {
    SCOPED_TRACE(outside.string());
    auto refused = paths.to_windows(outside);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "sim_path_refused");
  }
  // Both directions agree.
  EXPECT_EQ(paths.to_real(*windows).value(), temp.path() / "C/Users/ana/file.txt");
}

}  // namespace
}  // namespace mendly::platform::sim
