/*
 * Answers control jobs without moving the mouse: a cancelled job is settled by
 * answer_cancelled_job, and any other fails as unavailable. Each result carries the job's problem
 * id, request id and counter, with the time spent on it.
 */
#include "mendly/app/neighbours/control_action.h"

#include <chrono>
#include <string>
#include <variant>

namespace mendly::app::core {
namespace {

// The steady clock does not go back when the PC's time is changed, so the difference is not
// negative and the cast keeps its value.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  return static_cast<std::uint64_t>(ms.count());
}

ControlResult result_for(const ControlWork& job, ControlOutcomeValue outcome, std::uint64_t duration_ms) {
  return ControlResult{.outcome = std::move(outcome),
                       .problem_id = job.problem_id,
                       .request_id = job.request_id,
                       .counter = job.counter,
                       .duration_ms = duration_ms};
}

class StandInControlActions final : public ControlActions {
 public:
  ControlResult run_control_action(ControlWorkerState& state, const ControlWork& job) override {
    const auto started = std::chrono::steady_clock::now();
    if (auto cancelled = answer_cancelled_job(state, job)) return std::move(*cancelled);
    return result_for(job,
                      ControlOutcomeValue{ControlOutcomeValue::Failure{
                          .kind = ControlFailure::unavailable, .message = std::string(kCannotUseMouse)}},
                      elapsed_ms(started));
  }
};

}  // namespace

std::optional<ControlResult> answer_cancelled_job(ControlWorkerState& state, const ControlWork& job) {
  const auto started = std::chrono::steady_clock::now();
  // A job is cancelled once the cancel counter has reached its own number: at 5, jobs 4 and 5 are
  // answered here, while job 6 gets nullopt and goes on to be run.
  if (state.cancel_counter->load() < job.counter) return std::nullopt;
  // A session with a higher counter than this job began later and must stay. The button is
  // released before reset(), because afterwards there is no session left to release it through.
  if (state.session && state.session_counter <= job.counter) {
    state.session->release_pointer_button();
    state.session.reset();
    end_control_presence(state.presence.get());
  }
  // An End job succeeds even when cancelled; any other kind is reported as failed, without a
  // message.
  if (std::holds_alternative<ControlJob::End>(job.job.value)) {
    return result_for(job, ControlOutcomeValue{ControlOutcomeValue::Text{"OK"}}, elapsed_ms(started));
  }
  return result_for(job, ControlOutcomeValue{ControlOutcomeValue::Failure{.kind = ControlFailure::failed}},
                    elapsed_ms(started));
}

std::shared_ptr<ControlActions> control_actions() {
  return std::make_shared<StandInControlActions>();
}

}  // namespace mendly::app::core
