#pragma once
// browser.addons: the add-ons of the Chrome, Edge, Brave and Firefox profiles, those that did not
// come from a store or that take over a browser setting first; which browser settings machine or
// user policy fixes; and whether an organization manages the PC. Reads only.
//
// What callers rely on: every unreadable file, missing member or registry value only removes
// what it would have said; the only failure is a missing app-data folder ("unreadable").
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/browser/discovery.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

enum class AddonSource { store, program, policy, folder };
[[nodiscard]] std::string_view addon_source_text(AddonSource source) noexcept;

struct AddonRecord {
  std::string name;
  std::vector<std::string> takes_over;
  std::optional<bool> on;
  Browser browser = Browser::chrome;
  AddonSource from = AddonSource::store;
  friend bool operator==(const AddonRecord&, const AddonRecord&) = default;
};

struct BrowserPolicies {
  Browser browser = Browser::chrome;
  std::vector<std::string> sets;
};

using ManifestReader = std::function<std::optional<nlohmann::json>(std::string_view id)>;

[[nodiscard]] ToolResult list_browser_addons(const BrowserSystem& system, bool managed);
[[nodiscard]] ToolResult run_browser_addons(const platform::Platform& windows, const nlohmann::json& params);

[[nodiscard]] std::vector<AddonRecord> read_chromium_extensions(Browser browser, std::string_view secure_preferences,
                                                                std::string_view preferences,
                                                                const ManifestReader& read_manifest);
[[nodiscard]] std::vector<AddonRecord> read_firefox_addons(std::string_view extensions_json);
[[nodiscard]] std::optional<AddonRecord> firefox_addon_entry(const nlohmann::json& element);
[[nodiscard]] std::optional<nlohmann::json> read_extension_manifest(const platform::FileSystem& files,
                                                                     std::string_view profile_folder,
                                                                     std::string_view id);
[[nodiscard]] std::optional<std::string> localized_extension_name(const platform::FileSystem& files,
                                                                   const std::vector<std::string>& candidates,
                                                                   std::string_view version_folder,
                                                                   std::string_view name);
[[nodiscard]] std::optional<std::string> extension_message(const nlohmann::json& messages, std::string_view name);
[[nodiscard]] std::optional<std::string> clean_addon_name(std::string_view text);
[[nodiscard]] std::vector<std::string> addon_takes_over(const nlohmann::json& manifest);

[[nodiscard]] std::vector<std::string> policy_sets(const SystemView& view, Browser browser);
[[nodiscard]] bool policy_value_set(const SystemView& view, std::string_view policy_key, std::string_view suffix,
                                    std::string_view value_name);
[[nodiscard]] bool extension_settings_forced(const SystemView& view, std::string_view policy_key);

[[nodiscard]] nlohmann::json build_addons_result(const std::vector<Browser>& found,
                                                 const std::vector<BrowserPolicies>& policies, bool managed,
                                                 std::vector<AddonRecord> records);

}  // namespace mendly::app::functions
