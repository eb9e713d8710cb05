// Finding Microsoft Teams, Outlook, OneDrive and Zoom: the package, registry and file rules of
// each app over a SystemView, and the small path and version helpers the app tools share.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

#include "mendly/app/core/redact/regex.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/apps.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using platform::Hive;

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileInfoSize = 52;
constexpr std::size_t kVersionTextLimit = 30;

// Reads four bytes, lowest first, without a bounds check: callers must make sure that at + 4 does
// not pass the end. The casts come before the shifts because a byte promoted to int could overflow
// when shifted by 24.
std::uint32_t detection_read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// UTF-16LE bytes up to the first NUL unit, unpaired surrogates as U+FFFD.
std::string detection_utf16_text(std::span<const std::uint8_t> bytes) {
  std::u16string units;
  // Testing at + 1 drops an odd last byte instead of reading past the end.
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const auto unit = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (unit == u'\0') break;
    units.push_back(unit);
  }
  return text::utf16_to_utf8(units);
}

// Compiles the pattern once, even if several threads ask at the same time. A failed compile is not
// tried again, and callers then get null each time, so they must check for it.
const core::redact::Regex* app_version_pattern() {
  static std::once_flag once;
  static core::redact::SharedRegex pattern;
  std::call_once(once, [] {
    auto compiled = core::redact::Regex::compile(R"(^[0-9]+(\.[0-9]+)*( \([0-9]+\))?)");
    if (compiled) pattern = std::move(*compiled);
  });
  return pattern.get();
}

// An empty run is refused explicitly, since all_of is true for no characters; "1..2" would
// otherwise pass as having a number between its dots.
bool detection_all_digits(std::string_view run) {
  return !run.empty() && std::ranges::all_of(run, [](char c) { return c >= '0' && c <= '9'; });
}

// Empty fields are kept, so "a__b" split at '_' gives "a", "" and "b", and empty text gives one
// empty part. The parts are views into the input, which must outlive them.
std::vector<std::string_view> detection_split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto cut = text.find(separator);
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

// The four numbers of a usable package full name.
std::optional<std::array<std::uint64_t, 4>> package_version_numbers(std::string_view full_name) {
  const auto fields = detection_split(full_name, '_');
  if (fields.size() != 5 || !fields[3].empty()) return std::nullopt;
  const auto runs = detection_split(fields[1], '.');
  if (runs.size() != 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!detection_all_digits(runs[i])) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(runs[i].data(), runs[i].data() + runs[i].size(), value);
    // A number too large for 64 bits counts as 0 and does not disqualify the package, so it merely
    // ranks low in that position.
    numbers[i] = error == std::errc{} && end == runs[i].data() + runs[i].size() ? value : 0;
  }
  return numbers;
}

