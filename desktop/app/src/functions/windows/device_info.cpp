/*
 * Builds the summary of the PC as JSON: model, chip, Windows edition, memory, uptime and size of
 * the system volume. read_device_info fetches the raw registry texts and the tick count, then
 * hands the texts to parse_build_number and windows_edition_text, which touch no port. Missing
 * readings fall back to fixed texts, a zero uptime or an absent storage key, so the function
 * always returns an object.
 */
#include "mendly/app/functions/windows/device_info.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "mendly/app/core/windows/hklm.h"
#include "mendly/app/core/windows/pc_description.h"
#include "mendly/app/functions/windows/memory.h"
#include "mendly/app/functions/windows/sizes.h"
#include "mendly/app/functions/windows/volumes.h"
#include "mendly/base/text.h"
#include "mendly/platform/system_info.h"

namespace mendly::app::functions {
namespace {

constexpr std::uint32_t kFirstWindows11Build = 22'000;

}  // namespace

// Accepts decimal digits with one optional leading plus, and nothing else. "+22631" gives 22631;
// "++1", "-5", "22631 " and "4294967296", which passes 32 bits, give nullopt.
std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// For example, "Windows 10 Pro", build 22631, "23H2" and version line "10.0.22631" become "Windows
// 11 Pro 23H2 (10.0.22631)". Without a build number the product name stays as it is.
std::string windows_edition_text(std::optional<std::string_view> product_name,
                                 std::optional<std::uint32_t> build,
                                 std::optional<std::string_view> display_version,
                                 std::optional<std::string_view> version_line) {
  std::string text(product_name.value_or("Windows"));
  // Windows 11 still calls itself Windows 10 in its product name.
  if (build && *build >= kFirstWindows11Build)
    base::text::replace_all(text, "Windows 10", "Windows 11");
  if (display_version) {
    // A blank display version adds nothing, not even the separating space.
    if (const std::string_view trimmed = base::text::trim_text(*display_version); !trimmed.empty()) {
      text += ' ';
      text += trimmed;
    }
  }
  if (version_line) {
    text += " (";
    text += *version_line;
    text += ')';
  }
  return text;
}

nlohmann::json read_device_info(const platform::Platform& windows) {
  std::optional<std::string> version_line, build_text, product_name, display_version, model, chip;
  if (windows.registry) {
    const platform::Registry& registry = *windows.registry;
    version_line = core::windows_version(registry);
    build_text = core::hklm_string(registry, core::kCurrentVersionKey, "CurrentBuildNumber");
    product_name = core::hklm_string(registry, core::kCurrentVersionKey, "ProductName");
    display_version = core::hklm_string(registry, core::kCurrentVersionKey, "DisplayVersion");
  }
  // Without the system information port the uptime is reported as 0.0 hours.
  const std::uint64_t uptime_ms = windows.system_info ? windows.system_info->tick_count_ms() : 0;
  if (windows.registry) {
    model = core::bios_model(*windows.registry);
    chip = core::cpu_name(*windows.registry);
  }
  const std::optional<std::uint32_t> build = build_text ? parse_build_number(*build_text) : std::nullopt;

  nlohmann::json result = nlohmann::json::object();
  result["model"] = model.value_or("PC");
  result["chip"] = chip.value_or("unknown");
  result["os_version"] = windows_edition_text(product_name, build, display_version, version_line);
  result["memory_gb"] = installed_memory_gb(windows, memory_reading(windows));
  // Tenths of an hour, halves away from zero.
  const std::uint64_t tenths = uptime_ms / 360'000 + (uptime_ms % 360'000 >= 180'000 ? 1 : 0);
  // A tenth of an hour is 360,000 ms. An uptime of 5,580,000 ms gives 15 whole tenths and a
  // remainder of 180,000, which rounds up to 16, or 1.6 hours.
  result["uptime_hours"] = static_cast<double>(tenths) / 10.0;
  // The first system volume supplies the size. If none is listed, storage_total_gb is left out of
  // the result.
  for (const VolumeInfo& volume : list_volumes(windows)) {
    if (!volume.is_system) continue;
    result["storage_total_gb"] = gb_whole_from_tenths(gb_tenths(volume.total_bytes));
    break;
  }
  return result;
}

}  // namespace mendly::app::functions
