#pragma once
// Stand-in for the helper client until it is built: its fixed part, and a call that finds no
// helper installed. The helper issue replaces this file.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/common/catalog_loader.h"
#include "mendly/common/function_outcome.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {

// Where the privileged helper is reached: its pipe and the program file beside this one.
struct HelperClient {
  std::string pipe_name;    // MENDLY_HELPER_PIPE when set and valid, else \\.\pipe\mendly-helper
  std::string helper_path;  // mendly-helper.exe beside the running program; empty when unknown
};

[[nodiscard]] HelperClient new_helper_client(const platform::Platform& windows);

// Runs one catalog function in the privileged helper; `undo_data` is set for an undo. Until the
// helper's client is built the helper counts as not installed: always "helper_not_installed".
[[nodiscard]] common::FunctionOutcome call_helper(const HelperClient& helper, const common::LoadedCatalog& catalog,
                                                  std::string_view function_id, const nlohmann::json& params,
                                                  const std::optional<nlohmann::json>& undo_data);

}  // namespace mendly::app::core
