#pragma once
// AgentClient: the second shared state of mendly-desktop. It links the problem session to the
// service: the session's state behind its lock, the outbox the connection loop writes to the
// socket, the signals that start, stop and wake the connection task, the control worker's
// handle and the slot of the offline rescue.
//
// Every entry point follows one pattern: slow preparations outside any lock, one session step
// under the session lock, then the step's effects applied after the lock is released
// (apply_effects), so that effects may enter the session again.
//
// Locks and their order:
// - conversation writer -> session -> store. The writer lock serialises building and writing
//   the conversation record (and deleting a conversation), so that an older record never
//   replaces a newer one and a deleted conversation is never written back.
// - The rescue slot's lock and the control worker's sender lock are never held together with
//   the session lock. The outbox, the signals, the running flag and the cancel counter need
//   no session lock.
// - Nothing here holds the session lock while it reads or writes the store itself, builds the
//   device record, reveals alias tokens or applies effects.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/connection/control_worker.h"
#include "mendly/app/core/connection/latest_value.h"
#include "mendly/app/core/connection/outbox.h"
#include "mendly/app/core/connection/rescue.h"
#include "mendly/app/core/conversations.h"
#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/protocol/connection_state.h"
#include "mendly/app/core/protocol/server_message.h"
#include "mendly/app/core/runtime.h"
#include "mendly/app/core/session/core_event.h"
#include "mendly/app/core/session/session_state.h"
#include "mendly/common/function_outcome.h"

