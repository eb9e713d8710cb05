/*
 * Connects catalog function ids to their code and carries each run or undo to the place where it
 * executes. Dispatch sends functions that need admin rights to the helper; the rest go through
 * run_locally, which picks a built-in tool on a time-limited worker or a script. The built-in
 * tools are mostly thin adapters that read loosely typed parameters or saved undo data and pass
 * plain values on. The registry has to be filled before a dispatch, because a built-in id it does
 * not hold is answered as not built.
 */
#include "mendly/app/functions/windows/mod.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <variant>

#include "mendly/app/core/core.h"
#include "mendly/app/functions/cleanup/cleanup.h"
#include "mendly/app/functions/windows/space.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/functions/network/network_link.h"
#include "mendly/app/functions/windows/addons/addons.h"
#include "mendly/app/functions/windows/apps/app_status.h"
#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/app/functions/windows/apps/teams_cache.h"
#include "mendly/app/functions/windows/audio/audio_control.h"
#include "mendly/app/functions/windows/battery.h"
#include "mendly/app/functions/windows/bluetooth/bluetooth_status.h"
#include "mendly/app/functions/windows/camera/camera_status.h"
#include "mendly/app/functions/windows/browser/block_tool.h"
#include "mendly/app/functions/windows/browser/notification_sites.h"
#include "mendly/app/functions/windows/device_info.h"
#include "mendly/app/functions/windows/disk_health.h"
#include "mendly/app/functions/windows/display/display_status.h"
#include "mendly/app/functions/windows/drain.h"
#include "mendly/app/functions/windows/health_scan.h"
#include "mendly/app/functions/windows/memory.h"
#include "mendly/app/functions/windows/printers/lookup/find_on_network.h"
#include "mendly/app/functions/windows/network/wifi.h"
#include "mendly/app/functions/windows/network/windows_wifi.h"
#include "mendly/app/functions/windows/printers/printer_tools.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/app/functions/windows/scanner/scanner_find.h"
#include "mendly/app/functions/windows/scanner/scanner_status.h"
#include "mendly/app/functions/windows/speed/speed_test.h"
#include "mendly/app/functions/windows/startup.h"
#include "mendly/app/functions/windows/supplies/supplies.h"
#include "mendly/app/functions/windows/volumes.h"
#include "mendly/base/slow_probe.h"
#include "mendly/common/script_runner.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::string_view kWrongPlatform = "This function does not run on this platform.";
constexpr std::string_view kNoScript = "No script for this platform.";

// A tool made of a run adapter and, for tools that have one, an undo adapter. The run of a tool
// with an undo keeps its undo data in the note before it changes anything.
using RunAdapter = ToolResult (*)(const platform::Platform&, const json&);
using NotingRunAdapter = ToolResult (*)(const platform::Platform&, const json&, const UndoNote&);
using UndoAdapter = ToolResult (*)(const platform::Platform&, const json&);

// (Two templates rather than a null default: GCC 12 cannot always fold a comparison of a
// function's address with null in a constant expression.)
template <RunAdapter Run>
class AdapterTool final : public BuiltinFunction {
 public:
  // Only the form without a note is overridden here; the form with a note, which builtin_outcome
  // calls, is left to the base class.
  ToolResult run(const platform::Platform& windows, const json& params) const override {
    return Run(windows, params);
  }
  ToolResult undo(const platform::Platform& /*windows*/, const json& undo_data) const override {
    return default_undo(undo_data);
  }
};

template <NotingRunAdapter Run, UndoAdapter Undo>
class AdapterToolWithUndo final : public BuiltinFunction {
 public:
  // Without a note from the caller the adapter still needs one, so it gets an empty UndoNote.
  ToolResult run(const platform::Platform& windows, const json& params) const override {
    return Run(windows, params, UndoNote{});
  }
  // The form builtin_outcome uses, so the caller's note reaches the adapter.
  ToolResult run(const platform::Platform& windows, const json& params, const UndoNote& note) const override {
    return Run(windows, params, note);
  }
  ToolResult undo(const platform::Platform& windows, const json& undo_data) const override {
    return Undo(windows, undo_data);
  }
};

// The number of template arguments picks between the two make_tool templates: one address makes a
// tool without undo, two make one with it. Both have the same signature, so either fits the table
// as a plain function pointer.
template <RunAdapter Run>
std::unique_ptr<const BuiltinFunction> make_tool() {
  return std::make_unique<AdapterTool<Run>>();
}

