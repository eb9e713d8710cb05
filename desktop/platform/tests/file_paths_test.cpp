/*
 * Checks two parsers of outside facts: the canonical form of a path and the real user id in a
 * process status text. The path test works on real files and links in a temporary folder, while
 * the status test passes literal text and needs no process. Both run tables of cases whose
 * expected value may be a failure.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "mendly/platform/posix_backends.h"
#include "src/posix/proc_files.h"
#include "test_support.h"

namespace mendly::platform {
namespace {

TEST(FilePathsTest, TwoSpellingsOfOneFileShareOneCanonicalPath) {
  testing::TempFolder folder;
  auto paths = make_posix_file_paths();
  // The temporary folder may itself lie behind a link, so expected paths are built from its
  // canonical form.
  const auto root = paths->canonical_path(folder.path().string()).value();
  std::filesystem::create_directory(folder.path() / "real");
  std::ofstream(folder.path() / "real" / "app.exe") << "x";
  std::filesystem::create_directory_symlink(folder.path() / "real", folder.path() / "link");

  struct Case {
    const char* note;
    std::string path;
    OsResult<std::string> want;
  };
  // The NUL case states its length of 7, as the literal would otherwise end at "/tmp", a path that
  // can exist.
  const std::vector<Case> cases = {
      {"plain", root + "/real/app.exe", root + "/real/app.exe"},
      {"through a link", (folder.path() / "link/app.exe").string(), root + "/real/app.exe"},
      {"with . and ..", (folder.path() / "link/./../real/app.exe").string(), root + "/real/app.exe"},
      {"missing", root + "/real/absent.exe",
       std::unexpected(os_error("realpath", win_error::file_not_found))},
      {"a file used as a folder", root + "/real/app.exe/x",
       std::unexpected(os_error("realpath", win_error::path_not_found))},
      {"NUL in the text", std::string("/tmp\0/x", 7),
       std::unexpected(os_error("realpath", win_error::invalid_name))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(paths->canonical_path(c.path), c.want);
  }
}

TEST(ProcStatusTest, RealUserIdIsTheFirstUidField) {
  struct Case {
    const char* note;
    std::string_view status;
    std::optional<std::uint32_t> want;
  };
  // 4294967295 is the largest 32-bit value. One more must give nothing: wrapped around it would
  // become 0, the id of root.
  const Case cases[] = {
      {"real differs from effective", "Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t5\n", 1000},
      {"root", "Uid:\t0\t0\t0\t0\n", 0},
      {"largest id", "Uid:\t4294967295\t1\n", 4294967295u},
      {"past the largest id", "Uid:\t4294967296\t1\n", std::nullopt},
      {"no Uid line", "Name:\tx\nGid:\t5\n", std::nullopt},
      {"a longer key is another line", "Uidx:\t7\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(posix::real_uid_from_status(c.status), c.want);
  }
}

}  // namespace
}  // namespace mendly::platform
