/*
 * Runs a health scan, keeps its latest result as JSON text in the settings table and reads it
 * back. scan_run takes the whole path: save_last_scan makes the call and stores time and result,
 * then finish_scan_run hands back the scan and refreshes the tray icon, or turns a failure into
 * JSON. load_last_scan goes the other way, from the stored row through parse_last_scan. The writer
 * and the parser must agree on the two members, at and result.
 */
#include "mendly/app/core/scan/last_scan.h"

#include <exception>
#include <limits>
#include <variant>

#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/core/watch/watch_cards.h"
#include "mendly/app/shell/tray/tray_icon.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_tree.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"

namespace mendly::app::core {

namespace {

constexpr std::string_view kLastScanLog = "mendly_desktop_lib::core::scan";

// A whole number in the signed 64-bit range.
std::optional<std::int64_t> signed_value(const base::json::Number& number) {
  // A whole number may be held as signed or unsigned, so both are tried. 9223372036854775807
  // passes; 9223372036854775808 is past the signed maximum and gives nothing.
  if (const auto* negative = std::get_if<std::int64_t>(&number)) return *negative;
  if (const auto* positive = std::get_if<std::uint64_t>(&number)) {
    if (*positive <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*positive);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string write_last_scan(const LastScan& scan) {
  std::string out = "{\"at\":";
  out += std::to_string(scan.at);
  out += ",\"result\":";
  base::json::append_compact(out, scan.result);
  out.push_back('}');
  return out;
}

// Text after the JSON value, a repeated at or result, an at that is no whole number, or either one
// missing refuses the whole text. Members with other keys are ignored.
std::optional<LastScan> parse_last_scan(std::string_view text) {
  base::json::Reader reader(text);
  auto tree = base::json::read_tree(reader);
  if (!tree || !reader.finish()) return std::nullopt;
  const auto* members = tree->as_object();
  if (members == nullptr) return std::nullopt;
  std::optional<std::int64_t> at;
  std::optional<nlohmann::json> result;
  for (const auto& member : *members) {
    if (member.key == "at") {
      const auto* number = member.value.as_number();
      const auto value = number != nullptr ? signed_value(*number) : std::nullopt;
      if (at || !value) return std::nullopt;
      at = *value;
    } else if (member.key == "result") {
      if (result) return std::nullopt;
      result = base::json::to_json(member.value);
    }
  }
  if (!at || !result) return std::nullopt;
  return LastScan{.at = *at, .result = std::move(*result)};
}

std::expected<LastScan, common::FunctionOutcome> save_last_scan(Core& core, ScanRun run) {
  const std::int64_t start = core.store.now_ms();
  const common::CallRequest call{.call_id = "scan_" + std::to_string(start),
                                 .function = std::string(kHealthScanFunction),
                                 .problem_id = std::nullopt,
                                 .params = nullptr};
  common::FunctionOutcome outcome =
      run == ScanRun::full ? run_function_call(core, call, Record::yes) : run_check_function(core, call);
  const common::OkOutcome* ok = outcome.ok();
  if (ok == nullptr) return std::unexpected(std::move(outcome));
  // The clock is read again, so at marks the end of the scan while the call id carries its start.
  LastScan scan{.at = core.store.now_ms(), .result = ok->result};
  // A failed write is only logged: the scan itself succeeded, so the caller still gets its result.
  if (auto kept = set_setting_text(core.store, setting_keys::last_scan, write_last_scan(scan)); !kept) {
    base::log::warn(kLastScanLog, "could not keep the scan result: {}", kept.error().text());
  }
  return scan;
}

std::optional<LastScan> load_last_scan(Core& core) {
  // Declared before the statement and so destroyed after it: the store stays locked until the text
  // has been read.
  auto held = core.store.lock();
  auto statement = held.connection().prepare("SELECT value FROM settings WHERE key = ?1");
  if (!statement || !statement->bind(1, setting_keys::last_scan)) return std::nullopt;
  const auto step = statement->step();
  if (!step || *step == sqlite::StepResult::done) return std::nullopt;
  auto text = statement->column_text(0);
  if (!text) return std::nullopt;
  return parse_last_scan(*text);
}

// An empty task means the run threw before it had an outcome; a filled one that holds an error is
// a call that ended without an ok result.
std::expected<LastScan, nlohmann::json> finish_scan_run(shell::Shell& app, ScanTaskResult task) {
  if (!task) {
    nlohmann::json failure = nlohmann::json::object();
    failure["status"] = "error";
    failure["code"] = "run_failed";
    failure["message"] = std::string(ui_texts().scan_failed);
    return std::unexpected(std::move(failure));
  }
  if (!*task) return std::unexpected(common::outcome_to_json(task->error()));
  // The level is worked out from a copy, before the scan is moved out to the caller.
  shell::update_tray_icon(app, scan_attention_level(std::optional<LastScan>(**task)));
  return std::move(**task);
}

std::expected<LastScan, nlohmann::json> scan_run(Core& core, shell::Shell& app) {
  // Stays empty if save_last_scan throws, which finish_scan_run reports as run_failed.
  ScanTaskResult task;
  try {
    task = save_last_scan(core, ScanRun::full);
  } catch (const std::exception& fault) {
    base::log::error(kLastScanLog, "the scan stopped on an internal fault: {}", fault.what());
  } catch (...) {
    base::log::error(kLastScanLog, "the scan stopped on an internal fault: {}", "unknown");
  }
  return finish_scan_run(app, std::move(task));
}

}  // namespace mendly::app::core
