#pragma once
// A fresh folder under the system's temporary folder for one test or benchmark, removed with all
// it holds when the object goes away. mkdtemp picks a name no one else holds and makes the folder
// private (mode 0700) in one step, so parallel test programs never share one.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace mendly::test_support {

class TempFolder {
 public:
  TempFolder() : TempFolder("mendly-test") {}
  // The folder's name is `prefix`, a dash and six random characters. Keep the prefix short where
  // sockets go inside: their paths have a small limit. Aborts when no folder can be made, since
  // nothing that follows could run.
  explicit TempFolder(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace mendly::test_support
