#pragma once
// Folders, files and the RFC 8032 key for the catalog tool's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "mendly/testing/temp_folder.h"

namespace mendly::catalog_tool::testing {

// RFC 8032 section 7.1, test 1: a seed and the public key it gives, so the tool's keys are checked
// against numbers made elsewhere.
inline constexpr std::string_view kRfcSeedHex =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr std::string_view kRfcPublicKeyBase64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder under the system's temporary folder, removed afterwards.
using TempDir = mendly::test_support::TempFolder;

// A one-function catalog; `format` lets a test sign a document the loader refuses.
inline std::string small_catalog(int format = 1) {
  return R"({"format":)" + std::to_string(format) +
         R"(,"version":"1.0","functions":[{"id":"ui.ask_choice","kind":"ui","title":"Ask a question",)"
         R"("summary":"S","platforms":["windows"],"risk":"none","params":{},"returns":{},"timeout_sec":0}]})"
         "\n";
}

}  // namespace mendly::catalog_tool::testing
