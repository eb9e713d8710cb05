#pragma once
// Reading /proc for what Windows answers through a process handle. A process that has ended (its
// /proc entry gone, or a zombie without a program) reads as 87, the answer of OpenProcess for an
// id that no running process has.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform::posix {

[[nodiscard]] OsResult<std::string> read_proc_link(const std::string& path);
[[nodiscard]] OsResult<std::string> read_proc_file(const std::string& path);

// The real user id from the text of /proc/<pid>/status ("Uid:\treal\teffective\t...").
[[nodiscard]] std::optional<std::uint32_t> real_uid_from_status(std::string_view status);

}  // namespace mendly::platform::posix
