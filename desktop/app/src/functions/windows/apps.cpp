#include "mendly/app/functions/windows/apps.h"

#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/text.h"
#include "mendly/common/windows_paths.h"

namespace mendly::app::functions {

std::optional<std::string> StandardSystemView::reg_string(platform::Hive hive, std::string_view key,
                                                          std::string_view name) const {
  if (!windows_.registry) return std::nullopt;
  auto text = platform::read_string(*windows_.registry, hive, key, name);
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::text::trim_text(*text);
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

std::vector<std::string> StandardSystemView::program_files_dirs() const {
  if (!windows_.known_folders) return {};
  return common::program_files_dirs(*windows_.known_folders);
}

}  // namespace mendly::app::functions
