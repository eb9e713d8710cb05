#pragma once
// Stand-in for the generated application configuration until it is built: the identity, the two
// windows (both hidden at start) and no updater endpoint. Its issue replaces this file.
#include "mendly/app/shell/app_config.h"

namespace mendly::app {

inline constexpr std::string_view kAppIdentifier = "app.mendly.desktop";
inline constexpr std::string_view kProductName = "Mendly";

[[nodiscard]] shell::ShellConfig app_context();

}  // namespace mendly::app
