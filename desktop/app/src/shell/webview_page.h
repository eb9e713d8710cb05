#pragma once
// What a webview window of the program may show, and the origin its messages carry. Used by the
// gtk shell, whose engine reaches the mendui scheme under its own name: "mendui://localhost" is
// the one page origin the program serves there. Pure, so that tests reach it without a display.
#include <string>
#include <string_view>

#include "mendly/app/shell/command_authority.h"

namespace mendly::app::shell {

inline constexpr std::string_view kLocalPageOrigin = "mendui://localhost";

// True for "mendui://localhost" followed by nothing or by a path, query or fragment. The http
// form ("http://mendui.localhost") is not ours here: this engine would fetch it from whatever
// listens on the loopback's port 80.
[[nodiscard]] bool is_local_page_address(std::string_view address) noexcept;

// The address a window loads for its configured one: the configuration's
// "http://mendui.localhost/<path>?<query>#<fragment>" (or https) becomes
// "mendui://localhost/<path>?<query>#<fragment>"; every other address stays as it is.
[[nodiscard]] std::string webview_address(std::string_view configured);

// The origin of a message from a view: local only when the address the view committed and the
// address it shows now are both local pages; otherwise remote, known by the address that is not.
[[nodiscard]] PageOrigin webview_page_origin(std::string_view committed, std::string_view current);

}  // namespace mendly::app::shell
