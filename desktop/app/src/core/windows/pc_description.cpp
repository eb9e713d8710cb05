/*
 * Builds readable descriptions of the PC from HKEY_LOCAL_MACHINE: Windows version, maker with
 * model, and processor name. Each is read through the hklm helpers and comes back unset when a
 * value it cannot do without is missing or unusable. bios_model hands the raw texts to
 * maker_model_text, which filters out placeholders before it joins them.
 */
#include "mendly/app/core/windows/pc_description.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "mendly/app/core/windows/hklm.h"
#include "mendly/base/text.h"

namespace mendly::app::core {
namespace {

// What firmware vendors leave in the maker and model fields of boards nobody filled in.
constexpr std::array<std::string_view, 8> kModelPlaceholders = {
    "oem",
    "none",
    "o.e.m.",
    "default string",
    "not applicable",
    "system manufacturer",
    "system product name",
    "to be filled by o.e.m.",
};

bool is_ascii_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> windows_version(const platform::Registry& registry) {
  const auto major = hklm_dword(registry, kCurrentVersionKey, "CurrentMajorVersionNumber");
  const auto minor = hklm_dword(registry, kCurrentVersionKey, "CurrentMinorVersionNumber");
  if (!major || !minor) return std::nullopt;
  const auto build = hklm_string(registry, kCurrentVersionKey, "CurrentBuildNumber");
  // is_ascii_digits alone would accept an empty text, but hklm_string never returns one.
  if (!build || !is_ascii_digits(*build)) return std::nullopt;
  std::string version = fmt::format("{}.{}.{}", *major, *minor, *build);
  // The revision is optional: 10, 0, "22631" and 3007 give "10.0.22631.3007", and without UBR the
  // result stays "10.0.22631".
  if (const auto revision = hklm_dword(registry, kCurrentVersionKey, "UBR")) {
    version += fmt::format(".{}", *revision);
  }
  return version;
}

// Only a text that equals a placeholder as a whole, in any ASCII letter case, is dropped: "OEM"
// goes, "OEM Board" stays. The result still points into the caller's text, which must outlive it.
std::optional<std::string_view> drop_placeholder(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string lower = base::text::ascii_lowercase(*text);
  if (std::ranges::find(kModelPlaceholders, std::string_view(lower)) != kModelPlaceholders.end()) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> maker_model_text(std::optional<std::string_view> maker,
                                      std::optional<std::string_view> model) {
  // The model decides: without one there is no description, even if the maker is known, while a
  // model without a maker stands alone.
  model = drop_placeholder(model);
  if (!model) return std::nullopt;
  maker = drop_placeholder(maker);
  if (!maker) return std::string(*model);
  // "Dell Inc." with "Dell Inc. XPS 13" must not become "Dell Inc. Dell Inc. XPS 13".
  if (base::text::to_lowercase(*model).starts_with(base::text::to_lowercase(*maker))) {
    return std::string(*model);
  }
  return fmt::format("{} {}", *maker, *model);
}

std::optional<std::string> bios_model(const platform::Registry& registry) {
  const auto system_maker = hklm_string(registry, kBiosKey, "SystemManufacturer");
  const auto system_model = hklm_string(registry, kBiosKey, "SystemProductName");
  const auto board_maker = hklm_string(registry, kBiosKey, "BaseBoardManufacturer");
  const auto board_model = hklm_string(registry, kBiosKey, "BaseBoardProduct");
  // The board pair is used only when the system model is missing or a placeholder. Maker and model
  // come from the same pair and are never mixed.
  if (auto model = maker_model_text(system_maker, system_model)) return model;
  return maker_model_text(board_maker, board_model);
}

std::optional<std::string> cpu_name(const platform::Registry& registry) {
  const auto raw = hklm_string(registry, kProcessorKey, "ProcessorNameString");
  if (!raw) return std::nullopt;
  // Intel pads the brand string with runs of spaces ("Intel(R) Core(TM)    i7").
  std::string out;
  bool pending_space = false;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    const auto decoded = base::text::decode_utf8_char(rest);
    if (decoded.valid && base::text::is_white_space(decoded.value)) {
      pending_space = true;
    } else {
      // A run of white space is written as one space, and only once a further character follows,
      // so none ends up at either end.
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.append(rest.substr(0, decoded.length));
    }
    rest.remove_prefix(decoded.length);
  }
  return out;
}

}  // namespace mendly::app::core
