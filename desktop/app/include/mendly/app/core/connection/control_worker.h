#pragma once
// The control worker: one thread that carries out screen-control jobs one at a time, in the
// order of their RunControl effects, outside every lock and off the runtime's task thread.
//
// What callers rely on:
// - send_to_control_worker never waits: the channel is unbounded. The first job starts the
//   thread (through the runtime, which joins it when the program ends).
// - Every job gets exactly one ControlResult through the callback: from the worker, or, when
//   the worker is gone or cannot be started, the failure kHandsStopped given on the sending
//   thread. After such a failure the next job starts a fresh worker.
// - A job whose action throws is answered with kHandsStopped; the worker drops its control
//   session first (releasing a held button), clears CONTROL_ACTIVE, closes the presence window,
//   and serves the next job. An exception out of the callback ends the worker: the jobs still
//   queued are answered with kHandsStopped on its way out.
// - When the channel closes (the client goes, or close_control_worker), the worker ends its
//   control session (a held button released), clears CONTROL_ACTIVE, closes the presence
//   window and ends.
// - The cancel counter only rises (atomic maximum); run_control_action reads it before each job.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/runtime.h"
#include "mendly/app/core/session/control_requests.h"
#include "mendly/app/core/session/session_effect.h"
#include "mendly/control/input_watch.h"
#include "mendly/control/presence.h"

namespace mendly::app::core {

using control::CONTROL_ACTIVE;

inline constexpr std::string_view kHandsStopped = "Mendly's hands stopped working on this computer.";

// One job: the RunControl effect as the session made it (ids, action, number).
using ControlWork = SessionEffect::RunControl;

using ControlResultCallback = std::function<void(ControlResult)>;
// The private names kept in the store, for the privacy checks of the actions.
using PrivateNamesLoader = std::function<std::expected<std::vector<std::string>, std::string>()>;

// The control session in progress on the worker, as the screen control keeps it. Destroying it
// releases a pointer button that an action left held down.
class ControlSession {
 public:
  virtual ~ControlSession() = default;
  // Releases a button held down by an action and puts the pointer back; nothing when none is held.
  virtual void release_pointer_button() = 0;
};

// Owned by the worker thread and handed to every action.
struct ControlWorkerState {
  std::uint64_t session_counter = 0;  // the Begin job's number of the session in progress
  std::unique_ptr<ControlSession> session;
  std::shared_ptr<std::atomic<std::uint64_t>> cancel_counter;
  std::shared_ptr<const ControlResultCallback> callback;
  std::shared_ptr<const PrivateNamesLoader> names;
  std::shared_ptr<control::Presence> presence;  // none: nothing is shown
};

// run_control_action: carries out one job on the worker thread. It may throw.
class ControlActions {
 public:
  virtual ~ControlActions() = default;
  [[nodiscard]] virtual ControlResult run_control_action(ControlWorkerState& state,
                                                         const ControlWork& job) = 0;
};

class ControlSender;

// What AgentClient keeps for the worker.
class ControlHandle {
 public:
  ControlHandle(RuntimeHandle runtime, std::shared_ptr<ControlActions> actions);
  ~ControlHandle();
  ControlHandle(const ControlHandle&) = delete;
  ControlHandle& operator=(const ControlHandle&) = delete;

  RuntimeHandle runtime;
  std::shared_ptr<ControlActions> actions;
  std::shared_ptr<std::atomic<std::uint64_t>> cancel_counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // All set once, before the first job.
  std::shared_ptr<const ControlResultCallback> callback;
  std::shared_ptr<const PrivateNamesLoader> names;
  std::shared_ptr<control::Presence> presence;

 private:
  friend void send_to_control_worker(ControlHandle& handle, ControlWork job);
  friend void close_control_worker(ControlHandle& handle);
  std::mutex sender_mutex_;
  std::unique_ptr<ControlSender> sender_;  // empty until the first job, and after the worker died
  bool closed_ = false;
};

void send_to_control_worker(ControlHandle& handle, ControlWork job);
// The EndControl effect: the cancel counter raised to `counter` unless it is higher, then
// CONTROL_ACTIVE cleared and the presence window closed.
void end_control_jobs(ControlHandle& handle, std::uint64_t counter);
// The program is ending: the worker ends after its current job and none is started again; later
// jobs are answered with kHandsStopped.
void close_control_worker(ControlHandle& handle);

// Every end of control: CONTROL_ACTIVE exchanged with false, then Close sent to the presence.
void end_control_presence(control::Presence* presence) noexcept;

// The worker's own failure for a job: kHandsStopped, kind failed, duration 0.
[[nodiscard]] ControlResult hands_stopped_result(const ControlWork& job);

}  // namespace mendly::app::core
