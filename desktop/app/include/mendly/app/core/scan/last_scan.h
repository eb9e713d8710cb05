#pragma once
// The last health scan: `system.health_scan` run through the same path as the agent's calls,
// kept as the setting "last_scan" ({"at": ms, "result": ...}, `at` first), read back by the
// home screen, the tray, the device record of a new problem and the background watch.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/common/function_outcome.h"

namespace mendly::app::shell {
class Shell;
}

namespace mendly::app::core {

struct Core;

inline constexpr std::string_view kHealthScanFunction = "system.health_scan";

struct LastScan {
  std::int64_t at = 0;    // Unix ms at which the scan finished
  nlohmann::json result;  // as it came out of the privacy filter
  friend bool operator==(const LastScan&, const LastScan&) = default;
};

[[nodiscard]] std::string write_last_scan(const LastScan& scan);
// The stored form back; none when it is no LastScan (other keys are ignored).
[[nodiscard]] std::optional<LastScan> parse_last_scan(std::string_view text);

enum class ScanRun {
  full,        // a recorded function run (the command scan_run)
  check_only,  // an unrecorded check (the background watch)
};

// The scan, kept when it ended ok (a failure to keep it is logged and the scan still given), or
// the outcome of a run that did not end ok.
[[nodiscard]] std::expected<LastScan, common::FunctionOutcome> save_last_scan(Core& core, ScanRun run);
// None when nothing readable is kept. Never fails.
[[nodiscard]] std::optional<LastScan> load_last_scan(Core& core);

// The answer of the command scan_run once its task is over: the scan, after the tray icon is
// redrawn for it; or the outcome's JSON form; or, when the task gave nothing (an internal
// fault), {"status":"error","code":"run_failed","message":...} in the UI language.
using ScanTaskResult = std::optional<std::expected<LastScan, common::FunctionOutcome>>;
[[nodiscard]] std::expected<LastScan, nlohmann::json> finish_scan_run(shell::Shell& app, ScanTaskResult task);
// The body of scan_run: the scan on the calling thread, then finish_scan_run.
[[nodiscard]] std::expected<LastScan, nlohmann::json> scan_run(Core& core, shell::Shell& app);

}  // namespace mendly::app::core
