#pragma once
// Stand-in for the helper client until it is built: its fixed part. The helper issue replaces
// this file.
#include <string>

// CoreEvent, which the stand-in privacy filter still names.
#include "mendly/app/core/session/core_event.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {

// Where the privileged helper is reached: its pipe and the program file beside this one.
struct HelperClient {
  std::string pipe_name;    // MENDLY_HELPER_PIPE when set and valid, else \\.\pipe\mendly-helper
  std::string helper_path;  // mendly-helper.exe beside the running program; empty when unknown
};

[[nodiscard]] HelperClient new_helper_client(const platform::Platform& windows);

}  // namespace mendly::app::core
