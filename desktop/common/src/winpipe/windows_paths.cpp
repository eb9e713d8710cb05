/*
 * Finds the program folders, tells whether a path lies under them or two paths name the same file,
 * and gets the image path of a process. Paths are compared only in the platform's canonical form,
 * and a path that has none gives a plain false. No state is kept between calls.
 */
#include "mendly/common/windows_paths.h"

namespace mendly::common {
namespace {

[[nodiscard]] std::optional<std::string> canonical(platform::FilePaths& paths, std::string_view path) {
  auto form = paths.canonical_path(path);
  if (!form) return std::nullopt;
  // The port's text is already UTF-8; a lossy pass keeps U+FFFD for what was an unpaired surrogate.
  return base::text::decode_utf8_lossy(*form);
}

}  // namespace

// An empty path counts as absent, so callers never get an empty string as a folder.
std::optional<std::string> known_folder_path(const platform::KnownFolders& folders,
                                             platform::KnownFolder folder) {
  auto path = folders.known_folder_path(folder);
  if (!path || path->empty()) return std::nullopt;
  return path;
}

std::vector<std::string> program_files_dirs(const platform::KnownFolders& folders) {
  std::vector<std::string> dirs;
  for (const auto folder : {platform::KnownFolder::program_files, platform::KnownFolder::program_files_x86}) {
    if (auto path = known_folder_path(folders, folder)) dirs.push_back(std::move(*path));
  }
  return dirs;
}

bool is_under_program_files(const platform::KnownFolders& folders, platform::FilePaths& paths,
                            std::string_view path) {
  const auto form = canonical(paths, path);
  if (!form) return false;
  const std::string lowered = base::text::to_lowercase(*form);
  for (const std::string& dir : program_files_dirs(folders)) {
    const auto dir_form = canonical(paths, dir);
    // One folder without a canonical form does not stop the test of the other.
    if (!dir_form) continue;
    std::string prefix = base::text::to_lowercase(*dir_form);
    while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
    // The prefix ends in exactly one separator, so "c:\program files" matches "c:\program
    // files\a.exe" but not "c:\program files extra\a.exe".
    prefix.push_back('\\');
    if (lowered.starts_with(prefix)) return true;
  }
  return false;
}

// A path that has no canonical form equals nothing, not even itself.
bool same_file_path(platform::FilePaths& paths, std::string_view a, std::string_view b) {
  const auto first = canonical(paths, a);
  if (!first) return false;
  const auto second = canonical(paths, b);
  if (!second) return false;
  return base::text::equals_ignore_ascii_case(*first, *second);
}

std::expected<std::string, std::uint32_t> process_image_path(platform::Processes& processes,
                                                             std::uint32_t process_id) {
  auto path = processes.image_path(process_id);
  if (!path) return std::unexpected(path.error().code);
  return base::text::decode_utf8_lossy(*path);
}

}  // namespace mendly::common
