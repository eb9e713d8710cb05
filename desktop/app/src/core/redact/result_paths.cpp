/*
 * Lists, per function id, the paths inside a JSON result whose strings need special handling, and
 * matches those paths step by step while a result is walked. A lookup runs from result_paths
 * through next_result_path to path_segments, which cuts a path into segments. The walker in
 * result_redaction.cpp then narrows the segments with match_result_paths at each level, and
 * has_exhausted tells it that the current value is one a path names. Segments are views into the
 * string literals here, so they stay valid for the whole run.
 */
#include "mendly/app/core/redact/result_paths.h"

#include <algorithm>
#include <array>

namespace mendly::app::core::redact {
namespace {

using namespace std::string_view_literals;

// Strings at these paths are Wi-Fi network names.
constexpr std::array kWifiDetails = {"/network"sv};
constexpr std::array kWifiScan = {"/networks/*/network"sv, "/saved_in_range/*"sv};
constexpr std::array kJoinKnownWifi = {"/network"sv, "/previous"sv};
// Values at these paths become aliases first, and the later walk then skips them. Each row refers
// to an array above, so those arrays need static storage.
constexpr std::array<ResultPathRow, 3> kWifiNamePaths = {{
    {"network.wifi_details", kWifiDetails},
    {"network.wifi_scan", kWifiScan},
    {"network.join_known_wifi", kJoinKnownWifi},
}};

// Strings at these paths are printer names.
constexpr std::array kPrinterQueue = {"/jobs/*/printer"sv};
constexpr std::array kPrinterReadd = {"/name"sv};
constexpr std::array kPrinterField = {"/printer"sv};
constexpr std::array kScannerStatusPrinters = {"/all_in_ones/*/printer"sv};
constexpr std::array kScannerFindPrinters = {"/scanners/*/printer"sv};
constexpr std::array kPrinterSupplies = {"/printers/*/printer"sv, "/supplies/*/printer"sv};
// kPrinterField serves two functions, so a path added to it applies to both.
constexpr std::array<ResultPathRow, 7> kPrinterNamePaths = {{
    {"printer.queue", kPrinterQueue},
    {"printer.readd", kPrinterReadd},
    {"printer.find_on_network", kPrinterField},
    {"printer.set_address", kPrinterField},
    {"scanner.status", kScannerStatusPrinters},
    {"scanner.find_on_network", kScannerFindPrinters},
    {"printer.supplies", kPrinterSupplies},
}};

// Strings at these paths are device models.
constexpr std::array kPrinterListModels = {"/printers/*/model"sv};
constexpr std::array kFoundModel = {"/found_model"sv};
constexpr std::array kScannerStatusModels = {"/all_in_ones/*/model"sv, "/usb/*/model"sv};
constexpr std::array kScannerFindModels = {"/scanners/*/model"sv};
// At these paths only the matching of printer names is switched off; Wi-Fi names are still looked
// for. A function may have rows in several tables: printer.find_on_network is also in
// kPrinterNamePaths, with another path.
constexpr std::array<ResultPathRow, 4> kModelPaths = {{
    {"printer.list", kPrinterListModels},
    {"printer.find_on_network", kFoundModel},
    {"scanner.status", kScannerStatusModels},
    {"scanner.find_on_network", kScannerFindModels},
}};

// Strings at these paths are app ids and app names.
constexpr std::array kBatteryDrain = {"/awake_holders/*/app_id"sv, "/awake_holders/*/name"sv};
constexpr std::array kCameraStatus = {
    "/in_use_by/*/app_id"sv,          "/in_use_by/*/name"sv,
    "/camera_apps_open/*/app_id"sv,   "/camera_apps_open/*/name"sv,
    "/permission_answers/*/app_id"sv, "/permission_answers/*/name"sv,
    "/camera_addons/*/name"sv,
};
// Shared by apps.installed and system.top_apps.
constexpr std::array kAppsList = {"/apps/*/app_id"sv, "/apps/*/name"sv};
constexpr std::array kBrowserAddons = {"/safari/*/name"sv, "/safari/*/app"sv, "/safari/*/app_id"sv,
                                       "/addons/*/name"sv};
constexpr std::array kAppIdAndName = {"/app_id"sv, "/name"sv};
constexpr std::array kUpdates = {"/updates/*/app_id"sv, "/updates/*/name"sv};
// The last path has no "*", so it matches only where "restarts" is an object, not an array.
constexpr std::array kCrashReports = {"/apps/*/app_id"sv, "/apps/*/name"sv, "/apps/*/add_on"sv,
                                      "/restarts/add_on"sv};
constexpr std::array kLoginItems = {"/items/*/name"sv};
constexpr std::array kName = {"/name"sv};
constexpr std::array kSettingsApp = {"/settings_app/app_id"sv, "/settings_app/name"sv};
// At these paths neither printer nor Wi-Fi names are matched, while the other redaction passes
// still run. This wins over a model path that ends at the same value.
constexpr std::array<ResultPathRow, 11> kAppPaths = {{
    {"battery.drain_report", kBatteryDrain},
    {"camera.status", kCameraStatus},
    {"apps.installed", kAppsList},
    {"browser.addons", kBrowserAddons},
    {"apps.remove", kAppIdAndName},
    {"apps.update_status", kUpdates},
    {"system.crash_reports", kCrashReports},
    {"system.login_items", kLoginItems},
    {"system.set_login_item", kName},
    {"system.top_apps", kAppsList},
    {"system.update_status", kSettingsApp},
}};

// Segments are compared as plain text. "*" matches array elements because the walker passes "*"
// for each of them.
void keep_matching(const std::vector<PathSegments>& entries, std::string_view segment,
                   std::vector<PathSegments>& out) {
  for (const PathSegments& entry : entries) {
    // The empty check must come first, since front() on an empty entry is undefined.
    if (entry.empty() || entry.front() != segment) continue;
    // Dropping the last segment leaves an empty entry, which is kept on purpose: it is what
    // has_exhausted looks for.
    out.emplace_back(entry.begin() + 1, entry.end());
  }
}

}  // namespace

const std::span<const ResultPathRow> WIFI_NAME_PATHS = kWifiNamePaths;
const std::span<const ResultPathRow> PRINTER_NAME_PATHS = kPrinterNamePaths;
const std::span<const ResultPathRow> MODEL_PATHS = kModelPaths;
const std::span<const ResultPathRow> APP_PATHS = kAppPaths;

PathSegments path_segments(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  PathSegments segments;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    segments.push_back(path.substr(from, slash == std::string_view::npos ? slash : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return segments;
}

// Hands out one path per call and leaves the cursor where the next call resumes, so pass the same
// table and id until it returns nullopt. Several rows with the same id all contribute.
std::optional<PathSegments> next_result_path(std::span<const ResultPathRow> table,
                                             std::string_view function_id, ResultPathCursor& cursor) {
  while (cursor.row < table.size()) {
    const ResultPathRow& row = table[cursor.row];
    if (row.function_id == function_id && cursor.path < row.paths.size()) {
      return path_segments(row.paths[cursor.path++]);
    }
    ++cursor.row;
    // Without this reset, the next matching row would lose its first paths.
    cursor.path = 0;
  }
  return std::nullopt;
}

std::vector<PathSegments> result_paths(std::span<const ResultPathRow> table, std::string_view function_id) {
  std::vector<PathSegments> paths;
  ResultPathCursor cursor;
  while (auto segments = next_result_path(table, function_id, cursor)) paths.push_back(std::move(*segments));
  return paths;
}

// False for an empty list, so a function without paths gets the ordinary treatment throughout.
bool has_exhausted(std::span<const PathSegments> entries) noexcept {
  return std::ranges::any_of(entries, [](const PathSegments& entry) { return entry.empty(); });
}

ResultPathRules match_result_paths(const ResultPathRules& rules, std::string_view segment) {
  ResultPathRules below;
  keep_matching(rules.model_paths, segment, below.model_paths);
  keep_matching(rules.app_paths, segment, below.app_paths);
  keep_matching(rules.aliased_paths, segment, below.aliased_paths);
  return below;
}

}  // namespace mendly::app::core::redact
