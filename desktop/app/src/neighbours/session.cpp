/*
 * Prepares a helper client from the platform's ports: the pipe name comes from an environment
 * variable when it is set, and the helper's path from the program's own folder. call_helper
 * answers each call with the same "not installed" error.
 */
#include "mendly/app/neighbours/session.h"

#include "mendly/common/pipe_client.h"

namespace mendly::app::core {

HelperClient new_helper_client(const platform::Platform& windows) {
  HelperClient client;
  std::optional<std::string> variable;
  if (windows.environment) variable = windows.environment->get(common::kHelperPipeVariable);
  client.pipe_name = common::helper_pipe_name(variable ? std::optional<std::string_view>(*variable) : std::nullopt);
  if (windows.processes) {
    if (auto own = windows.processes->own_image_path()) {
      // C:\App\main.exe gives C:\App\mendly-helper.exe. Without a backslash there is no folder to
      // take, and helper_path stays as it was.
      const auto folder_end = own->find_last_of('\\');
      if (folder_end != std::string::npos) client.helper_path = own->substr(0, folder_end) + "\\mendly-helper.exe";
    }
  }
  return client;
}

common::FunctionOutcome call_helper(const HelperClient& /*helper*/, const common::LoadedCatalog& /*catalog*/,
                                    std::string_view /*function_id*/, const nlohmann::json& /*params*/,
                                    const std::optional<nlohmann::json>& /*undo_data*/) {
  return common::error_outcome("helper_not_installed", "This needs the admin helper, which is not installed.");
}

}  // namespace mendly::app::core
