/*
 * Works out the path of the holding folder under the user's local application data, or gives none
 * when that folder is not known.
 */
#include "mendly/app/neighbours/tools.h"

#include "mendly/common/windows_paths.h"

namespace mendly::app::core {

std::optional<std::string> holding_folder_path(const platform::KnownFolders& folders) {
  auto local = common::known_folder_path(folders, platform::KnownFolder::local_app_data);
  if (!local) return std::nullopt;
  return *local + "\\app.mendly\\holding";
}

void start_holding_sweep(const std::string& /*holding_folder*/) {}

}  // namespace mendly::app::core
