/*
 * Reads single values under HKEY_LOCAL_MACHINE and turns a failed read into an empty optional,
 * dropping the reason for the failure.
 */
#include "mendly/app/core/windows/hklm.h"

#include "mendly/base/text.h"

namespace mendly::app::core {

std::optional<std::uint32_t> hklm_dword(const platform::Registry& registry, std::string_view key,
                                        std::string_view name) {
  auto value = platform::read_dword(registry, platform::Hive::local_machine, key, name);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::string> hklm_string(const platform::Registry& registry, std::string_view key,
                                       std::string_view name) {
  // read_string already stops at the first NUL and replaces unpaired surrogates.
  auto value = platform::read_string(registry, platform::Hive::local_machine, key, name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = base::text::trim_text(*value);
  // A value of nothing but white space counts as missing, so callers never get an empty string and
  // need no check of their own.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace mendly::app::core