template <NotingRunAdapter Run, UndoAdapter Undo>
std::unique_ptr<const BuiltinFunction> make_tool() {
  return std::make_unique<AdapterToolWithUndo<Run, Undo>>();
}

// The 41 tools, declared once.
constexpr BuiltinToolEntry kBuiltinTools[] = {
    {"system.health_scan", &make_tool<&run_system_health_scan>},
    {"system.device_info", &make_tool<&run_system_device_info>},
    {"system.memory_pressure", &make_tool<&run_system_memory_pressure>},
    {"system.disk_space", &make_tool<&run_system_disk_space>},
    {"system.disk_health", &make_tool<&run_system_disk_health>},
    {"battery.health", &make_tool<&run_battery_health>},
    {"battery.drain_report", &make_tool<&run_battery_drain_report>},
    {"system.top_apps", &make_tool<&run_system_top_apps>},
    {"system.quit_app", &make_tool<&run_system_quit_app, &undo_system_quit_app>},
    {"system.login_items", &make_tool<&run_system_login_items>},
    {"system.set_login_item", &make_tool<&run_system_set_login_item, &undo_system_set_login_item>},
    {"printer.check_reachable", &make_tool<&run_printer_check_reachable>},
    {"printer.list", &make_tool<&run_printer_list>},
    {"printer.queue", &make_tool<&run_printer_queue>},
    {"printer.find_on_network", &make_tool<&run_printer_find_on_network>},
    {"scanner.status", &make_tool<&run_scanner_status>},
    {"scanner.find_on_network", &make_tool<&run_scanner_find_on_network>},
    {"network.dns_test", &make_tool<&run_network_dns_test>},
    {"network.wifi_details", &make_tool<&run_network_wifi_details>},
    {"network.wifi_scan", &make_tool<&run_network_wifi_scan>},
    {"network.join_known_wifi", &make_tool<&run_network_join_known_wifi, &undo_network_join_known_wifi>},
    {"network.forget_wifi", &make_tool<&run_network_forget_wifi>},
    {"network.wifi_power_cycle", &make_tool<&run_network_wifi_power_cycle>},
    {"network.speed_test", &make_tool<&run_network_speed_test>},
    {"cleanup.scan", &make_tool<&run_cleanup_scan>},
    {"cleanup.clean", &make_tool<&run_cleanup_clean, &undo_cleanup_clean>},
    {"audio.status", &make_tool<&run_audio_status>},
    {"audio.set_volume", &make_tool<&run_audio_set_volume, &undo_audio_set_volume>},
    {"audio.set_mic_level", &make_tool<&run_audio_set_mic_level, &undo_audio_set_mic_level>},
    {"audio.play_test_sound", &make_tool<&run_audio_play_test_sound>},
    {"bluetooth.status", &make_tool<&run_bluetooth_status>},
    {"display.status", &make_tool<&run_display_status>},
    {"camera.status", &make_tool<&run_camera_status>},
    {"apps.app_status", &make_tool<&run_apps_app_status>},
    {"apps.restart_app", &make_tool<&run_apps_restart_app>},
    {"apps.clear_cache", &make_tool<&run_apps_clear_cache, &undo_apps_clear_cache>},
    {"browser.notification_sites", &make_tool<&run_browser_notification_sites>},
    {"browser.block_notifications",
     &make_tool<&run_browser_block_notifications, &undo_browser_block_notifications>},
    {"browser.addons", &make_tool<&run_browser_addons>},
    {"cleanup.space_report", &make_tool<&run_cleanup_space_report>},
    {"printer.supplies", &make_tool<&run_printer_supplies>},
};
// Adding or removing a tool has to change this number too, so a row dropped by accident stops the
// build.
static_assert(std::size(kBuiltinTools) == 41);

// On Windows needs_admin_windows decides when the catalog gives it, else needs_admin.
bool needs_admin(const core::RunnerState& runner, const common::CatalogFunction& function) {
  // An explicit false counts as an answer: with needs_admin true and needs_admin_windows false,
  // the function runs without the helper on Windows.
  if (runner.catalog_platform == common::Platform::windows && function.needs_admin_windows) {
    return *function.needs_admin_windows;
  }
  return function.needs_admin;
}

common::FunctionOutcome not_built(std::string_view id) {
  return common::error_outcome("not_implemented", fmt::format("{} is not built into this version yet.", id));
}

