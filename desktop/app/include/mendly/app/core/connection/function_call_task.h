#pragma once
// One task per RunCall effect: the function runs on the runtime's blocking pool, never on the
// task thread; its outcome goes back to the session under the session lock (finish_call), and
// the effects that the session returns are applied after the lock is released.
//
// What callers rely on:
// - Nobody waits for the task and nothing cancels it; the task holds the client until it ends.
//   Several tasks, and so several runs, may be active at once; each ends on its own.
// - A run that throws, a job the pool cannot take and a task that cannot start end the call as
//   the error "run_failed" "The function could not be run.", with no undo id.
// - The undo id handed back is the one that this run wrote, never another run's.
// - An outcome that arrives once the runtime has stopped (the program is ending) is dropped.
#include <memory>
#include <string_view>

#include "mendly/app/core/session/session_effect.h"
#include "mendly/common/function_outcome.h"

namespace mendly::app::core {

class AgentClient;

inline constexpr std::string_view kRunFailedCode = "run_failed";
inline constexpr std::string_view kRunFailedMessage = "The function could not be run.";

[[nodiscard]] common::FunctionOutcome run_failed_outcome();

void run_function_call_task(std::shared_ptr<AgentClient> client, SessionEffect::RunCall call);

}  // namespace mendly::app::core
