#pragma once
// Open at login: the settings that decide whether a start by the Windows login shows the window.
#include "mendly/app/core/store.h"

namespace mendly::app::core {

inline constexpr std::string_view kOpenAtLoginLog = "mendly_desktop_lib::core::open_at_login";

// Stores open_at_login.show_next_start as true, so that the next start by login shows the main
// window; a store that fails is logged ("could not save that the next start shows the window:
// {}") and nothing else happens.
void set_show_next_start(Store& store);

}  // namespace mendly::app::core