// A tool's run or undo on a worker of its own, behind the edge that keeps a throw from ending the
// program there, so that a tool that never returns cannot hold the call: past the function's
// time and the runner's allowance (counted from `limit_from`) the call ends as timed out, and
// the tool's late answer is dropped. What passes the edge is the tool's answer, with an ok result
// measured.
common::FunctionOutcome builtin_outcome(const core::RunnerState& runner, const common::CatalogFunction& function,
                                        const json& params, const std::optional<json>& undo_data,
                                        const UndoNote& note, base::MonotonicTime started,
                                        base::MonotonicTime limit_from) noexcept {
  // The function is noexcept, so a throw from the lookup, the copies or the result handling must
  // be caught here as well as in the worker.
  try {
    // Shared ownership keeps the tool alive for a worker that is still running after the registry
    // has dropped or replaced it.
    std::shared_ptr<const BuiltinFunction> tool = runner.builtins.share(function.id);
    if (tool == nullptr) return not_built(function.id);
    // Everything the worker reads is its own: it may outlive this call and the runner.
    // The note's sink holds shared state of its own, so a copy may outlive the call too.
    auto call = [tool, ports = runner.ports, params, undo_data, note, id = function.id]() -> ToolResult {
      // This catch has to sit inside the callable: an exception that leaves a thread's function
      // ends the whole program, and the outer catch cannot see another thread.
      try {
        // Saved data decides between undo and run. An undo gets neither the parameters nor the
        // note.
        return undo_data ? tool->undo(ports, *undo_data) : tool->run(ports, params, note);
      } catch (...) {
        return std::unexpected(make_tool_error(kToolFailedCode, tool_failed_message(id)));
      }
    };
    // With a timeout of 30 seconds and an allowance of 5, the call may take 35 seconds from
    // limit_from.
    const auto limit = std::chrono::seconds{function.timeout_sec} + runner.limits.builtin_allowance;
    // The callable is passed without a move, because the fallback below may have to call it again.
    std::optional<ToolResult> answer = base::run_slow_probe(call, limit, limit_from);
    if (!answer) {
      const auto deadline = base::probe_deadline(limit_from, limit);
      // An empty answer does not tell why it is empty, so the clock decides. Past the deadline it
      // is a timeout, and the tool must not be started a second time here; a missing deadline is
      // treated the same way.
      if (!deadline || std::chrono::steady_clock::now() >= *deadline) return common::TimeoutOutcome{};
      // No thread could be had for it: the tool runs here, without the limit.
      answer = call();
    }
    // Two layers are unwrapped: the optional says whether an answer came, and the expected inside
    // it says whether the tool succeeded. A tool's own error keeps its code and message.
    if (!*answer) return common::error_outcome(answer->error().code, answer->error().message);
    json result = common::limit_result_size(std::move(**answer));
    // The duration is measured with the runner's clock from `started`, not with the steady clock
    // that the limit uses.
    return common::ok_outcome(std::move(result), common::millis_since(started, *runner.clock));
  } catch (...) {
    return common::error_outcome(kToolFailedCode, tool_failed_message(function.id));
  }
}

// Steps 2 to 5 of both runners: `undo_data` is set for an undo.
common::FunctionOutcome run_locally(const core::RunnerState& runner, const common::LoadedCatalog& catalog,
                                    const common::CatalogFunction& function, const json& params,
                                    const std::optional<json>& undo_data, const UndoNote& note) {
  // Used for the duration reported to the caller. It comes from the runner's clock, which may
  // differ from the system's, so it must not be mixed with script_started.
  const base::MonotonicTime started = runner.clock->now_monotonic();
  // The script runner and the built-in tool's limit measure on the system's monotonic clock, so
  // their start is taken from it.
  const base::MonotonicTime script_started = std::chrono::steady_clock::now();
  const common::Impl* impl = common::impl_for(function, runner.catalog_platform);
  // No implementation for this platform is a different error from a built-in tool that is not
  // registered or a script that cannot be resolved, which both give not_implemented.
  if (impl == nullptr) return common::error_outcome("wrong_platform", kWrongPlatform);
  if (std::holds_alternative<common::BuiltinImpl>(*impl)) {
    return builtin_outcome(runner, function, params, undo_data, note, started, script_started);
  }
  auto script = common::resolve_function_impl(catalog, function.id, runner.catalog_platform);
  if (!script) return common::error_outcome("not_implemented", kNoScript);
  // A script receives the parameters and the undo data together, unlike a built-in undo, which
  // sees only the saved data.
  return common::run_script(common::script_host(runner.ports), *script, params, undo_data,
                            std::chrono::seconds{function.timeout_sec}, script_started);
}

