#pragma once
// Windows paths of the simulated PC and the real files behind them. Drive X: is the folder
// <root>/X, so every file a tool touches on the simulated PC is a real file under the sim root.
//
// What callers rely on: to_real() gives a path inside <root>/<drive> or an error, never a path
// outside the sim root. It takes only drive-absolute paths (C:\..., C:/..., or \\?\C:\...), with
// the drive letter in either case and \ or / as separators; "." and ".." are resolved by name,
// as Windows does, and a ".." above the drive's root is refused instead of being clamped.
// Drive-relative (C:foo), rooted (\foo), relative, UNC and device paths are refused, and so are
// NUL, control characters and ':' inside a name (alternate data streams). Since NTFS compares
// names without letter case, each name is matched against an existing entry of the folder when
// the exact name is missing (ASCII letters folded), so C:\USERS\ANA finds <root>/C/Users/ana.
//
// Symbolic links inside the sim root are not followed by this check; nothing that builds a sim
// root makes one.
#include <filesystem>
#include <string>
#include <string_view>

#include "mendly/base/expected.h"

namespace mendly::platform::sim {

class SimPaths {
 public:
  explicit SimPaths(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // The folder of drive `letter` (A..Z, either case): <root>/<upper-case letter>.
  [[nodiscard]] base::Result<std::filesystem::path> drive_folder(char letter) const;

  // Code "sim_path_refused" for every refusal, with the reason in the message.
  [[nodiscard]] base::Result<std::filesystem::path> to_real(std::string_view windows_path) const;

  // The Windows form (C:\Users\ana) of a real path under <root>/<drive>; "sim_path_refused" for
  // any other path. The path is taken by name, as given.
  [[nodiscard]] base::Result<std::string> to_windows(const std::filesystem::path& real) const;

 private:
  std::filesystem::path root_;
};

// The drive-absolute Windows path `windows_path` with "." and ".." resolved and separators made
// backslashes ("C:\Users\ana"), or "sim_path_refused". Exposed for the profile checks and tests.
[[nodiscard]] base::Result<std::string> normalize_windows_path(std::string_view windows_path);

}  // namespace mendly::platform::sim
