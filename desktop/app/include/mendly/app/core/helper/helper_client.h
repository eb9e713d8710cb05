#pragma once
// The desktop program's client of the privileged helper: a function that needs administrator
// rights goes, as one request line, over the helper's pipe to mendly-helper, and its outcome
// comes back; every failure on the way becomes an error outcome with a code and a sentence.
//
// What callers rely on:
// - call_helper always gives a FunctionOutcome and blocks its caller (a thread of the blocking
//   pool) for at most the function's time limit plus the limits below; it takes no lock.
// - The request goes only to the process that serves the pipe when that process is the
//   mendly-helper.exe beside this program; anything else serving the name gets nothing.
// - A request that may have reached the helper is never sent again, so no function runs twice.
// - Of an older helper (one that refuses the protocol), the restart is tried once in the life of
//   the process, whichever copy of the client meets it: restart_tried is shared by all copies.
// - Warnings go to the target mendly_desktop_lib::core::helper_client; nothing else is logged.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/common/catalog_loader.h"
#include "mendly/common/function_outcome.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {

inline constexpr std::string_view kHelperClientLogTarget = "mendly_desktop_lib::core::helper_client";

struct HelperClientLimits {
  std::chrono::milliseconds probe{1};  // the presence check of the pipe
  std::chrono::milliseconds connect{5'000};
  std::chrono::milliseconds write{5'000};
  std::chrono::milliseconds update_wait{15'000};  // how long an updated helper is waited for
  std::chrono::milliseconds update_retry{250};
};

struct HelperClient {
  std::string pipe_name;  // MENDLY_HELPER_PIPE when set and valid, else \\.\pipe\mendly-helper
  std::optional<std::string>
      helper_path;  // mendly-helper.exe beside the running program; absent when unknown
  HelperClientLimits limits{};
  // Restarts a helper older than this program; on Windows the installer does that instead.
  std::function<std::expected<void, std::string>()> restart;
  std::shared_ptr<std::atomic<bool>> restart_tried = std::make_shared<std::atomic<bool>>(false);
  // The ports an exchange goes through; a client without them finds no helper installed.
  std::shared_ptr<platform::NamedPipes> pipes;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::FilePaths> file_paths;
};

[[nodiscard]] HelperClient new_helper_client(const platform::Platform& windows);

// Whether a server has the pipe: WaitNamedPipeW for a free instance for `wait`, a time-out (every
// instance busy) counting as present.
[[nodiscard]] bool helper_pipe_present(platform::NamedPipes& pipes, std::string_view pipe_name,
                                       std::chrono::milliseconds wait = std::chrono::milliseconds(1));

// The request line, without its line feed: version 2, the catalog's folders in their Windows
// form, the function, its checked parameters, and the undo data of an undo only.
[[nodiscard]] std::string helper_request_line(const HelperClient& client,
                                              const common::LoadedCatalog& catalog,
                                              std::string_view function_id, const nlohmann::json& params,
                                              const std::optional<nlohmann::json>& undo);

struct HelperAnswered {
  common::FunctionOutcome outcome;
};
struct HelperRefusal {
  std::string code;
  std::string message;
};
struct HelperExchangeFailed {
  std::string text;
  bool sent = false;  // whether the request may have reached the helper
};
using HelperExchange = std::variant<HelperAnswered, HelperRefusal, HelperExchangeFailed>;

// One connection: connect, check the server, write `request` and a line feed, read one answer.
[[nodiscard]] HelperExchange helper_round_trip(const HelperClient& client, std::string_view request,
                                               std::chrono::nanoseconds read_limit);

// After a helper_updated refusal: asks again until the updated helper answers or update_wait
// has passed.
[[nodiscard]] common::FunctionOutcome wait_for_updated_helper(const HelperClient& client,
                                                              std::string_view request,
                                                              std::chrono::nanoseconds read_limit);

// The helper's outcome of running `function_id`, or an error outcome of the client's own.
[[nodiscard]] common::FunctionOutcome call_helper(const HelperClient& client,
                                                  const common::LoadedCatalog& catalog,
                                                  std::string_view function_id, const nlohmann::json& params,
                                                  const std::optional<nlohmann::json>& undo);

}  // namespace mendly::app::core