// A value that is not an object, such as null, acts like an object without members. The returned
// pointer refers into `object` and is valid only as long as that stays alive and unchanged.
const json* lenient_member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Declared without a general body, so only the types specialised below can be read. Each of them
// accepts an exact JSON type and never converts: the number 5 does not become the text "5".
template <typename T>
std::optional<T> lenient_value(const json* value);

template <>
std::optional<std::string> lenient_value(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

template <>
std::optional<bool> lenient_value(const json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

template <>
std::optional<std::uint64_t> lenient_value(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // The library keeps signed and unsigned integers apart, so a non-negative number stored as
  // signed is accepted here. 5 is read either way, while -1 and 5.0 give nothing.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

ToolError make_tool_error(std::string_view code, std::string_view message) {
  return ToolError{std::string(code), std::string(message)};
}

// The shared answer for tools without an undo: an error with a text for the user, whatever data
// was saved.
ToolResult default_undo(const json& /*undo_data*/) {
  return std::unexpected(make_tool_error("no_undo", core::ui_texts().undo_impossible));
}

ToolResult BuiltinFunction::undo(const platform::Platform& /*windows*/, const json& undo_data) const {
  return default_undo(undo_data);
}

// An id that is already present gets the new tool. Pointers handed out by share keep the old one
// alive, but those from find do not.
void BuiltinRegistry::insert(std::string id, std::unique_ptr<const BuiltinFunction> tool) {
  tools_.insert_or_assign(std::move(id), std::move(tool));
}

// The result is borrowed and ends with its entry; code that may outlive the registry needs share
// instead.
const BuiltinFunction* BuiltinRegistry::find(std::string_view id) const {
  const auto it = tools_.find(id);
  return it == tools_.end() ? nullptr : it->second.get();
}

std::shared_ptr<const BuiltinFunction> BuiltinRegistry::share(std::string_view id) const {
  const auto it = tools_.find(id);
  return it == tools_.end() ? nullptr : it->second;
}

void register_builtin(BuiltinRegistry& registry, std::string_view id,
                      std::unique_ptr<const BuiltinFunction> tool) {
  registry.insert(std::string(id), std::move(tool));
}

// The table has static storage, so the span stays valid for the life of the program.
std::span<const BuiltinToolEntry> builtin_tool_table() noexcept {
  return kBuiltinTools;
}

// Creates a new object for every row. Ids outside the table stay untouched, while a tool
// registered earlier under a table id is replaced.
void register_builtin_functions(BuiltinRegistry& registry) {
  for (const BuiltinToolEntry& entry : kBuiltinTools) register_builtin(registry, entry.id, entry.make());
}

// Names the function but not the cause, as the catch blocks that use it take any exception and
// have no details to pass on.
std::string tool_failed_message(std::string_view id) {
  return fmt::format("{} stopped because of an unexpected problem, so it gave no result.", id);
}

// The prepared call must carry a function, as the pointer is dereferenced without a check. The
// note is handed on only for a local run; the helper call has no place for it.
common::FunctionOutcome dispatch_function_run(const core::RunnerState& runner,
                                              const common::LoadedCatalog& catalog,
                                              const common::PreparedCall& call, const UndoNote& note) {
  const common::CatalogFunction& function = *call.function;
  // Such a function never runs in this program, whatever the helper answers.
  if (needs_admin(runner, function)) {
    // The empty last argument marks this as a run; the undo path passes the saved data there.
    return core::call_helper(runner.helper, catalog, function.id, call.call.params, std::nullopt);
  }
  return run_locally(runner, catalog, function, call.call.params, std::nullopt, note);
}

// Chooses between helper and local run by the same rule as a run, so an undo executes with the
// same rights as long as the catalog entry and platform are unchanged. `undo.function` must not be
// null.
common::FunctionOutcome dispatch_function_undo(const core::RunnerState& runner,
                                               const common::LoadedCatalog& catalog,
                                               const common::PreparedUndo& undo) {
  const common::CatalogFunction& function = *undo.function;
  if (needs_admin(runner, function)) {
    return core::call_helper(runner.helper, catalog, function.id, undo.params, undo.saved);
  }
  // The saved data makes run_locally take the undo path, where a built-in tool is given no note;
  // an empty one fills the parameter.
  return run_locally(runner, catalog, function, undo.params, undo.saved, UndoNote{});
}

// Follows a path of object keys such as "/params/app_id": the first round looks up "params" and
// leaves "/app_id", the second looks up "app_id" and leaves nothing, which ends the loop. An empty
// path returns the whole document. A path without a leading slash, a missing key or a step into
// something other than an object gives null. Array positions and escaped characters are not
// supported.
const json* find_saved(const json& undo_data, std::string_view pointer) {
  const json* at = &undo_data;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const std::size_t end = pointer.find('/');
    at = lenient_member(*at, pointer.substr(0, end));
    if (at == nullptr) return nullptr;
    // In the last step no further slash is found, so the rest of the path is dropped; otherwise
    // the slash stays in front for the check of the next round.
    pointer.remove_prefix(end == std::string_view::npos ? pointer.size() : end);
  }
  return at;
}

// A missing parameter and one of the wrong type both give nothing, so callers cannot tell them
// apart and either use a default or report bad_params.
template <typename T>
std::optional<T> read_param(const json& params, std::string_view name) {
  return lenient_value<T>(lenient_member(params, name));
}

// The same reading rules as read_param, but with a path into the nested undo data in place of a
// single name.
template <typename T>
std::optional<T> read_saved(const json& undo_data, std::string_view pointer) {
  return lenient_value<T>(find_saved(undo_data, pointer));
}

ToolResult run_system_device_info(const platform::Platform& windows, const json& /*params*/) {
  return read_device_info(windows);
}

ToolResult run_system_memory_pressure(const platform::Platform& windows, const json& /*params*/) {
  return measure_memory_pressure(windows);
}

ToolResult run_system_disk_space(const platform::Platform& windows, const json& /*params*/) {
  return list_fixed_volumes(windows);
}

ToolResult run_system_disk_health(const platform::Platform& windows, const json& /*params*/) {
  return disk_health_result(probe_disk_health(windows));
}

ToolResult run_battery_health(const platform::Platform& windows, const json& /*params*/) {
  // Read once and used for both the battery probe and the result, so the two describe the same
  // power state.
  const PowerStatus status = read_power_status(windows);
  return battery_health_result(read_battery(windows, status), status);
}

ToolResult run_battery_drain_report(const platform::Platform& windows, const json& params) {
  // A missing or non-text window means "day", but any other text, such as "month", is refused
  // below rather than replaced.
  const std::string window = read_param<std::string>(params, "window").value_or("day");
  if (window != "day" && window != "week") {
    return std::unexpected(
        make_tool_error("bad_params", "The battery report can only look back over a day or a week."));
  }
  return drain_summary(build_drain_report(windows, window == "week"));
}

// Forces the limit into 1 to 10: 0 becomes 1 and 50 becomes 10. A missing, negative or fractional
// limit counts as absent and becomes 5. The sort key is passed on unchecked.
TopAppsAsk top_apps_ask(const json& params) {
  const std::uint64_t limit = read_param<std::uint64_t>(params, "limit").value_or(5);
  return TopAppsAsk{.sort_by = read_param<std::string>(params, "sort_by").value_or("cpu"),
                    .limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, 10))};
}

