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
// Every path of the PC that is opened, created, listed, moved, deleted or started goes through
// to_real() (or beneath(), for the PC's own folders), and never leaves the sim root through a
// symbolic link: the part of the path that exists is resolved beneath the root (openat2 with
// RESOLVE_BENEATH, or where the kernel lacks it, realpath and a comparison with the resolved
// root), and a path whose links lead outside is refused with code "sim_path_outside". Links that
// stay inside are followed, as Windows follows a junction within the volume. The ports give that
// refusal as 448, ERROR_UNTRUSTED_MOUNT_POINT: Windows' own answer when a program declines to
// traverse a junction or link out of a path, which is the real form of this hazard (a junction
// any user can make under a folder a tool cleans). A link to nothing is refused too, since
// creating the file would follow it. The check and the use are two steps: the sim root is
// private to its user (0700), so only that user could swap a link in between.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/base/expected.h"

namespace mendly::platform::sim {

// The error code of a path whose links lead out of the sim root.
inline constexpr std::string_view kSimPathOutside = "sim_path_outside";

// How a path is resolved beneath the root: by the kernel where it can (openat2), else by
// realpath. Tests choose `realpath` to cover the fallback on any kernel.
enum class BeneathCheck { kernel, realpath };

class SimPaths {
 public:
  explicit SimPaths(std::filesystem::path root, BeneathCheck check = BeneathCheck::kernel);

  const std::filesystem::path& root() const { return root_; }

  // The folder of drive `letter` (A..Z, either case): <root>/<upper-case letter>.
  [[nodiscard]] base::Result<std::filesystem::path> drive_folder(char letter) const;

  // Code "sim_path_refused" for every refusal, with the reason in the message.
  [[nodiscard]] base::Result<std::filesystem::path> to_real(std::string_view windows_path) const;

  // <root>/<relative>, for the PC's own folders (state, pipe): "sim_path_refused" for a path that
  // is absolute or has "..", "sim_path_outside" when a link in it leads out of the root.
  [[nodiscard]] base::Result<std::filesystem::path> beneath(const std::filesystem::path& relative) const;

  // The Windows form (C:\Users\ana) of a real path under <root>/<drive>; "sim_path_refused" for
  // any other path. The path is taken by name, as given.
  [[nodiscard]] base::Result<std::string> to_windows(const std::filesystem::path& real) const;

 private:
  [[nodiscard]] base::Result<std::filesystem::path> beneath(const std::vector<std::string>& names,
                                                            std::string_view shown) const;

  std::filesystem::path root_;
  BeneathCheck check_ = BeneathCheck::kernel;
};

// The drive-absolute Windows path `windows_path` with "." and ".." resolved and separators made
// backslashes ("C:\Users\ana"), or "sim_path_refused". Exposed for the profile checks and tests.
[[nodiscard]] base::Result<std::string> normalize_windows_path(std::string_view windows_path);

}  // namespace mendly::platform::sim
