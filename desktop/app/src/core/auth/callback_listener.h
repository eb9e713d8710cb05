#pragma once
// The loopback listener of one browser sign-in. Every connection gets its own responder, which
// reads one request head (at most 8192 bytes, within the read limit), answers it with the page
// of sign_in_result_page and hands a usable return to the wait. The wait ends at the first
// usable return, at its time limit, or when the attempt is cancelled; responders that are still
// reading or writing then may finish on their own, and the listener's destructor waits for them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "mendly/app/core/auth/auth_error.h"
#include "mendly/app/core/auth/pending_sign_in.h"
#include "mendly/app/core/auth/sign_in_pages.h"

namespace mendly::app::core::auth {

inline constexpr std::size_t kMaxRequestHeadBytes = 8192;
inline constexpr std::size_t kReadChunkBytes = 1024;

namespace wait_end {
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
}  // namespace wait_end

// callback::Code or callback::Error, or how else the wait ended.
using WaitEnd = std::variant<callback::Code, callback::Error, wait_end::TimedOut, wait_end::Cancelled>;

// The response to the browser: status line, the fixed headers, the page.
[[nodiscard]] std::string callback_response(const CallbackReply& reply);

class CallbackListener {
 public:
  struct State;

  // Binds 127.0.0.1 on a port the system picks; the error is the system's text.
  [[nodiscard]] static std::expected<std::unique_ptr<CallbackListener>, std::string> open();
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // 0 when the listener's own address cannot be read.
  [[nodiscard]] std::uint16_t port() const;

  // Serves connections until the wait ends; the port is closed when this returns.
  [[nodiscard]] WaitEnd wait(std::string expected_state, std::chrono::milliseconds overall_limit,
                             std::chrono::milliseconds read_limit, const CancelReceiver& cancel);

 private:
  explicit CallbackListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mendly::app::core::auth
