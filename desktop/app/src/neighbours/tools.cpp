#include "mendly/app/neighbours/tools.h"

#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "mendly/app/core/core.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/common/script_runner.h"
#include "mendly/common/windows_paths.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kWrongPlatform = "This function does not run on this platform.";

bool needs_admin(const common::CatalogFunction& function) {
  return function.needs_admin_windows.value_or(function.needs_admin);
}

// No helper client exists yet, so a function that needs administrator rights cannot run.
common::FunctionOutcome helper_unavailable() {
  return common::error_outcome("helper_not_installed", ui_texts().helper_missing);
}

common::FunctionOutcome not_implemented(std::string_view id) {
  return common::error_outcome("not_implemented", fmt::format("{} is not part of this build.", id));
}

common::FunctionOutcome run_catalog_script(const RunnerState& runner, const common::LoadedCatalog& catalog,
                                           const common::CatalogFunction& function, const nlohmann::json& params,
                                           const std::optional<nlohmann::json>& undo_data) {
  auto script = common::resolve_function_impl(catalog, function.id, runner.platform);
  if (!script) return not_implemented(function.id);
  const auto started = std::chrono::steady_clock::now();
  return common::run_script(common::script_host(runner.windows), *script, params, undo_data,
                            std::chrono::seconds{function.timeout_sec}, started);
}

}  // namespace

void BuiltinRegistry::add(std::string id, BuiltinFunction function) {
  tools_.insert_or_assign(std::move(id), std::move(function));
}

const BuiltinFunction* BuiltinRegistry::find(std::string_view id) const {
  const auto it = tools_.find(id);
  return it == tools_.end() ? nullptr : &it->second;
}

void register_builtin_functions(RunnerState& /*runner*/) {}

std::optional<std::string> holding_folder_path(const platform::KnownFolders& folders) {
  auto local = common::known_folder_path(folders, platform::KnownFolder::local_app_data);
  if (!local) return std::nullopt;
  return *local + "\\app.mendly\\holding";
}

void start_holding_sweep(const std::string& /*holding_folder*/) {}

common::FunctionOutcome dispatch_function_run(const RunnerState& runner, const common::LoadedCatalog& catalog,
                                              const common::PreparedCall& call) {
  const common::CatalogFunction& function = *call.function;
  if (needs_admin(function)) return helper_unavailable();
  const common::Impl* impl = common::impl_for(function, runner.platform);
  if (impl == nullptr) return common::error_outcome("wrong_platform", kWrongPlatform);
  if (std::holds_alternative<common::BuiltinImpl>(*impl)) {
    const BuiltinFunction* tool = runner.builtins.find(function.id);
    if (tool == nullptr || !tool->run) return not_implemented(function.id);
    return tool->run(runner.windows, call.call.params);
  }
  return run_catalog_script(runner, catalog, function, call.call.params, std::nullopt);
}

common::FunctionOutcome dispatch_function_undo(const RunnerState& runner, const common::LoadedCatalog& catalog,
                                               const common::PreparedUndo& undo) {
  const common::CatalogFunction& function = *undo.function;
  if (needs_admin(function)) return helper_unavailable();
  const common::Impl* impl = common::impl_for(function, runner.platform);
  if (impl == nullptr) return common::error_outcome("wrong_platform", kWrongPlatform);
  if (std::holds_alternative<common::BuiltinImpl>(*impl)) {
    const BuiltinFunction* tool = runner.builtins.find(function.id);
    if (tool == nullptr || !tool->undo) return not_implemented(function.id);
    return tool->undo(runner.windows, undo.params, undo.saved);
  }
  return run_catalog_script(runner, catalog, function, undo.params, undo.saved);
}

}  // namespace mendly::app::core
