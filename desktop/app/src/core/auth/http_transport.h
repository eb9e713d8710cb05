#pragma once
// Pieces of the libcurl transport that tests reach directly.
#include <string_view>

#include "mendly/app/core/auth/service_transport.h"

namespace mendly::app::core::auth {

// The class of a CURLcode: its time-out, a failure to connect (name lookup, TCP or TLS set-up),
// or anything else.
[[nodiscard]] HttpFailure http_failure_from_curl(int curl_code) noexcept;

// Whether a text can stand in a header value: no control character other than tab, no DEL.
[[nodiscard]] bool is_header_value_text(std::string_view text) noexcept;

}  // namespace mendly::app::core::auth
