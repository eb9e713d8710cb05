#pragma once
// The built-in tools and the two function runners.
//
// What callers rely on:
// - A built-in tool is a BuiltinFunction without data: run() takes the checked parameters, undo()
//   the saved change {"params", "result"}; both get the ports of the runner state and answer a
//   JSON value or a ToolError. A tool never throws by design; a throw that escapes one anyway is
//   turned into the error "tool_failed" at the runner's edge.
// - BuiltinRegistry maps tool ids (exact, case-sensitive) to tools; a second insert under one id
//   replaces the first. It is filled once at start-up (register_builtin_functions) and read
//   without a lock afterwards. It holds the 41 tools of the table, so a catalog function naming
//   any other built-in tool answers "not_implemented".
// - dispatch_function_run / dispatch_function_undo always answer with a FunctionOutcome: the
//   helper for functions that need administrator rights, else the built-in tool (its result cut
//   to a preview past 8,192 bytes, timed with the runner state's clock) or the catalog script.
// - The adapters read parameters leniently: a value of another JSON type counts as missing, and
//   texts are passed on as they are, untrimmed.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "mendly/common/call_checks.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/common/function_outcome.h"
#include "mendly/app/functions/undo_note.h"
#include "mendly/common/undo_rules.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {
struct RunnerState;
}

