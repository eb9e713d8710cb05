/*
 * Passes captured output from sending threads to one receiver through a shared queue and a count
 * of live senders, both guarded by one mutex, so that a waiting receiver stops when enough has
 * arrived, nobody is left to send, or time runs out.
 */
#include "powershell/output_channel.h"

namespace mendly::common::script {

OutputSender& OutputSender::operator=(OutputSender&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

void OutputSender::send(CapturedOutput output) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->messages.push_back(std::move(output));
  }
  state_->changed.notify_all();
}

void OutputSender::reset() noexcept {
  // A second call finds no state and returns, so the destructor cannot count a sender out twice.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  state_->changed.notify_all();
  state_.reset();
}

OutputSender OutputChannel::make_sender() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  return OutputSender(state_);
}

std::optional<CapturedOutput> OutputChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_until(lock, deadline,
                             [&] { return !state_->messages.empty() || state_->senders <= 0; });
  // Emptiness decides here, not the sender count, so messages queued by departed senders are still
  // delivered.
  if (state_->messages.empty()) return std::nullopt;
  CapturedOutput output = std::move(state_->messages.front());
  state_->messages.pop_front();
  return output;
}

bool OutputChannel::wait_settled(std::size_t wanted, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_until(
      lock, until, [&] { return state_->messages.size() >= wanted || state_->senders <= 0; });
}

}  // namespace mendly::common::script
