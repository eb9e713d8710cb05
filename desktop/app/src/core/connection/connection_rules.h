#pragma once
// The connection's rules that need no socket: how failures become troubles, the waits between
// tries and after crashes, and the texts of durations. Pure functions, reached by tests directly.
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/core/auth/auth_error.h"
#include "mendly/app/core/protocol/connection_state.h"

namespace mendly::app::core {

inline constexpr std::string_view kConnectionLogTarget = "mendly_desktop_lib::core::connection";
inline constexpr std::string_view kSessionLogTarget = "mendly_desktop_lib::core::session";

// A duration as the log lines and detail texts write it: seconds followed by "s" ("10s", "0.25s").
[[nodiscard]] std::string seconds_text(std::chrono::nanoseconds duration);

// How a connect step failed.
struct ConnectFailure {
  enum class Kind {
    http_status,  // the upgrade request was answered with `status` instead of switching protocols
    tls,          // the TLS layer (handshake, certificate)
    io,           // input or output: `code` says which
    other,        // the address, the request, the WebSocket protocol
  };
  Kind kind = Kind::other;
  boost::system::error_code code;
  unsigned status = 0;
  std::string text;
};

// The failure of an operation of the connect step, by the category of its error code; an end
// of data inside the handshake is an input or output error like a reset.
[[nodiscard]] ConnectFailure connect_failure_of(const boost::system::error_code& code, std::string text);
// No trusted root certificate for a wss attempt: an input or output error of kind not found.
[[nodiscard]] ConnectFailure no_trusted_roots_failure();

struct TroubleCause {
  TroubleKind kind = TroubleKind::unreachable;
  std::string detail;
  friend bool operator==(const TroubleCause&, const TroubleCause&) = default;
};

[[nodiscard]] TroubleCause connect_error_trouble(const ConnectFailure& failure);
[[nodiscard]] TroubleCause token_error_trouble(const auth::AuthError& error);
// Renewal after the service closed the connection: a network failure, 5xx or 429 is worth
// another try; anything else means the sign-in is over.
[[nodiscard]] bool renewal_failure_is_temporary(const auth::AuthError& error);

// The text of a caught crash: an exception's what(), a thrown text, else "an unknown panic".
[[nodiscard]] std::string panic_text(std::exception_ptr crash);

// The crash count after a crash of a run that lasted `run_time` (none: it could not be measured):
// 1 after a run of 60 s or more, else one more.
[[nodiscard]] std::uint32_t crash_count_after(std::uint32_t crash_count,
                                              std::optional<std::chrono::nanoseconds> run_time);
// first × 2^(count − 1), at most `longest`: 1, 2, 4, 8 s with the start-up settings.
[[nodiscard]] std::chrono::milliseconds crash_delay(std::uint32_t crash_count,
                                                    std::chrono::milliseconds first,
                                                    std::chrono::milliseconds longest);
// The retry record of one run of the loop.
struct RetryState {
  std::optional<ConnectionTrouble> last_trouble;
  std::chrono::milliseconds delay{1'000};
  std::uint32_t attempts = 0;
};
// The next doubling of a retry delay, at most `longest`.
[[nodiscard]] std::chrono::milliseconds doubled_delay(std::chrono::milliseconds delay,
                                                      std::chrono::milliseconds longest);

// The five crashes in a row give up: from here on no run is made until the connection is started.
inline constexpr std::uint32_t kCrashesBeforeGivingUp = 5;

}  // namespace mendly::app::core