std::string detection_file_name(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

struct PackagedApp {
  std::string_view family, exe_name, aumid, variant;
};

// A registered package is not enough: its exe must also exist under the install location. Unlike
// detect_exe_app, this does not look at the company name, because the package was already looked
// up by its exact family.
std::optional<AppInstall> detect_packaged_app(const SystemView& view, const PackagedApp& wanted, AppId app) {
  const std::optional<PackageInfo> package = view.find_package(wanted.family);
  if (!package) return std::nullopt;
  if (!view.exe_info(join_path(package->install_location, wanted.exe_name))) return std::nullopt;
  const auto fields = detection_split(package->full_name, '_');
  // The version is the second field of the full name. The size check covers views whose
  // find_package returns a name without underscores.
  return AppInstall{.version = fields.size() > 1 ? clean_version_text(fields[1]) : std::nullopt,
                    .location = PackageLocation{.install_location = package->install_location,
                                                .exe_name = std::string(wanted.exe_name),
                                                .aumid = std::string(wanted.aumid)},
                    .variant = std::string(wanted.variant),
                    .app = app};
}

// The file counts only if its company name contains the maker in any letter case, so "Microsoft
// Corporation" matches "Microsoft". A missing or unreadable version does not reject the file; the
// install is then returned without one.
std::optional<AppInstall> detect_exe_app(const SystemView& view, std::string_view path, std::string_view maker,
                                         std::optional<std::string_view> variant, AppId app) {
  const std::optional<ExeInfo> info = view.exe_info(path);
  if (!info || !info->company_name) return std::nullopt;
  if (text::to_lowercase(*info->company_name).find(text::to_lowercase(maker)) == std::string::npos) {
    return std::nullopt;
  }
  return AppInstall{.version = info->file_version ? clean_version_text(*info->file_version) : std::nullopt,
                    .location = ExeLocation{std::string(path)},
                    .variant = variant ? std::optional<std::string>(std::string(*variant)) : std::nullopt,
                    .app = app};
}

// A registry path may be stored in quotes. Left in place, the leading quote would make
// is_drive_absolute_path refuse the path and the app would go unfound.
std::optional<std::string> detection_unquoted(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  return std::string(text::trim_char(*value, '"'));
}

// The packaged app wins outright: when it is found, the classic one is not looked for, even if
// both are installed.
std::optional<AppInstall> detect_teams(const SystemView& view) {
  if (auto packaged = detect_packaged_app(
          view, {"MSTeams_8wekyb3d8bbwe", "ms-teams.exe", "MSTeams_8wekyb3d8bbwe!MSTeams", "new_teams"},
          AppId::teams)) {
    return packaged;
  }
  if (const auto local = view.local_app_data()) {
    return detect_exe_app(view, join_path(*local, "Microsoft\\Teams\\current\\Teams.exe"), "Microsoft",
                          "classic_teams", AppId::teams);
  }
  return std::nullopt;
}

// Tries the registry's classic paths in order until one passes, then looks for the packaged app.
// Only when both are present do the running state and then the user's switch decide which one is
// reported.
std::optional<AppInstall> detect_outlook(const SystemView& view, const IsRunning& is_running) {
  constexpr std::string_view kAppPaths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";
  std::vector<std::string> candidates;
  if (auto p = detection_unquoted(view.reg_string(Hive::local_machine, kAppPaths, ""))) candidates.push_back(*p);
  if (auto p = detection_unquoted(view.reg_string(Hive::current_user, kAppPaths, ""))) candidates.push_back(*p);
  if (auto root = view.reg_string(Hive::local_machine, "SOFTWARE\\Microsoft\\Office\\16.0\\Outlook\\InstallRoot",
                                  "Path")) {
    candidates.push_back(join_path(*root, "OUTLOOK.EXE"));
  }
  if (auto root = view.reg_string(Hive::local_machine, "SOFTWARE\\Microsoft\\Office\\ClickToRun", "InstallPath")) {
    candidates.push_back(join_path(*root, "root\\Office16\\OUTLOOK.EXE"));
  }
  std::optional<AppInstall> classic;
  for (const std::string& path : candidates) {
    // A registry value can name some other program, so anything not called OUTLOOK.EXE is skipped
    // before its file is opened.
    if (!text::equals_ignore_ascii_case(detection_file_name(path), "OUTLOOK.EXE")) continue;
    classic = detect_exe_app(view, path, "Microsoft", "classic_outlook", AppId::outlook);
    if (classic) break;
  }
  std::optional<AppInstall> fresh =
      detect_packaged_app(view,
                          {"Microsoft.OutlookForWindows_8wekyb3d8bbwe", "olk.exe",
                           "Microsoft.OutlookForWindows_8wekyb3d8bbwe!Microsoft.OutlookforWindows", "new_outlook"},
                          AppId::outlook);
  // With at most one of them found there is nothing to choose. If both are empty, fresh is
  // returned and is itself nullopt.
  if (!classic || !fresh) return classic ? classic : fresh;
  // A missing or unreadable value compares unequal to 1, so the switch then counts as off.
  const bool switch_on =
      view.reg_dword(Hive::current_user, "Software\\Microsoft\\Office\\16.0\\Outlook\\Preferences", "UseNewOutlook") ==
      1u;
  // is_running may be an empty function. Both flags are then false, and the switch alone decides.
  const bool classic_running = is_running && is_running(*classic);
  const bool new_running = is_running && is_running(*fresh);
  // Exactly one of them running outweighs the switch: if classic runs alone while the switch is
  // on, classic is still reported. If both or neither run, the switch decides.
  if (classic_running != new_running) return classic_running ? classic : fresh;
  return switch_on ? fresh : classic;
}

// The first candidate that passes is returned, so the order sets the priority: the path from the
// registry, then the user's own folder, then the program folders.
std::optional<AppInstall> detect_onedrive(const SystemView& view) {
  constexpr std::string_view kKey = "Software\\Microsoft\\OneDrive";
  std::vector<std::string> candidates;
  if (auto p = detection_unquoted(view.reg_string(Hive::current_user, kKey, "OneDriveTrigger"))) candidates.push_back(*p);
  if (const auto local = view.local_app_data()) candidates.push_back(join_path(*local, "Microsoft\\OneDrive\\OneDrive.exe"));
  const std::vector<std::string> program_files = view.program_files_dirs();
  for (const std::string& folder : program_files) candidates.push_back(join_path(folder, "Microsoft OneDrive\\OneDrive.exe"));
  std::optional<std::string> registry_version;
  if (auto v = view.reg_string(Hive::current_user, kKey, "Version")) registry_version = clean_version_text(*v);
  for (const std::string& path : candidates) {
    if (!text::equals_ignore_ascii_case(detection_file_name(path), "OneDrive.exe")) continue;
    // The variant follows from where the file lies, not from which source named it. A
    // OneDriveTrigger path under a program folder is therefore reported as all_users.
    const bool all_users = std::ranges::any_of(program_files, [&](const std::string& f) { return path_is_inside(path, f); });
    auto found = detect_exe_app(view, path, "Microsoft", all_users ? "all_users" : "per_user", AppId::onedrive);
    if (!found) continue;
    // The registry version replaces the one from the exe, but only if clean_version_text could use
    // it; otherwise the exe's version stays.
    if (registry_version) found->version = registry_version;
    return found;
  }
  return std::nullopt;
}

// The copy in the user's roaming folder is tried before those in the program folders, so it wins
// when both exist. No variant is set, which app_status_result reports as null.
std::optional<AppInstall> detect_zoom(const SystemView& view) {
  std::vector<std::string> candidates;
  if (const auto roaming = view.roaming_app_data()) candidates.push_back(join_path(*roaming, "Zoom\\bin\\Zoom.exe"));
  for (const std::string& folder : view.program_files_dirs()) candidates.push_back(join_path(folder, "Zoom\\bin\\Zoom.exe"));
  for (const std::string& path : candidates) {
    if (auto found = detect_exe_app(view, path, "Zoom", std::nullopt, AppId::zoom)) return found;
  }
  return std::nullopt;
}

}  // namespace

