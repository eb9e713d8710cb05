/*
 * Queues client messages from any thread for a single receiver. The outbox and its receivers share
 * one mutex-guarded state block, so a receiver can outlive the outbox. Each message is sent with a
 * sign-in number, and ending a sign-in drops what is queued and refuses stragglers. The right to
 * receive is one permit, passed from a released receiver to the longest waiter. Callbacks run
 * outside the lock, so they may call back in.
 */
#include "mendly/app/core/connection/outbox.h"

#include <utility>

namespace mendly::app::core {

struct Outbox::Shared {
  mutable std::mutex mutex;
  std::deque<ClientMessage> messages;
  std::uint64_t sign_in = 0;
  bool receiver_taken = false;
  std::deque<std::move_only_function<void(OutboxReceiver)>> waiting;
  // One-shot: the send that fires it takes it out, so the receiver must register again for the
  // next wake-up.
  std::function<void()> ready;
};

Outbox::Outbox() : shared_(std::make_shared<Shared>()) {}

std::uint64_t Outbox::sign_in() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sign_in;
}

std::uint64_t Outbox::end_sign_in() {
  // Declared before the lock, so the dropped messages are destroyed after the mutex is free.
  std::deque<ClientMessage> dropped;
  std::lock_guard lock(shared_->mutex);
  dropped.swap(shared_->messages);
  return ++shared_->sign_in;
}

void Outbox::send(ClientMessage message, std::uint64_t sign_in) {
  std::function<void()> ready;
  {
    std::lock_guard lock(shared_->mutex);
    // With sign_in at 3, a message sent under 2 is dropped silently.
    if (sign_in != shared_->sign_in) return;
    shared_->messages.push_back(std::move(message));
    ready = std::exchange(shared_->ready, nullptr);
  }
  if (ready) ready();
}

std::size_t Outbox::queued() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->messages.size();
}

std::optional<OutboxReceiver> Outbox::try_take_receiver() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->receiver_taken) return std::nullopt;
  shared_->receiver_taken = true;
  return OutboxReceiver(shared_);
}

void Outbox::take_receiver(std::move_only_function<void(OutboxReceiver)> granted) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_taken) {
      shared_->waiting.push_back(std::move(granted));
      return;
    }
    shared_->receiver_taken = true;
  }
  granted(OutboxReceiver(shared_));
}

OutboxReceiver::OutboxReceiver(OutboxReceiver&& other) noexcept : shared_(std::move(other.shared_)) {}

OutboxReceiver& OutboxReceiver::operator=(OutboxReceiver&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

OutboxReceiver::~OutboxReceiver() {
  release();
}

std::optional<ClientMessage> OutboxReceiver::try_receive() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->messages.empty()) return std::nullopt;
  ClientMessage message = std::move(shared_->messages.front());
  shared_->messages.pop_front();
  return message;
}

void OutboxReceiver::on_ready(std::function<void()> ready) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->messages.empty()) {
      shared_->ready = std::move(ready);
      return;
    }
    // Messages are already queued, so waiting for another send could stall: the callback runs at
    // once on this thread.
    shared_->ready = nullptr;
  }
  ready();
}

void OutboxReceiver::release() noexcept {
  if (!shared_) return;
  std::shared_ptr<Outbox::Shared> shared = std::move(shared_);
  std::move_only_function<void(OutboxReceiver)> next;
  std::function<void()> stale;
  {
    std::lock_guard lock(shared->mutex);
    stale = std::exchange(shared->ready, nullptr);
    if (shared->waiting.empty()) {
      shared->receiver_taken = false;
    } else {
      // receiver_taken stays true while the permit changes hands, so try_take_receiver cannot jump
      // the queue.
      next = std::move(shared->waiting.front());
      shared->waiting.pop_front();
    }
  }
  if (next) {
    try {
      next(OutboxReceiver(shared));
    } catch (...) {
      // A waiter that throws has given the permit back already (its receiver was destroyed).
    }
  }
}

}  // namespace mendly::app::core
