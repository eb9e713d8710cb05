#pragma once
// Stand-in for what the problem session gives the rest of the program, until the session is
// built: the helper client's fixed part, the kept scan, and the payload of the "core" event.
// The session issue replaces this file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/platform/platform.h"

namespace mendly::app::core {

struct Core;

// Where the privileged helper is reached: its pipe and the program file beside this one.
struct HelperClient {
  std::string pipe_name;    // MENDLY_HELPER_PIPE when set and valid, else \\.\pipe\mendly-helper
  std::string helper_path;  // mendly-helper.exe beside the running program; empty when unknown
};

[[nodiscard]] HelperClient new_helper_client(const platform::Platform& windows);

struct LastScan {
  std::int64_t at = 0;
  nlohmann::json result;
};

// The setting "last_scan" as {"at": ms, "result": ...}; none when missing or unreadable.
[[nodiscard]] std::optional<LastScan> load_last_scan(Core& core);

// The payload of the event "core": one JSON object whose first key is "kind" (connection,
// session, problem, entry, conversation, error). The session's typed form replaces it.
struct CoreEvent {
  nlohmann::json json;
};

[[nodiscard]] std::string_view core_event_kind(const CoreEvent& event);

}  // namespace mendly::app::core
