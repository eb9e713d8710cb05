/*
 * Answers the questions app detection asks about a PC, covering packages, registry values, exe
 * files and known folders, through the platform interfaces in windows_. An interface may be null,
 * and callers then get the same empty answer as for an item that does not exist. Text is cleaned
 * on the way out, so detection gets UTF-8 paths without a NUL tail and registry strings that are
 * never blank. Nothing is kept between calls, so each call reads the current state of the PC.
 */
#include "mendly/app/functions/windows/apps.h"

#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/text.h"
#include "mendly/common/windows_paths.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/packages.h"
#include "mendly/platform/win_errors.h"

namespace mendly::app::functions {

// Does two ask-for-size-then-read exchanges: one for the family's full names, one for the install
// path of the name newest_package picks. A failure at any step ends in nullopt, without a retry.
std::optional<PackageInfo> StandardSystemView::find_package(std::string_view family) const {
  if (!windows_.packages) return std::nullopt;
  const platform::Packages& packages = *windows_.packages;
  const platform::PackageNamesAnswer sizes = packages.packages_by_family(family, 0, 0);
  // A zero-sized request for an installed family fails with insufficient_buffer and reports the
  // room needed. Success at this point means there was nothing to list.
  if (sizes.error != platform::win_error::insufficient_buffer || sizes.count == 0 || sizes.buffer_length == 0) {
    return std::nullopt;
  }
  // The set of packages can grow between the two calls; the sizes are then too small and the error
  // check below gives nullopt.
  const platform::PackageNamesAnswer listed = packages.packages_by_family(family, sizes.count, sizes.buffer_length);
  if (listed.error != 0) return std::nullopt;
  std::vector<std::string> names;
  for (const std::u16string& name : listed.full_names) {
    if (!name.empty()) names.push_back(base::text::utf16_to_utf8(name));
  }
  // newest_package skips names it cannot parse, so a non-empty list can still yield no choice.
  std::optional<std::string> chosen = newest_package(names);
  if (!chosen) return std::nullopt;
  const platform::PackagePathAnswer size = packages.package_path(*chosen, 0);
  if (size.error != platform::win_error::insufficient_buffer || size.length == 0) return std::nullopt;
  const platform::PackagePathAnswer path = packages.package_path(*chosen, size.length);
  if (path.error != 0) return std::nullopt;
  std::u16string_view units = path.path;
  // The answer can include the terminating NUL, which would otherwise end up in the middle of
  // paths joined onto install_location.
  if (const auto nul = units.find(u'\0'); nul != std::u16string_view::npos) units = units.substr(0, nul);
  if (units.empty()) return std::nullopt;
  return PackageInfo{.full_name = std::move(*chosen), .install_location = base::text::utf16_to_utf8(units)};
}

std::optional<std::string> StandardSystemView::reg_string(platform::Hive hive, std::string_view key,
                                                          std::string_view name) const {
  if (!windows_.registry) return std::nullopt;
  auto text = platform::read_string(*windows_.registry, hive, key, name);
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::text::trim_text(*text);
  // A blank value counts as missing, so detection never builds a candidate path from empty text.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::uint32_t> StandardSystemView::reg_dword(platform::Hive hive, std::string_view key,
                                                           std::string_view name) const {
  if (!windows_.registry) return std::nullopt;
  auto value = platform::read_dword(*windows_.registry, hive, key, name);
  if (!value) return std::nullopt;
  return *value;
}

std::vector<std::string> StandardSystemView::reg_subkeys(platform::Hive hive, std::string_view key) const {
  if (!windows_.registry) return {};
  auto opened = windows_.registry->open_key(hive, key);
  if (!opened) return {};
  return list_reg_subkeys(**opened);
}

// nullopt means there is no usable file, while an empty ExeInfo means the file is there but its
// version data could not be read. detect_packaged_app accepts the second case; detect_exe_app
// refuses it for lack of a company name.
std::optional<ExeInfo> StandardSystemView::exe_info(std::string_view path) const {
  // A path on another computer would have Windows connect there with the user's credentials.
  if (!is_drive_absolute_path(path) || !windows_.file_system) return std::nullopt;
  auto facts = windows_.file_system->facts(path, platform::Follow::yes);
  if (!facts || facts->is_directory() || facts->is_reparse_point()) return std::nullopt;
  if (windows_.version_info) {
    if (auto info = read_company_and_version(*windows_.version_info, path)) return info;
  }
  return ExeInfo{};
}

std::optional<std::string> StandardSystemView::local_app_data() const {
  if (!windows_.known_folders) return std::nullopt;
  return common::known_folder_path(*windows_.known_folders, platform::KnownFolder::local_app_data);
}

std::optional<std::string> StandardSystemView::roaming_app_data() const {
  if (!windows_.known_folders) return std::nullopt;
  return common::known_folder_path(*windows_.known_folders, platform::KnownFolder::roaming_app_data);
}

std::vector<std::string> StandardSystemView::program_files_dirs() const {
  if (!windows_.known_folders) return {};
  return common::program_files_dirs(*windows_.known_folders);
}

}  // namespace mendly::app::functions
