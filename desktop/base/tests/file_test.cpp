// Whole files read into memory: every byte of files around the sizes where one read must find the
// end, files that report no size, and the errno of what cannot be read.
#include "mendly/base/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "mendly/testing/temp_folder.h"

namespace mendly::base {
namespace {

TEST(ReadWholeFile, GivesEveryByteOfFilesOfAnySize) {
  const test_support::TempFolder folder{"whole-file"};
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'535}, std::size_t{65'536},
                                 std::size_t{65'537}, std::size_t{300'001}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    const auto path = folder.path() / ("file-" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << bytes;
    const auto read = read_whole_file(path);
    ASSERT_TRUE(read.has_value()) << size;
    EXPECT_EQ(*read, bytes) << size;
  }
}

TEST(ReadWholeFile, ReadsAFileThatReportsNoSize) {
  // /proc files report a size of 0 and still have content.
  const auto read = read_whole_file("/proc/self/status");
  ASSERT_TRUE(read.has_value());
  EXPECT_NE(read->find("VmRSS"), std::string::npos);
}

TEST(ReadWholeFile, GivesTheErrnoOfWhatCannotBeRead) {
  const test_support::TempFolder folder{"whole-file-errors"};
  const auto missing = read_whole_file(folder.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
  const auto folder_itself = read_whole_file(folder.path());
  ASSERT_FALSE(folder_itself.has_value());
  EXPECT_EQ(folder_itself.error(), EISDIR);
}

}  // namespace
}  // namespace mendly::base
