#pragma once
// The one browser sign-in in progress, and the cancel signal between it and its waiter.
//
// The signal is a watched boolean: the sender lives in the pending record, the receiver with the
// waiter. cancel() sets it; the sender going away (the record discarded) counts as cancelled
// too. A watcher's callback runs under the signal's lock, so it must be short (post work
// elsewhere); once the Watch it got is gone, the callback never runs again.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mendly/app/core/windows/device_facts.h"

namespace mendly::app::core::auth {

namespace detail {
struct CancelState;
}

class CancelReceiver;

class CancelSender {
 public:
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept;
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender();

  void cancel();

 private:
  friend std::pair<CancelSender, CancelReceiver> make_cancel_signal();
  explicit CancelSender(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  void close() noexcept;
  std::shared_ptr<detail::CancelState> state_;
};

class CancelReceiver {
 public:
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&&) noexcept = default;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class CancelReceiver;
    Watch(std::shared_ptr<detail::CancelState> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    void reset() noexcept;
    std::shared_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
  };

  // True once cancelled or once the sender is gone.
  [[nodiscard]] bool cancelled() const;
  // Calls `on_cancel` once when the signal becomes cancelled (at once when it already is).
  [[nodiscard]] Watch watch(std::function<void()> on_cancel) const;

 private:
  friend std::pair<CancelSender, CancelReceiver> make_cancel_signal();
  explicit CancelReceiver(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

[[nodiscard]] std::pair<CancelSender, CancelReceiver> make_cancel_signal();

struct PendingSignIn {
  std::uint64_t attempt_id = 0;
  std::string provider;  // "apple", "google" or "microsoft"
  bool linking = false;  // links a further identity to the signed-in account
  std::string code_verifier;
  DeviceFacts device;
  std::optional<std::string> url;        // the provider's page, once the service named it
  std::optional<std::string> kept_code;  // the browser's code, kept for a later try
  CancelSender cancel;
};

struct PendingSignInCopy {
  DeviceFacts device;
  std::string provider;
  std::string code_verifier;
  bool linking = false;
};

// The kept code of the pending sign-in and the attempt it belongs to.
struct KeptCode {
  std::uint64_t attempt_id = 0;
  std::string code;
};

}  // namespace mendly::app::core::auth
