#pragma once
// Stand-in for the holding folder until it is built: its place, and a sweep with nothing to do.
#include <optional>
#include <string>

#include "mendly/platform/known_folders.h"

namespace mendly::app::core {

// <local application data>\app.mendly\holding as a Windows path; none when Windows gives no
// local application-data folder.
[[nodiscard]] std::optional<std::string> holding_folder_path(const platform::KnownFolders& folders);

// Nothing is ever moved to the holding folder yet, so there is nothing to sweep.
void start_holding_sweep(const std::string& holding_folder);

}  // namespace mendly::app::core
