#pragma once
// The helper's listening side: the state its connections share, the serving of one connection,
// and the server that hands each client to a thread of its own.
//
// What callers rely on:
// - serve_connection answers every request with exactly one reply line (unless the reply cannot
//   be written) and writes to the error stream only the line "refused a connection: {reason}"
//   for a caller it refuses. The catalog a request names is loaded and verified with the
//   state's trusted keys alone, afresh for every request; only compiled schemas are kept.
// - serve_pipe returns only after the stop event (then without an error, once the open
//   connections have ended or the grace has passed) or an error that ends the server; a
//   connection thread still running then is left to run. Connection threads own everything
//   they use.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/common/call_checks.h"
#include "mendly/common/pipe_client.h"
#include "mendly/common/script_runner.h"
#include "mendly/helper/caller_check.h"
#include "mendly/platform/named_pipes.h"
#include "mendly/platform/os_error.h"
#include "mendly/platform/platform.h"

namespace mendly::helper {

inline constexpr std::string_view kServicePipeName = "\\\\.\\pipe\\mendly-helper";

// One line to a stream of the program (the line feed is added); safe from any thread.
using LineWriter = std::function<void(std::string_view line)>;

struct HelperServerState {
  explicit HelperServerState(std::string keys) : trusted_keys(std::move(keys)) {}

  const std::string trusted_keys;
  common::SchemaCache schema_cache;
};

struct ConnectionLimits {
  std::chrono::milliseconds read_request{5'000};
  std::chrono::milliseconds write_reply{10'000};
  std::size_t request_bytes = common::kHelperRequestMaxBytes;
  common::ScriptLimits script{};
};

struct ServerLimits {
  std::chrono::milliseconds stop_grace{20'000};  // how long a stop waits for open connections
  std::chrono::milliseconds grace_poll{100};
};

// What the connections of one server share besides the state: the ports they go through, the
// limits and the error stream.
struct ConnectionContext {
  platform::Platform windows;
  ConnectionLimits limits{};
  LineWriter error_line;
};

void serve_connection(common::PipeConnection& connection, const PeerPolicy& policy, HelperServerState& state,
                      const ConnectionContext& context);

// The service's stop event: manual reset, never reset. Signalling it stops the listener that the
// server has attached, so a blocked accept gives 995 at once.
class StopEvent {
 public:
  void signal() noexcept;
  [[nodiscard]] bool is_signalled() const noexcept;

  // Between a listener's start and end; a listener attached after the signal is stopped at once.
  void attach(platform::PipeListener* listener) noexcept;
  void detach() noexcept;

 private:
  mutable std::mutex mutex_;
  bool signalled_ = false;
  platform::PipeListener* listener_ = nullptr;
};

// An error that ended the server: a Windows error, or one of another kind (no Windows number).
struct ServeError {
  std::optional<std::uint32_t> windows_code;
  std::string text;
};

[[nodiscard]] std::expected<void, ServeError> serve_pipe(std::string_view pipe_name, const PeerPolicy& policy,
                                                         std::shared_ptr<HelperServerState> state,
                                                         StopEvent* stop, const ConnectionContext& context,
                                                         const ServerLimits& limits = {});

}  // namespace mendly::helper
