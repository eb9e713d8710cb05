#pragma once
// The program's version: what the user agent, the device record and the connection carry.
#include <string_view>

namespace mendly::app::core {

inline constexpr std::string_view kProgramVersion = "0.4.4";

}  // namespace mendly::app::core