ToolResult run_system_top_apps(const platform::Platform& windows, const json& params) {
  const TopAppsAsk ask = top_apps_ask(params);
  return rank_top_apps(windows, ask.sort_by, ask.limit);
}

// The app id has no sensible default, so its absence is an error before any window is touched.
ToolResult run_system_quit_app(const platform::Platform& windows, const json& params, const UndoNote& note) {
  const auto app_id = read_param<std::string>(params, "app_id");
  if (!app_id) return std::unexpected(make_tool_error("bad_params", "No app was named."));
  return close_app_windows(windows, *app_id, QuitLimits{}, note);
}

ToolResult undo_system_quit_app(const platform::Platform& windows, const json& undo_data) {
  // The saved data holds the parameters of the original run under "params", so the undo names the
  // same app the run was given.
  const auto app_id = read_saved<std::string>(undo_data, "/params/app_id");
  if (!app_id) return std::unexpected(make_tool_error("bad_undo_data", "No app was named."));
  return reopen_closed_app(windows, *app_id);
}

// Built anew for each call from the three ports, so no audio object is kept between a run and its
// undo.
static WindowsAudio windows_audio(const platform::Platform& windows) {
  return WindowsAudio(windows.audio, windows.known_folders, windows.file_system);
}

ToolResult run_audio_status(const platform::Platform& windows, const json& /*params*/) {
  return audio_findings(audio_status_probe(windows));
}

