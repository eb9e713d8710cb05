#pragma once
// The simulated PC's folder as the programs it carries for its scripts (placed in its System32 or
// beside its powershell.exe) find it: the nearest folder above the running program that holds
// `marker`, a state file the PC writes when it opens.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace mendly::platform::sim {

inline std::optional<std::filesystem::path> sim_root_above_program(std::string_view marker) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return std::nullopt;
  while (!at.empty() && at != at.root_path()) {
    if (std::filesystem::is_regular_file(at / marker, ec)) return at;
    at = at.parent_path();
  }
  return std::nullopt;
}

}  // namespace mendly::platform::sim
