// Finding the four browsers: their executables by App Paths, Program Files, the per-user copies
// and the running processes; their profiles by the user-data folders and Firefox's profiles.ini.
#include "mendly/app/functions/windows/browser/discovery.h"

#include <algorithm>

#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using platform::Follow;
using platform::Hive;

// browser_facts picks these rows by position, so a row that moves or is added needs its switch
// changed to match. The vendor word is looked for inside an executable's company name, and the
// Program Files path is used again below the local folder for browsers that can be installed per
// user.
constexpr BrowserFacts kBrowsers[] = {
    {"chrome", "Google Chrome", "chrome.exe", "Google", "Google\\Chrome\\Application\\chrome.exe", true, false,
     "Google\\Chrome\\User Data"},
    {"edge", "Microsoft Edge", "msedge.exe", "Microsoft", "Microsoft\\Edge\\Application\\msedge.exe", false, false,
     "Microsoft\\Edge\\User Data"},
    {"brave", "Brave", "brave.exe", "Brave", "BraveSoftware\\Brave-Browser\\Application\\brave.exe", true, false,
     "BraveSoftware\\Brave-Browser\\User Data"},
    {"firefox", "Firefox", "firefox.exe", "Mozilla", "Mozilla Firefox\\firefox.exe", false, true,
     "Mozilla\\Firefox"},
};

constexpr std::string_view kAppPaths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// The result is a view into the argument, so the path must outlive it. A path ending in a
// separator gives an empty name, and one without a separator is returned whole.
std::string_view discovery_last_component(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Windows sets the name surrogate bit on reparse points that stand for another name, such as
// symbolic links and junctions. Reparse points of other kinds lack the bit and still count as
// ordinary files or folders here.
bool discovery_name_surrogate(const platform::FileFacts& facts) {
  return facts.is_reparse_point() && (facts.reparse_tag & platform::reparse_tag::name_surrogate_bit) != 0;
}

// A regular file: not a folder, not a link or junction (links followed for the facts).
bool discovery_regular_file(const platform::FileSystem& files, std::string_view path) {
  auto facts = files.facts(path, Follow::yes);
  return facts && !facts->is_directory() && !discovery_name_surrogate(*facts);
}

bool discovery_real_folder(const platform::FileSystem& files, std::string_view path) {
  auto facts = files.facts(path, Follow::yes);
  return facts && facts->is_directory() && !discovery_name_surrogate(*facts);
}

// Both kinds of slash separate and empty parts are dropped, so "C:\a\b" and "C:/a//b/" both give
// C:, a and b. The parts are views into the path, which must stay alive while they are used.
std::vector<std::string_view> discovery_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // The bound includes the size itself: after a trailing separator the search starts at the very
  // end, finds nothing, adds no empty part and leaves through the break.
  while (at <= path.size()) {
    const auto cut = path.find_first_of("\\/", at);
    const std::string_view part = path.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at);
    if (!part.empty()) parts.push_back(part);
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  return parts;
}

}  // namespace

const BrowserFacts& browser_facts(Browser browser) noexcept {
  switch (browser) {
    case Browser::chrome: return kBrowsers[0];
    case Browser::edge: return kBrowsers[1];
    case Browser::brave: return kBrowsers[2];
    case Browser::firefox: return kBrowsers[3];
  }
  return kBrowsers[0];
}

bool same_path_components(std::string_view a, std::string_view b) {
  return discovery_components(a) == discovery_components(b);
}

// Comparing part by part keeps a folder's contents together. "a\b" comes before "a b\c" because
// the part "a" is a prefix of "a b", while a plain byte order would put the space before the
// backslash and turn the two round.
bool path_order_less(std::string_view a, std::string_view b) {
  return std::ranges::lexicographical_compare(discovery_components(a), discovery_components(b));
}

