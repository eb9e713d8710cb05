#include "mendly/app/core/connection/function_call_task.h"

#include <optional>
#include <string>
#include <utility>

#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kFunctionCallTaskLog = "mendly_desktop_lib::core::connection";

// The blocking job: the recorded run, or none when it threw.
std::optional<RecordedRun> run_job(Core& core, const SessionEffect::RunCall& call) noexcept {
  try {
    return run_recorded_call(core, common::CallRequest{.call_id = call.call_id,
                                                       .function = call.function,
                                                       .problem_id = call.problem_id,
                                                       .params = call.params});
  } catch (const std::exception& e) {
    base::log::error(kFunctionCallTaskLog, "running {} failed: {}", call.function, e.what());
  } catch (...) {
    base::log::error(kFunctionCallTaskLog, "running {} failed", call.function);
  }
  return std::nullopt;
}

void hand_back(AgentClient& client, std::string_view problem_id, std::string_view call_id,
               std::optional<RecordedRun> run) {
  if (!run) {
    client.finish_function_call(problem_id, call_id, run_failed_outcome(), std::nullopt);
    return;
  }
  // Only a change that went through leaves an undo record.
  const std::optional<std::int64_t> undo_id = run->outcome.is_ok() ? run->undo_id : std::nullopt;
  client.finish_function_call(problem_id, call_id, run->outcome, undo_id);
}

// On the task thread: the run goes to the pool, its outcome comes back here.
void start_run(std::shared_ptr<AgentClient> client, SessionEffect::RunCall call) {
  std::shared_ptr<Core> core = client->shared_core();
  const RuntimeHandle runtime = client->runtime();
  std::string problem_id = call.problem_id;
  std::string call_id = call.call_id;
  auto job = [client, core = std::move(core), call = std::move(call), runtime, problem_id,
              call_id]() mutable {
    std::optional<RecordedRun> run = run_job(*core, call);
    // Refused once the runtime has stopped: the outcome is dropped with the program.
    (void)runtime.spawn(
        [client = std::move(client), problem_id = std::move(problem_id), call_id = std::move(call_id),
         run = std::move(run)]() mutable { hand_back(*client, problem_id, call_id, std::move(run)); });
  };
  if (!runtime.spawn_blocking(std::move(job))) hand_back(*client, problem_id, call_id, std::nullopt);
}

}  // namespace

common::FunctionOutcome run_failed_outcome() {
  return common::error_outcome(kRunFailedCode, kRunFailedMessage);
}

void run_function_call_task(std::shared_ptr<AgentClient> client, SessionEffect::RunCall call) {
  const RuntimeHandle runtime = client->runtime();
  std::string problem_id = call.problem_id;
  std::string call_id = call.call_id;
  const bool started = runtime.spawn(
      [client, call = std::move(call)]() mutable { start_run(std::move(client), std::move(call)); });
  // No task can start (no runtime, or it has stopped): the call must not wait for ever.
  if (!started) hand_back(*client, problem_id, call_id, std::nullopt);
}

}  // namespace mendly::app::core
