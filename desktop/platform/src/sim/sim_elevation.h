#pragma once
// Elevation on the simulated PC. A program the PC starts with administrator rights (through the
// elevation prompt, or as a service) carries a token in MENDLY_SIM_ELEVATION, and the token is
// listed in <state>/elevation.json; a process is elevated when its token is listed. The
// variable passes to the processes it starts, as an elevated token passes to the children of an
// elevated process on Windows. The list keeps the latest 256 tokens.
#include <filesystem>
#include <string>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform::sim {

inline constexpr const char* kElevationVariable = "MENDLY_SIM_ELEVATION";

// A new token, listed before it is handed to the program that will carry it.
[[nodiscard]] OsResult<std::string> new_elevation_token(const std::filesystem::path& state_folder);

[[nodiscard]] OsResult<bool> is_elevation_token(const std::filesystem::path& state_folder,
                                                std::string_view token);

// Lower-case hexadecimal of 16 random bytes.
[[nodiscard]] OsResult<std::string> random_token();

}  // namespace mendly::platform::sim
