#pragma once
// The outbox: the client messages on their way to the service, first in first out, unbounded.
// Send effects put messages in from any thread; the connection loop takes them out through the
// receiver, of which only one exists at a time (a lock with one permit), so that only one loop
// reads the outbox.
//
// What callers rely on:
// - A send never waits and never fails while the AgentClient lives; messages sent while no loop
//   runs wait for the next one.
// - Every message belongs to the sign-in it was made under. end_sign_in() (sign-out, account
//   deletion) drops what is queued, and from then on a message of an earlier sign-in is dropped
//   when it is sent, so nothing of one account reaches the service under the next one.
// - A receiver that is waited for is handed over by the thread that releases the permit.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "mendly/app/core/protocol/client_message.h"

namespace mendly::app::core {

class OutboxReceiver;

class Outbox {
 public:
  struct Shared;

  Outbox();

  // The sign-in that messages are made under now.
  [[nodiscard]] std::uint64_t sign_in() const;
  // Ends the current sign-in: everything queued is dropped; answers the new sign-in.
  std::uint64_t end_sign_in();

  // Appends the message, made under `sign_in`; dropped when that sign-in has ended.
  void send(ClientMessage message, std::uint64_t sign_in);
  [[nodiscard]] std::size_t queued() const;

  // The receiver when nobody holds it, else none.
  [[nodiscard]] std::optional<OutboxReceiver> try_take_receiver();
  // Hands the receiver to `granted`: at once on this thread when it is free, otherwise on the
  // thread that releases it. Waiters are served in order.
  void take_receiver(std::move_only_function<void(OutboxReceiver)> granted);

 private:
  std::shared_ptr<Shared> shared_;
};

// The one permit to read the outbox; releasing it (destruction) hands it to the next waiter.
class OutboxReceiver {
 public:
  OutboxReceiver(OutboxReceiver&& other) noexcept;
  OutboxReceiver& operator=(OutboxReceiver&& other) noexcept;
  OutboxReceiver(const OutboxReceiver&) = delete;
  OutboxReceiver& operator=(const OutboxReceiver&) = delete;
  ~OutboxReceiver();

  // The next message, or none when the outbox is empty.
  [[nodiscard]] std::optional<ClientMessage> try_receive();
  // `ready` runs once, on the sending thread, after the next message is queued (at once, on this
  // thread, when one waits already). A later call replaces a waiter that has not run.
  void on_ready(std::function<void()> ready);

 private:
  friend class Outbox;
  explicit OutboxReceiver(std::shared_ptr<Outbox::Shared> shared) : shared_(std::move(shared)) {}
  void release() noexcept;
  std::shared_ptr<Outbox::Shared> shared_;
};

}  // namespace mendly::app::core
