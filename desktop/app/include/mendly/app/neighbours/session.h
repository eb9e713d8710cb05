#pragma once
// Stand-in for the helper client until it is built: its fixed part. The helper issue replaces
// this file.
#include <string>

#include "mendly/platform/platform.h"

namespace mendly::app::core {

// Where the privileged helper is reached: its pipe and the program file beside this one.
struct HelperClient {
  std::string pipe_name;    // MENDLY_HELPER_PIPE when set and valid, else \\.\pipe\mendly-helper
  std::string helper_path;  // mendly-helper.exe beside the running program; empty when unknown
};

[[nodiscard]] HelperClient new_helper_client(const platform::Platform& windows);

}  // namespace mendly::app::core
