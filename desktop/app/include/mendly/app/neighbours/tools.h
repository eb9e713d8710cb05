#pragma once
// Stand-in for the tool registry and its runners until they are built: the registry type, its
// (still empty) registration, the holding folder, and the choice of runner for a prepared call.
// The registry issue replaces this file with the real tools and the holding-folder sweep.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/common/call_checks.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/common/function_outcome.h"
#include "mendly/common/undo_rules.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {

struct RunnerState;

// The two operations of a built-in tool. `undo_data` is the saved change {"params", "result"}.
struct BuiltinFunction {
  std::function<common::FunctionOutcome(const platform::Platform& windows, const nlohmann::json& params)> run;
  std::function<common::FunctionOutcome(const platform::Platform& windows, const nlohmann::json& params,
                                        const nlohmann::json& undo_data)>
      undo;
};

// Tool id to tool. Filled before Core is shared and read-only after.
class BuiltinRegistry {
 public:
  // A second tool under one id replaces the first.
  void add(std::string id, BuiltinFunction function);
  [[nodiscard]] const BuiltinFunction* find(std::string_view id) const;
  [[nodiscard]] bool contains(std::string_view id) const { return find(id) != nullptr; }
  [[nodiscard]] std::size_t size() const { return tools_.size(); }

 private:
  std::map<std::string, BuiltinFunction, std::less<>> tools_;
};

// Registers the built-in tools this build has: none yet.
void register_builtin_functions(RunnerState& runner);

// <local application data>\app.mendly\holding as a Windows path; none when Windows gives no
// local application-data folder.
[[nodiscard]] std::optional<std::string> holding_folder_path(const platform::KnownFolders& folders);

// Nothing is ever moved to the holding folder yet, so there is nothing to sweep.
void start_holding_sweep(const std::string& holding_folder);

// The runner for a prepared call: the helper for functions that need administrator rights, else
// the platform's built-in tool or catalog script. Never fails other than as an outcome.
[[nodiscard]] common::FunctionOutcome dispatch_function_run(const RunnerState& runner,
                                                            const common::LoadedCatalog& catalog,
                                                            const common::PreparedCall& call);

// The same choice for an undo; scripts run in undo mode with the saved change.
[[nodiscard]] common::FunctionOutcome dispatch_function_undo(const RunnerState& runner,
                                                             const common::LoadedCatalog& catalog,
                                                             const common::PreparedUndo& undo);

}  // namespace mendly::app::core
