#pragma once
// The four browsers the browser tools know, and where each one is: its executable, whether it
// runs in this session, and its profiles. Discovery reads only and never fails: whatever cannot
// be found or read is missing from its answer.
//
// What callers rely on:
// - Browsers are handled in the order chrome, edge, brave, firefox; the first three share the
//   Chromium layout (a profile is its Preferences file), Firefox's profile is its folder.
// - An executable counts only when its version resource names the browser's maker.
// - Paths from the registry or profiles.ini are taken only when drive-absolute (C:\...): a UNC
//   or device path counts as missing, so Windows never connects to another computer for them.
// - Files above kBrowserFileLimit count as unreadable: browsers write far smaller ones.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/functions/windows/apps.h"
#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/platform/file_system.h"

namespace mendly::app::functions {

enum class Browser { chrome, edge, brave, firefox };
inline constexpr std::array<Browser, 4> kAllBrowsers = {Browser::chrome, Browser::edge, Browser::brave,
                                                        Browser::firefox};

struct BrowserFacts {
  std::string_view id;
  std::string_view display_name;
  std::string_view exe_name;
  std::string_view vendor_word;
  std::string_view program_files_path;  // relative to each Program Files folder
  bool per_user_copy;                   // the same path under the local app-data folder
  bool roaming;                         // the user-data folder is under the roaming app-data folder
  std::string_view user_data;           // relative to that app-data folder
};

[[nodiscard]] const BrowserFacts& browser_facts(Browser browser) noexcept;
[[nodiscard]] inline bool is_chromium(Browser browser) noexcept { return browser != Browser::firefox; }
[[nodiscard]] inline std::size_t browser_index(Browser browser) noexcept { return static_cast<std::size_t>(browser); }

// Whole-file reads of other programs' files stop here: real Preferences and extensions.json
// stay far below it, and a huge file left by some program must not take the memory.
inline constexpr std::uint64_t kBrowserFileLimit = 64ULL * 1024 * 1024;

enum class ProfileKind { chromium, firefox };
struct BrowserProfile {
  ProfileKind kind = ProfileKind::chromium;
  std::string path;  // Chromium: the Preferences file; Firefox: the profile folder
  friend bool operator==(const BrowserProfile&, const BrowserProfile&) = default;
};

struct BrowserInstall {
  Browser browser = Browser::chrome;
  std::optional<std::string> exe;
  std::vector<BrowserProfile> profiles;
  std::optional<std::set<std::string>> running;  // lower-cased paths; none without a process list
};

// What discovery reads: the registry, version resources and program folders through the view,
// files and folders through the file system.
struct BrowserSystem {
  const SystemView& view;
  const platform::FileSystem& files;
};

[[nodiscard]] BrowserInstall find_browser(const BrowserSystem& system, Browser browser, std::string_view local,
                                          std::string_view roaming, const std::optional<RunningApps>& processes);
[[nodiscard]] bool is_browser_executable(const BrowserSystem& system, Browser browser, std::string_view path);
[[nodiscard]] std::vector<BrowserProfile> find_profiles(const BrowserSystem& system, Browser browser,
                                                        std::string_view folder);
[[nodiscard]] std::vector<std::string> list_subfolders(const platform::FileSystem& files, std::string_view folder);

// The Path= lines of a profiles.ini text that name absolute folders, "/" turned into "\", in
// file order; only drive-absolute paths count (a UNC path would have Windows connect elsewhere).
[[nodiscard]] std::vector<std::string> profiles_ini_paths(std::string_view text);
// Whether two Windows paths name the same place component by component: separators and a
// trailing separator do not matter, letter case does.
[[nodiscard]] bool same_path_components(std::string_view a, std::string_view b);
// Paths in path order: component by component, each compared by its bytes.
[[nodiscard]] bool path_order_less(std::string_view a, std::string_view b);

// A file whole as UTF-8 text; none when missing, unreadable, above the limit or not UTF-8.
[[nodiscard]] std::optional<std::string> read_browser_text(const platform::FileSystem& files, std::string_view path);

}  // namespace mendly::app::functions