// Gives nothing both when the read fails and when the bytes are not valid UTF-8, so callers can
// hand the text to the parsers without checking its encoding again.
std::optional<std::string> read_browser_text(const platform::FileSystem& files, std::string_view path) {
  auto bytes = files.read_file(path, kBrowserFileLimit);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// A folder that cannot be listed gives the same empty result as one without subfolders. The paths
// come back joined to the folder and sorted, so later steps don't depend on the order in which the
// file system lists entries.
std::vector<std::string> list_subfolders(const platform::FileSystem& files, std::string_view folder) {
  std::vector<std::string> out;
  auto entries = files.list(folder);
  if (!entries) return out;
  for (const platform::DirEntry& entry : *entries) {
    // An entry whose facts could not be had is left out as well, since nothing then shows that it
    // is a real folder.
    if (!entry.facts || !entry.facts->is_directory() || discovery_name_surrogate(*entry.facts)) continue;
    out.push_back(join_path(folder, entry.name));
  }
  std::ranges::sort(out, [](const std::string& a, const std::string& b) { return path_order_less(a, b); });
  return out;
}

// The checks run from cheap to costly: the file name, the form of the path, the file on disk, and
// last the company name in its version information. A file with the right name but no company name
// is refused.
bool is_browser_executable(const BrowserSystem& system, Browser browser, std::string_view path) {
  const BrowserFacts& facts = browser_facts(browser);
  if (!text::equals_ignore_ascii_case(discovery_last_component(path), facts.exe_name)) return false;
  // Drive-absolute paths only: exe_info refuses the rest before touching the disk.
  if (!is_drive_absolute_path(path) || !discovery_regular_file(system.files, path)) return false;
  const std::optional<ExeInfo> info = system.view.exe_info(path);
  if (!info || !info->company_name) return false;
  // Both sides are lowercased and the word may stand anywhere in the name, so "Mozilla
  // Corporation" matches the vendor word "Mozilla".
  return text::to_lowercase(*info->company_name).find(text::to_lowercase(facts.vendor_word)) != std::string::npos;
}

// Takes each line that begins exactly with "Path=", whatever section it is in. "Path=D:/ff/work"
// gives "D:\ff\work", while a relative "Path=Profiles/abc" is dropped; find_profiles reaches the
// folders under Profiles by listing them instead.
std::vector<std::string> profiles_ini_paths(std::string_view ini) {
  std::vector<std::string> out;
  while (!ini.empty()) {
    const auto cut = ini.find('\n');
    std::string_view line = ini.substr(0, cut);
    ini = cut == std::string_view::npos ? std::string_view{} : ini.substr(cut + 1);
    // A line ended by a newline can lose two carriage returns, one here and one below. A last line
    // without a newline loses at most one.
    if (cut != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("Path=")) continue;
    std::string path(line.substr(5));
    std::ranges::replace(path, '/', '\\');
    // profiles.ini is any program's to write: a UNC path would have Windows contact that
    // computer with the user's credentials, so only a drive path with its root counts.
    if (!is_drive_absolute_path(path)) continue;
    out.push_back(std::move(path));
  }
  return out;
}

// What a profile's path means depends on its kind: for Chromium it is the Preferences file, for
// Firefox the profile folder. read_profile_notifications relies on this when it looks for the
// neighbouring files.
std::vector<BrowserProfile> find_profiles(const BrowserSystem& system, Browser browser, std::string_view folder) {
  std::vector<BrowserProfile> out;
  if (!discovery_real_folder(system.files, folder)) return out;
  if (is_chromium(browser)) {
    for (const std::string& sub : list_subfolders(system.files, folder)) {
      const std::string_view name = discovery_last_component(sub);
      // Other subfolders of the user-data folder are passed over by name before anything inside
      // them is looked at.
      if (name != "Default" && !(name.size() > 7 && name.starts_with("Profile "))) continue;
      std::string preferences = join_path(sub, "Preferences");
      if (discovery_regular_file(system.files, preferences)) {
        out.push_back({ProfileKind::chromium, std::move(preferences)});
      }
    }
    return out;
  }
  // The listed folders go in first, so a profiles.ini that is missing or unreadable only costs the
  // profiles kept elsewhere.
  std::vector<std::string> folders = list_subfolders(system.files, join_path(folder, "Profiles"));
  if (auto ini = read_browser_text(system.files, join_path(folder, "profiles.ini"))) {
    for (std::string& path : profiles_ini_paths(*ini)) {
      if (!discovery_real_folder(system.files, path)) continue;
      // A folder named in profiles.ini may also sit under Profiles, or be named twice. The list
      // grows as paths are accepted, so this one test covers both cases and no such profile is
      // read twice.
      if (std::ranges::any_of(folders, [&](const std::string& known) { return same_path_components(known, path); })) {
        continue;
      }
      folders.push_back(std::move(path));
    }
  }
  for (std::string& path : folders) {
    // Either file is enough, as each holds a part of what is read later: permissions.sqlite the
    // sites, prefs.js the defaults. A folder with neither is not reported as a profile.
    if (discovery_regular_file(system.files, join_path(path, "prefs.js")) ||
        discovery_regular_file(system.files, join_path(path, "permissions.sqlite"))) {
      out.push_back({ProfileKind::firefox, std::move(path)});
    }
  }
  return out;
}

// The running copies are settled first because they also serve as the last candidates for the
// executable. The profiles are looked up whether or not an executable was found, so data left
// behind by a removed browser still shows up.
BrowserInstall find_browser(const BrowserSystem& system, Browser browser, std::string_view local,
                            std::string_view roaming, const std::optional<RunningApps>& processes) {
  const BrowserFacts& facts = browser_facts(browser);
  BrowserInstall install{.browser = browser};
  if (processes) {
    std::vector<std::string> paths;
    for (const ProcessSample& process : processes->processes) {
      // Only processes of the session recorded in the snapshot count, so a browser open in another
      // user's session does not make this one running.
      if (process.session_id != processes->session_id || !process.path) continue;
      if (!text::equals_ignore_ascii_case(process.name, facts.exe_name)) continue;
      // A browser commonly runs many processes from one executable. Keeping each path once means
      // the file checks below run once per path and not once per process.
      if (std::ranges::find(paths, *process.path) == paths.end()) paths.push_back(*process.path);
    }
    // The set is created even if nothing is added to it. An empty set means no running copy was
    // found, while a missing one means the processes could not be read; running_state_of depends
    // on that difference.
    install.running.emplace();
    for (const std::string& path : paths) {
      // Lowercasing lets two spellings of one path that differ only in ASCII case fall together in
      // the set.
      if (is_browser_executable(system, browser, path)) install.running->insert(text::to_lowercase(path));
    }
  }

  // The order of the candidates decides the result, as the first one that passes
  // is_browser_executable wins: App Paths for the machine, App Paths for the user, the Program
  // Files folders, the per-user copy, then the running copies.
  std::vector<std::string> candidates;
  const std::string app_paths = std::string(kAppPaths) + std::string(facts.exe_name);
  for (Hive hive : {Hive::local_machine, Hive::current_user}) {
    if (auto value = system.view.reg_string(hive, app_paths, "")) {
      // Spaces come off first and quotes second, because a quoted path with blanks around it would
      // otherwise keep its quotes and fail the check of its form.
      candidates.emplace_back(text::trim_char(text::trim_text(*value), '"'));
    }
  }
  for (const std::string& folder : system.view.program_files_dirs()) {
    candidates.push_back(join_path(folder, facts.program_files_path));
  }
  if (facts.per_user_copy) candidates.push_back(join_path(local, facts.program_files_path));
  if (install.running) {
    // A std::set of texts is already in byte order, shorter first on a common prefix.
    candidates.insert(candidates.end(), install.running->begin(), install.running->end());
  }
  for (const std::string& candidate : candidates) {
    if (is_browser_executable(system, browser, candidate)) {
      install.exe = candidate;
      break;
    }
  }
  install.profiles = find_profiles(system, browser, join_path(facts.roaming ? roaming : local, facts.user_data));
  return install;
}

}  // namespace mendly::app::functions