namespace mendly::app::core {

struct Core;

// TLS settings of the WebSocket connect that replace the system's (tests with a CA of their own).
struct SocketTls {
  std::string root_certificates_pem;
};

// The connection's settings, built once at start-up; read-only.
struct ConnectionConfig {
  std::string ws_url;
  std::string app_version;
  std::optional<std::filesystem::path> app_data_dir;
  std::chrono::milliseconds hello_timeout{10'000};
  std::chrono::milliseconds first_retry_delay{1'000};
  std::chrono::milliseconds max_retry_delay{30'000};
  std::chrono::milliseconds silence_timeout{90'000};
  std::optional<SocketTls> socket_tls;
};

// Where the session's events go: forward_core_event with the application's handle.
using EventSink = std::shared_ptr<const std::function<void(const CoreEvent&)>>;

// What a batch of effects tells the connection loop.
enum class EffectResult { none, close, block };

class AgentClient : public std::enable_shared_from_this<AgentClient> {
 public:
  // Use new_agent_client.
  AgentClient(std::shared_ptr<Core> core, EventSink sink, ConnectionConfig config, RuntimeHandle runtime,
              std::shared_ptr<ControlActions> actions);
  ~AgentClient();
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  [[nodiscard]] const ConnectionConfig& config() const noexcept { return config_; }
  [[nodiscard]] Core& core() const noexcept { return *core_; }
  [[nodiscard]] const std::shared_ptr<Core>& shared_core() const noexcept { return core_; }
  [[nodiscard]] const EventSink& sink() const noexcept { return sink_; }
  [[nodiscard]] const RuntimeHandle& runtime() const noexcept { return runtime_; }
  [[nodiscard]] Outbox& outbox() noexcept { return outbox_; }
  // Set true by `disconnect`, false by start_connection before it starts the task.
  [[nodiscard]] LatestValue<bool>& stop_signal() noexcept { return stop_; }
  // Raised by start_connection when the task runs already, to cut a retry wait short.
  [[nodiscard]] LatestValue<std::uint32_t>& wake_signal() noexcept { return wake_; }
  // True while a connection task exists.
  [[nodiscard]] std::atomic<bool>& running() noexcept { return running_; }
  [[nodiscard]] ControlHandle& control() noexcept { return control_; }

  // One step on the session state under the session lock, for the connection loop (the hello,
  // marking the held start sent). The step must not block or take any lock but the store's.
  template <typename F>
  decltype(auto) with_session(F&& step) {
    std::lock_guard lock(session_mutex_);
    return std::forward<F>(step)(session_);
  }

  // --- Entry points -------------------------------------------------------------------------

  [[nodiscard]] ConnectionState connection_state();
  EffectResult report_connection_state(const ConnectionState& state);
  // One text frame: a message that does not parse is logged and ignored (result none).
  EffectResult handle_server_text(std::string_view text);
  EffectResult dispatch_server_message(const ServerMessage& message);
  // The new problem's id; none when no id could be made (the session emitted the error).
  std::optional<std::string> start_new_problem(std::string_view text, std::optional<ProblemSource> source,
                                               std::vector<Attachment> attachments);
  void send_user_message(std::string_view text, std::vector<Attachment> attachments);
  void send_user_event(UserEventKind event, const std::optional<std::string>& call_id);
  void submit_call_answer(std::string_view call_id, const nlohmann::json& result);
  void record_call_decision(std::string_view call_id, bool approved, bool always_allow);
  void end_current_problem(EndReason reason);
  void stop_current_turn();
  void decline_control();
  // Opens the local Network Rescue problem and plays its first steps; its id.
  std::optional<std::string> start_rescue();
  // Alias tokens revealed.
  [[nodiscard]] Snapshot session_snapshot();
  // Errors are the store error's text, or the localized "That conversation is no longer kept.".
  [[nodiscard]] std::expected<void, std::string> open_conversation(std::string_view id);
  [[nodiscard]] std::expected<std::vector<ConversationSummary>, std::string> list_conversations(
      std::int64_t limit);
  // The open conversation stays open; it is not written again while this client lives.
  [[nodiscard]] std::expected<void, std::string> delete_conversation(std::string_view id);
  // Account deletion: no problem, no conversation; no effects, no events.
  void clear_session_state();
  // The end of a function run (run_function_call_task): the outcome of `problem_id`'s call.
  void finish_function_call(std::string_view problem_id, std::string_view call_id,
                            const common::FunctionOutcome& outcome, std::optional<std::int64_t> undo_id);
  // A control worker's result (control_result_callback).
  void take_control_result(const ControlResult& result);

  // --- The program's side ---------------------------------------------------------------------

  // Sign-out and account deletion: every message queued or still to be sent for the sign-in
  // that ends is dropped.
  void end_sign_in();
  // The program is ending: the control worker ends and is not started again.
  void shut_down();

  // --- For apply_effects ------------------------------------------------------------------------

  // Applies a batch made under `sign_in` (see Outbox).
  EffectResult apply(SessionEffects effects, std::uint64_t sign_in);
  // The batch's Send step: a message of the rescue problem is answered locally.
  void send_message(ClientMessage message, std::uint64_t sign_in);
  // After a batch that changed the conversation.
  void write_conversation();

 private:
  struct Batch {
    SessionEffects effects;
    std::uint64_t sign_in = 0;
  };
  template <typename F>
  Batch session_step(F&& step);

  ConnectionConfig config_;
  std::shared_ptr<Core> core_;
  EventSink sink_;
  RuntimeHandle runtime_;
  Outbox outbox_;
  LatestValue<bool> stop_{false};
  LatestValue<std::uint32_t> wake_{0};
  std::atomic<bool> running_{false};
  ControlHandle control_;

  std::mutex writer_mutex_;
  std::set<std::string, std::less<>> deleted_conversations_;  // under writer_mutex_

  std::mutex session_mutex_;
  SessionState session_;

  std::mutex rescue_mutex_;
  std::optional<RescueState> rescue_;

  friend std::shared_ptr<AgentClient> new_agent_client(std::shared_ptr<Core> core, EventSink sink,
                                                       ConnectionConfig config, RuntimeHandle runtime,
                                                       std::shared_ptr<ControlActions> actions);
};

// Forgets the conversations not saved for 90 days (a failure is logged as a warning) and builds
// the client, its control result callback holding it weakly.
[[nodiscard]] std::shared_ptr<AgentClient> new_agent_client(std::shared_ptr<Core> core, EventSink sink,
                                                            ConnectionConfig config, RuntimeHandle runtime,
                                                            std::shared_ptr<ControlActions> actions);

// The control worker's result: dropped when the client is gone.
void control_result_callback(const std::weak_ptr<AgentClient>& client, ControlResult result);

// Carries out the effects in order (see the connection layer's rules), then writes the
// conversation when the batch changed it. Called without any lock held, from any thread.
EffectResult apply_effects(AgentClient& client, SessionEffects effects);

// The batch changes the conversation: an Emit of kind problem, conversation or entry, except an
// entry whose assistant text is still streaming.
[[nodiscard]] bool changes_conversation(const SessionEffects& effects);

}  // namespace mendly::app::core
