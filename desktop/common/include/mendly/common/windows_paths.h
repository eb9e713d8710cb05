#pragma once
// Windows folder and process helpers under the install-location and pipe-peer checks, in both
// programs. None keeps state.
//
// What callers rely on:
// - known_folder_path gives nothing for a folder Windows does not know or gives as empty;
//   program_files_dirs lists Program Files, then Program Files (x86), each only when known,
//   duplicates kept.
// - is_under_program_files and same_file_path compare canonical forms (the final path of an
//   existing file); a path without one (missing, refused, bad text) answers false. The first
//   lower-cases by Unicode rules and needs a separator after the folder (C:\Program Files Extra
//   is not inside C:\Program Files, nor is the folder itself); the second folds ASCII letters
//   only.
// - process_image_path gives the program file of a process, or the Windows error number.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/base/text.h"
#include "mendly/platform/file_paths.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/processes.h"

namespace mendly::common {

using base::text::utf8_to_wide;  // UTF-16 units ending in one 0 unit

[[nodiscard]] std::optional<std::string> known_folder_path(const platform::KnownFolders& folders,
                                                           platform::KnownFolder folder);
[[nodiscard]] std::vector<std::string> program_files_dirs(const platform::KnownFolders& folders);
[[nodiscard]] bool is_under_program_files(const platform::KnownFolders& folders, platform::FilePaths& paths,
                                          std::string_view path);
[[nodiscard]] bool same_file_path(platform::FilePaths& paths, std::string_view a, std::string_view b);
[[nodiscard]] std::expected<std::string, std::uint32_t> process_image_path(platform::Processes& processes,
                                                                           std::uint32_t process_id);

}  // namespace mendly::common