// Accepts "C:\x" and "C:/x", and refuses network paths such as "\\server\share", relative paths
// and "C:x", which depends on the drive's current folder. The length check must come first because
// three characters are indexed.
bool is_drive_absolute_path(std::string_view path) noexcept {
  if (path.size() < 3) return false;
  const char letter = text::ascii_to_lower(path[0]);
  return letter >= 'a' && letter <= 'z' && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::optional<std::string> newest_package(std::span<const std::string> full_names) {
  std::optional<std::size_t> pick;
  std::array<std::uint64_t, 4> best{};
  for (std::size_t i = 0; i < full_names.size(); ++i) {
    const auto numbers = package_version_numbers(full_names[i]);
    if (!numbers) continue;
    // With >=, the later of two equal versions in the list wins.
    if (!pick || *numbers >= best) {
      pick = i;
      best = *numbers;
    }
  }
  if (!pick) return std::nullopt;
  return full_names[*pick];
}

// Version and company name are read independently, and either may stay empty in the result.
// nullopt is kept for a path that is refused or a file whose version resource does not load.
std::optional<ExeInfo> read_company_and_version(const platform::VersionInfo& versions, std::string_view path) {
  // Reading another computer's file would have Windows connect there with the user's credentials.
  if (!is_drive_absolute_path(path)) return std::nullopt;
  auto loaded = versions.load(path);
  if (!loaded || !*loaded) return std::nullopt;
  const platform::VersionResource& resource = **loaded;
  ExeInfo info;
  // The size test must come before the signature is read, since detection_read_u32 does not check
  // bounds; it also covers the reads at 8 and 12 below.
  if (auto root = resource.query("\\");
      root && root->size() >= kFixedFileInfoSize && detection_read_u32(*root, 0) == kFixedFileInfoSignature) {
    // Each 32-bit value packs two parts, the upper one first: high 0x00170001 and low 0x0C8A0003
    // give "23.1.3210.3".
    const std::uint32_t high = detection_read_u32(*root, 8), low = detection_read_u32(*root, 12);
    info.file_version = fmt::format("{}.{}.{}.{}", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  if (auto table = resource.query("\\VarFileInfo\\Translation")) {
    // Each entry holds the language in its low half and the code page in its high half. Bytes 09
    // 04 B0 04 read as 0x04B00409, which leads to the block named "040904b0". An incomplete entry
    // at the end is ignored.
    for (std::size_t at = 0; at + 4 <= table->size(); at += 4) {
      const std::uint32_t entry = detection_read_u32(*table, at);
      pairs.emplace_back(entry & 0xFFFF, entry >> 16);
    }
  }
  // US English with common code pages is tried after the file's own entries, for files whose
  // translation table is missing or names a block that does not exist.
  pairs.emplace_back(0x0409, 0x04B0);
  pairs.emplace_back(0x0409, 0x04E4);
  pairs.emplace_back(0x0409, 0x0000);
  for (const auto& [language, code_page] : pairs) {
    auto value = resource.query(fmt::format("\\StringFileInfo\\{:04x}{:04x}\\CompanyName", language, code_page));
    if (!value) continue;
    const std::string company = detection_utf16_text(*value);
    const std::string_view trimmed = text::trim_text(company);
    // A blank company name does not end the search, because a later language block may hold a real
    // one.
    if (!trimmed.empty()) {
      info.company_name = std::string(trimmed);
      break;
    }
  }
  return info;
}

std::optional<std::string> clean_version_text(std::string_view raw) {
  const std::string_view trimmed = text::trim_text(raw);
  const core::redact::Regex* pattern = app_version_pattern();
  if (pattern == nullptr) return std::nullopt;
  auto found = pattern->find(trimmed);
  if (!found || !*found) return std::nullopt;
  std::string_view version = trimmed.substr((*found)->start, (*found)->end - (*found)->start);
  version = version.substr(0, kVersionTextLimit);  // the match is ASCII: bytes are characters
  // The cut at 30 characters can end on a separator. "1234567890.1234567890.1234567.8" is cut just
  // after its third dot, and this loop then removes that dot.
  while (!version.empty() && (version.back() == '.' || version.back() == ' ' || version.back() == '(')) {
    version.remove_suffix(1);
  }
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

// The build is the third dotted field, so "10.0.19045.3803" gives 19045. Fewer than three fields,
// other characters or a value beyond 32 bits give nullopt, which maker_supports_build treats as
// supported.
std::optional<std::uint32_t> windows_build_number(std::string_view version) {
  const auto fields = detection_split(version, '.');
  if (fields.size() < 3) return std::nullopt;
  std::string_view field = fields[2];
  // from_chars does not accept a plus sign, so a single leading one is removed first.
  if (field.starts_with('+')) field.remove_prefix(1);
  if (!detection_all_digits(field)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::string_view app_text_id(AppId app) noexcept {
  switch (app) {
    case AppId::teams: return "teams";
    case AppId::outlook: return "outlook";
    case AppId::onedrive: return "onedrive";
    case AppId::zoom: return "zoom";
  }
  // Reached only for a value outside the enum; it keeps the function from ending without a return
  // value.
  return "teams";
}

std::string_view app_display_name(AppId app) noexcept {
  switch (app) {
    case AppId::teams: return "Microsoft Teams";
    case AppId::outlook: return "Outlook";
    case AppId::onedrive: return "OneDrive";
    case AppId::zoom: return "Zoom";
  }
  return "Microsoft Teams";
}

// Gives one full exe path for either kind of install, so callers can compare paths without knowing
// how the app was installed.
std::string app_exe_path(const AppLocation& location) {
  if (const auto* exe = std::get_if<ExeLocation>(&location)) return exe->path;
  const auto& package = std::get<PackageLocation>(location);
  return join_path(package.install_location, package.exe_name);
}

bool path_equals_ignore_case(const AppLocation& location, std::string_view other) {
  return text::equals_ignore_ascii_case(app_exe_path(location), other);
}

bool path_is_inside(std::string_view path, std::string_view folder) {
  std::string lowered_folder = text::to_lowercase(folder);
  // The closing backslash makes the match stop at a folder boundary: "C:\Program Files
  // (x86)\a.exe" is not inside "C:\Program Files". It also means that a folder given without a
  // trailing backslash is not inside itself.
  if (!lowered_folder.ends_with('\\')) lowered_folder.push_back('\\');
  return text::to_lowercase(path).starts_with(lowered_folder);
}

// Only Outlook uses is_running, so for the other apps the result does not depend on what is
// running.
std::optional<AppInstall> detect_app(const SystemView& view, AppId app, const IsRunning& is_running) {
  switch (app) {
    case AppId::teams: return detect_teams(view);
    case AppId::outlook: return detect_outlook(view, is_running);
    case AppId::onedrive: return detect_onedrive(view);
    case AppId::zoom: return detect_zoom(view);
  }
  return std::nullopt;
}

}  // namespace mendly::app::functions
