#include "mendly/app/core/connection/control_worker.h"

#include <condition_variable>
#include <deque>
#include <optional>
#include <utility>

#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kControlWorkerLog = "mendly_desktop_lib::core::connection";

}  // namespace

// The worker's queue: one sending end (in the handle's slot), one receiving end (the thread).
class ControlChannel {
 public:
  // False when the receiving end is gone; the job then stays with the caller.
  bool send(ControlWork& job) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_open_) return false;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

  // The next job; none once the sending end is gone and nothing is left.
  std::optional<ControlWork> receive() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !jobs_.empty() || !sender_open_; });
    if (jobs_.empty()) return std::nullopt;
    ControlWork job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_open_ = false;
    }
    wake_.notify_all();
  }

  // The receiving end goes; answers what was still queued.
  std::deque<ControlWork> close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    return std::exchange(jobs_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ControlWork> jobs_;
  bool sender_open_ = true;
  bool receiver_open_ = true;
};

class ControlSender {
 public:
  explicit ControlSender(std::shared_ptr<ControlChannel> channel) : channel_(std::move(channel)) {}
  ~ControlSender() { channel_->close_sender(); }
  ControlSender(const ControlSender&) = delete;
  ControlSender& operator=(const ControlSender&) = delete;
  bool send(ControlWork& job) { return channel_->send(job); }

 private:
  std::shared_ptr<ControlChannel> channel_;
};

namespace {

void give_result(const ControlResultCallback& callback, ControlResult result) noexcept {
  try {
    callback(std::move(result));
  } catch (const std::exception& e) {
    base::log::error(kControlWorkerLog, "a control result could not be handed back: {}", e.what());
  } catch (...) {
    base::log::error(kControlWorkerLog, "a control result could not be handed back");
  }
}

// No control session any more: the held button goes with it, the hooks stop watching and the
// presence window closes.
void end_worker_session(ControlWorkerState& state, bool release_first) noexcept {
  try {
    if (state.session && release_first) state.session->release_pointer_button();
  } catch (...) {
    // Injection failures are ignored; the session is dropped all the same.
  }
  try {
    state.session.reset();
  } catch (...) {}
  end_control_presence(state.presence.get());
}

void control_action_thread(std::shared_ptr<ControlChannel> channel, std::shared_ptr<ControlActions> actions,
                           ControlWorkerState state) {
  const ControlResultCallback& callback = *state.callback;
  try {
    while (auto job = channel->receive()) {
      std::optional<ControlResult> result;
      try {
        result = actions->run_control_action(state, *job);
      } catch (...) {
        // The action's own message is dropped; the job gets the worker's failure.
        end_worker_session(state, false);
        result = hands_stopped_result(*job);
      }
      callback(std::move(*result));
    }
    channel->close_receiver();
    end_worker_session(state, true);
  } catch (...) {
    // Out of the callback: this worker ends, as a panic there would end it; the next job starts
    // a fresh one. Nothing queued behind is left without an answer.
    std::deque<ControlWork> left = channel->close_receiver();
    end_worker_session(state, true);
    base::log::warn(kControlWorkerLog, "the control worker ended after a failure; {} waiting job(s) answered",
                    left.size());
    for (const auto& job : left) give_result(callback, hands_stopped_result(job));
  }
}

}  // namespace

ControlHandle::ControlHandle(RuntimeHandle runtime_handle, std::shared_ptr<ControlActions> control_actions)
    : runtime(std::move(runtime_handle)), actions(std::move(control_actions)) {}

ControlHandle::~ControlHandle() = default;

ControlResult hands_stopped_result(const ControlWork& job) {
  return ControlResult{
      .outcome = ControlOutcomeValue{ControlOutcomeValue::Failure{.kind = ControlFailure::failed,
                                                                  .message = std::string(kHandsStopped)}},
      .problem_id = job.problem_id,
      .request_id = job.request_id,
      .counter = job.counter,
      .duration_ms = 0,
  };
}

void send_to_control_worker(ControlHandle& handle, ControlWork job) {
  std::optional<ControlResult> failed;
  {
    std::lock_guard lock(handle.sender_mutex_);
    if (!handle.sender_ && !handle.closed_ && handle.callback && handle.actions) {
      auto channel = std::make_shared<ControlChannel>();
      ControlWorkerState state{.session_counter = 0,
                               .session = nullptr,
                               .cancel_counter = handle.cancel_counter,
                               .callback = handle.callback,
                               .names = handle.names,
                               .presence = handle.presence};
      const bool started = handle.runtime.start_thread(
          [channel, actions = handle.actions, state = std::move(state)]() mutable {
            control_action_thread(std::move(channel), std::move(actions), std::move(state));
          });
      if (started) {
        handle.sender_ = std::make_unique<ControlSender>(std::move(channel));
      } else {
        base::log::warn(kControlWorkerLog, "the control worker could not be started");
      }
    }
    if (!handle.sender_) {
      failed = hands_stopped_result(job);
    } else if (!handle.sender_->send(job)) {
      // The worker has ended: the next job starts a new one.
      handle.sender_.reset();
      failed = hands_stopped_result(job);
    }
  }
  if (failed && handle.callback) give_result(*handle.callback, std::move(*failed));
}

void end_control_jobs(ControlHandle& handle, std::uint64_t counter) {
  std::uint64_t current = handle.cancel_counter->load();
  while (current < counter && !handle.cancel_counter->compare_exchange_weak(current, counter)) {}
  end_control_presence(handle.presence.get());
}

void end_control_presence(control::Presence* presence) noexcept {
  CONTROL_ACTIVE.exchange(false);
  if (presence == nullptr) return;
  try {
    (void)control::post_presence_command(*presence, {control::PresenceCommand::Close{}});
  } catch (const std::exception& e) {
    // The windows stay up; control has ended all the same.
    base::log::warn(kControlWorkerLog, "the presence window could not be closed: {}", e.what());
  }
}

void close_control_worker(ControlHandle& handle) {
  std::unique_ptr<ControlSender> sender;
  {
    std::lock_guard lock(handle.sender_mutex_);
    handle.closed_ = true;
    sender = std::move(handle.sender_);
  }
}

}  // namespace mendly::app::core
