/*
 * Carries a one-time cancel signal from a CancelSender to callbacks registered through a
 * CancelReceiver. Both ends share one CancelState, whose mutex guards the flag, the id counter and
 * the list of watchers. Cancelling, closing, destroying or overwriting the sender fires the
 * waiting callbacks, and one registered after that runs at once. A Watch takes its callback off
 * the list when it is reset or destroyed.
 */
#include "mendly/app/core/auth/pending_sign_in.h"

#include <mutex>
#include <utility>
#include <vector>

namespace mendly::app::core::auth {
namespace detail {

struct CancelState {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> watchers;

  // Under the lock: callbacks are short, and a Watch that is going away waits for a running one.
  void fire_locked() {
    // The flag makes firing a one-time event: a cancel() followed by the close() of the destructor
    // runs the callbacks once.
    if (cancelled) return;
    cancelled = true;
    auto fired = std::move(watchers);
    watchers.clear();
    for (auto& [id, callback] : fired) callback();
  }
};

}  // namespace detail

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    // The signal held so far is fired before it is replaced, so its watchers are not left waiting
    // for a sender that is gone.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelSender::~CancelSender() {
  close();
}

void CancelSender::cancel() {
  if (!state_) return;
  std::lock_guard lock{state_->mutex};
  state_->fire_locked();
}

void CancelSender::close() noexcept {
  if (!state_) return;
  try {
    std::lock_guard lock{state_->mutex};
    state_->fire_locked();
  } catch (...) {
    // A watcher's post failed for want of memory; the waiter's own time limit still ends it.
  }
  state_.reset();
}

CancelReceiver::Watch& CancelReceiver::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

CancelReceiver::Watch::~Watch() {
  reset();
}

void CancelReceiver::Watch::reset() noexcept {
  if (!state_) return;
  {
    std::lock_guard lock{state_->mutex};
    std::erase_if(state_->watchers, [&](const auto& entry) { return entry.first == id_; });
  }
  state_.reset();
}

bool CancelReceiver::cancelled() const {
  std::lock_guard lock{state_->mutex};
  return state_->cancelled;
}

CancelReceiver::Watch CancelReceiver::watch(std::function<void()> on_cancel) const {
  std::lock_guard lock{state_->mutex};
  if (state_->cancelled) {
    // Runs with the mutex held, so on_cancel must not use this same signal: the mutex is not
    // recursive.
    on_cancel();
    return Watch{};
  }
  const std::uint64_t id = state_->next_id++;
  state_->watchers.emplace_back(id, std::move(on_cancel));
  return Watch{state_, id};
}

std::pair<CancelSender, CancelReceiver> make_cancel_signal() {
  auto state = std::make_shared<detail::CancelState>();
  return {CancelSender{state}, CancelReceiver{state}};
}

}  // namespace mendly::app::core::auth