namespace mendly::app::functions {

// The failure of a built-in tool: a snake_case code and a message of full sentences for the user.
struct ToolError {
  std::string code;
  std::string message;
  friend bool operator==(const ToolError&, const ToolError&) = default;
};

// A tool's answer: its result (an object in every tool of this program) or its failure.
using ToolResult = std::expected<nlohmann::json, ToolError>;

[[nodiscard]] ToolError make_tool_error(std::string_view code, std::string_view message);

// "no_undo" with the current UI language's "This change cannot be undone.".
[[nodiscard]] ToolResult default_undo(const nlohmann::json& undo_data);

class BuiltinFunction {
 public:
  virtual ~BuiltinFunction() = default;
  [[nodiscard]] virtual ToolResult run(const platform::Platform& windows,
                                       const nlohmann::json& params) const = 0;
  // The run of a recorded call: a tool with an undo of its own keeps its undo data in `note`
  // before it changes anything. The others ignore the note.
  [[nodiscard]] virtual ToolResult run(const platform::Platform& windows, const nlohmann::json& params,
                                       const UndoNote& /*note*/) const {
    return run(windows, params);
  }
  // default_undo unless the tool has an undo of its own.
  [[nodiscard]] virtual ToolResult undo(const platform::Platform& windows,
                                        const nlohmann::json& undo_data) const;
};

class BuiltinRegistry {
 public:
  void insert(std::string id, std::unique_ptr<const BuiltinFunction> tool);
  [[nodiscard]] const BuiltinFunction* find(std::string_view id) const;
  // The same tool, shared: a run that outlives its caller's wait keeps it alive.
  [[nodiscard]] std::shared_ptr<const BuiltinFunction> share(std::string_view id) const;
  [[nodiscard]] bool contains(std::string_view id) const { return find(id) != nullptr; }
  [[nodiscard]] std::size_t size() const { return tools_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
  };
  std::unordered_map<std::string, std::shared_ptr<const BuiltinFunction>, Hash, std::equal_to<>> tools_;
};

// Inserts `tool` under a copy of `id`, replacing a tool already there.
void register_builtin(BuiltinRegistry& registry, std::string_view id,
                      std::unique_ptr<const BuiltinFunction> tool);

// One row of the table of the 41 built-in tools, in registration order: the id and how the tool
// is made.
struct BuiltinToolEntry {
  std::string_view id;
  std::unique_ptr<const BuiltinFunction> (*make)();
};
[[nodiscard]] std::span<const BuiltinToolEntry> builtin_tool_table() noexcept;

// The tools of the table, in its order. Called once, at start-up.
void register_builtin_functions(BuiltinRegistry& registry);

// What a built-in tool that throws gives instead of ending the program from a pool thread.
inline constexpr std::string_view kToolFailedCode = "tool_failed";
[[nodiscard]] std::string tool_failed_message(std::string_view id);

// `note` reaches a built-in tool's run (see UndoNote); the helper and scripts do not take one.
[[nodiscard]] common::FunctionOutcome dispatch_function_run(const core::RunnerState& runner,
                                                            const common::LoadedCatalog& catalog,
                                                            const common::PreparedCall& call,
                                                            const UndoNote& note = {});
[[nodiscard]] common::FunctionOutcome dispatch_function_undo(const core::RunnerState& runner,
                                                             const common::LoadedCatalog& catalog,
                                                             const common::PreparedUndo& undo);

// Lenient readers. A text counts only as a JSON string, a flag only as a JSON boolean and a whole
// number only as a JSON integer of 0 or more; anything else, or no such member, is nullopt.
// T is std::string, bool or std::uint64_t.
template <typename T>
[[nodiscard]] std::optional<T> read_param(const nlohmann::json& params, std::string_view name);

// The value at a JSON pointer made of object member names ("/params/app_id"); nullptr when a
// step is missing or not an object.
[[nodiscard]] const nlohmann::json* find_saved(const nlohmann::json& undo_data, std::string_view pointer);
// The value there, read as read_param reads a member.
template <typename T>
[[nodiscard]] std::optional<T> read_saved(const nlohmann::json& undo_data, std::string_view pointer);

// The run adapters of the tools this build has. None reads a parameter, and none fails.
[[nodiscard]] ToolResult run_system_device_info(const platform::Platform& windows,
                                                const nlohmann::json& params);
[[nodiscard]] ToolResult run_system_memory_pressure(const platform::Platform& windows,
                                                    const nlohmann::json& params);
[[nodiscard]] ToolResult run_system_disk_space(const platform::Platform& windows,
                                               const nlohmann::json& params);
[[nodiscard]] ToolResult run_system_disk_health(const platform::Platform& windows,
                                                const nlohmann::json& params);
[[nodiscard]] ToolResult run_battery_health(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult run_battery_drain_report(const platform::Platform& windows,
                                                  const nlohmann::json& params);
// What system.top_apps hands the ranking: `sort_by` as given ("cpu" when it is no text) and
// `limit` capped at 10, 0 taken as 1, 5 when it is no whole number of 0 or more.
struct TopAppsAsk {
  std::string sort_by;
  std::size_t limit = 5;
  friend bool operator==(const TopAppsAsk&, const TopAppsAsk&) = default;
};
[[nodiscard]] TopAppsAsk top_apps_ask(const nlohmann::json& params);
[[nodiscard]] ToolResult run_system_top_apps(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult run_system_quit_app(const platform::Platform& windows, const nlohmann::json& params,
    const UndoNote& note = {});
[[nodiscard]] ToolResult undo_system_quit_app(const platform::Platform& windows,
                                              const nlohmann::json& undo_data);
[[nodiscard]] ToolResult run_cleanup_scan(const platform::Platform& windows, const nlohmann::json& params);
// `categories`: its text elements in order, others skipped; at least one, else "bad_params".
[[nodiscard]] ToolResult run_cleanup_clean(const platform::Platform& windows, const nlohmann::json& params,
    const UndoNote& note = {});
// The saved result's `holding_id`, else "bad_undo_data".
[[nodiscard]] ToolResult undo_cleanup_clean(const platform::Platform& windows, const nlohmann::json& undo_data);
[[nodiscard]] ToolResult run_audio_status(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult run_bluetooth_status(const platform::Platform& windows, const nlohmann::json& params);
// `level`: a text, else the empty text (which the body refuses). The undos hand the saved record on whole.
[[nodiscard]] ToolResult run_audio_set_volume(const platform::Platform& windows, const nlohmann::json& params,
    const UndoNote& note = {});
[[nodiscard]] ToolResult undo_audio_set_volume(const platform::Platform& windows, const nlohmann::json& undo_data);
[[nodiscard]] ToolResult run_audio_set_mic_level(const platform::Platform& windows, const nlohmann::json& params,
    const UndoNote& note = {});
[[nodiscard]] ToolResult undo_audio_set_mic_level(const platform::Platform& windows,
                                                  const nlohmann::json& undo_data);
[[nodiscard]] ToolResult run_audio_play_test_sound(const platform::Platform& windows,
                                                   const nlohmann::json& params);
[[nodiscard]] ToolResult run_cleanup_space_report(const platform::Platform& windows,
                                                  const nlohmann::json& params);
// `app`: exactly one of the four app ids, else "bad_params". The undo hands the saved record on whole.
[[nodiscard]] ToolResult run_apps_app_status(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult run_apps_restart_app(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult run_apps_clear_cache(const platform::Platform& windows, const nlohmann::json& params,
    const UndoNote& note = {});
[[nodiscard]] ToolResult undo_apps_clear_cache(const platform::Platform& windows, const nlohmann::json& undo_data);

}  // namespace mendly::app::functions