ToolResult run_bluetooth_status(const platform::Platform& windows, const json& /*params*/) {
  return bluetooth_status_result(probe_bluetooth(windows));
}

ToolResult run_audio_set_volume(const platform::Platform& windows, const json& params, const UndoNote& note) {
  // A missing or non-text level is passed on as empty text instead of being refused here, so the
  // check of the level belongs to set_volume_level.
  return set_volume_level(windows_audio(windows), read_param<std::string>(params, "level").value_or(""), note);
}

ToolResult undo_audio_set_volume(const platform::Platform& windows, const json& undo_data) {
  return undo_volume(windows_audio(windows), undo_data);
}

ToolResult run_audio_set_mic_level(const platform::Platform& windows, const json& params, const UndoNote& note) {
  // Handles a missing level the same way as the volume tool and leaves the check to set_mic_level.
  return set_mic_level(windows_audio(windows), read_param<std::string>(params, "level").value_or(""), note);
}

ToolResult undo_audio_set_mic_level(const platform::Platform& windows, const json& undo_data) {
  return undo_mic_level(windows_audio(windows), undo_data);
}

ToolResult run_audio_play_test_sound(const platform::Platform& windows, const json& /*params*/) {
  return play_test_sound(windows_audio(windows));
}

// The scan and the clean both take the present time from here, but each at its own call, so the
// clean works with a later moment than the scan before it.
static FileTime cleanup_now() {
  return file_time_of(base::real_clock()->now_wall());
}

ToolResult run_cleanup_scan(const platform::Platform& windows, const json& /*params*/) {
  return scan_cleanup_categories(windows, cleanup_now());
}

ToolResult run_cleanup_clean(const platform::Platform& windows, const json& params, const UndoNote& note) {
  // Elements that are not text are skipped: ["a", 3] leaves only "a". A missing list, a value that
  // is not an array and a list without any text all end up empty and are refused below, so nothing
  // is cleaned by default.
  std::vector<std::string> categories;
  if (const json* list = lenient_member(params, "categories"); list != nullptr && list->is_array()) {
    for (const json& element : *list) {
      if (element.is_string()) categories.push_back(element.get<std::string>());
    }
  }
  if (categories.empty()) return std::unexpected(make_tool_error("bad_params", "Choose at least one category."));
  return clean_categories(windows, categories, cleanup_now(), note);
}

ToolResult undo_cleanup_clean(const platform::Platform& windows, const json& undo_data) {
  // Taken from the result of the clean, not from its parameters, because the holding folder's id
  // is known only once the clean has run.
  const auto id = read_saved<std::string>(undo_data, "/result/holding_id");
  if (!id) return std::unexpected(make_tool_error("bad_undo_data", "No holding folder id."));
  return restore_holding(windows, *id);
}

ToolResult run_cleanup_space_report(const platform::Platform& windows, const json& /*params*/) {
  return build_space_report(windows, StandardSystemView(windows));
}

ToolResult run_apps_app_status(const platform::Platform& windows, const json& /*params*/) {
  return app_status_result(windows);
}

ToolResult run_apps_restart_app(const platform::Platform& windows, const json& params) {
  const auto app = parse_app_param(params);
  // The parser's error goes to the caller unchanged, so its code and message are decided in one
  // place for the restart and the cache tool.
  if (!app) return std::unexpected(app.error());
  return restart_app(windows, *app);
}

ToolResult run_apps_clear_cache(const platform::Platform& windows, const json& params, const UndoNote& note) {
  const auto app = parse_app_param(params);
  if (!app) return std::unexpected(app.error());
  // The note goes along so that the undo data can be kept before the cache is changed.
  return clear_teams_cache(windows, *app, *base::real_clock(), TeamsCacheLimits{}, note);
}

ToolResult undo_apps_clear_cache(const platform::Platform& windows, const json& undo_data) {
  return undo_clear_teams_cache(windows, undo_data);
}

// The template bodies are in this source file, so other files can link only to the versions
// instantiated here. A new type needs a lenient_value specialisation above and its own lines for
// read_param and read_saved.
template std::optional<std::string> read_param(const json&, std::string_view);
template std::optional<bool> read_param(const json&, std::string_view);
template std::optional<std::uint64_t> read_param(const json&, std::string_view);
template std::optional<std::string> read_saved(const json&, std::string_view);
template std::optional<bool> read_saved(const json&, std::string_view);
template std::optional<std::uint64_t> read_saved(const json&, std::string_view);

}  // namespace mendly::app::functions
