#pragma once
// open_settings_page's body: a Settings page by its key (the table is screen control's).
#include <expected>
#include <string>
#include <string_view>

#include "mendly/platform/shell.h"

namespace mendly::app::core {

// "unknown settings page \"{page}\"" for a key outside the table, the UI-language "Windows could
// not open Settings ({0})" when the shell refuses.
[[nodiscard]] std::expected<void, std::string> launch_settings_page(platform::Shell& shell, std::string_view page);

}  // namespace mendly::app::core
