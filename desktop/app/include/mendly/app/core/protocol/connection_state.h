#pragma once
// What the windows are told about the link to the service, and why it is down.
//
// What callers rely on:
// - connection_trouble reads the wall clock once, and only when a delay is given: next_try_in_ms
//   drops sub-millisecond parts, next_try_at_ms is now (whole seconds × 1000 plus truncated
//   milliseconds, 0 for a clock before 1970) plus next_try_in_ms.
// - write_connection_state writes the object in declared order (the snapshot and the core
//   event); connection_state_json gives the same members as a value with sorted keys (app_info).
//   Absent members are left out, never null.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/word_set.h"
#include "mendly/base/time.h"

namespace mendly::app::core {

enum class TroubleKind { unreachable, refused, timeout, tls, rejected, dropped, token, crashed };

template <>
struct WordList<TroubleKind> {
  static constexpr std::array<std::string_view, 8> words{"unreachable", "refused", "timeout", "tls",
                                                         "rejected",    "dropped", "token",   "crashed"};
};

// The fixed English sentence of a kind; it does not follow the UI language.
[[nodiscard]] std::string_view trouble_reason(TroubleKind kind) noexcept;

struct ConnectionTrouble {
  TroubleKind kind = TroubleKind::unreachable;
  std::string reason;
  std::optional<std::string> detail;
  std::uint32_t attempts = 0;
  std::optional<std::uint64_t> next_try_in_ms;
  std::optional<std::int64_t> next_try_at_ms;
  friend bool operator==(const ConnectionTrouble&, const ConnectionTrouble&) = default;
};

struct ConnectionState {
  struct Offline {
    std::optional<ConnectionTrouble> trouble;
  };
  struct SignedOut {};
  struct Connecting {
    std::optional<ConnectionTrouble> trouble;
  };
  struct Online {};
  struct Blocked {
    std::string code;
    std::string message;
  };
  std::variant<Offline, SignedOut, Connecting, Online, Blocked> value;
};

template <>
struct WordList<ConnectionState> {
  static constexpr std::array<std::string_view, 5> words{"offline", "signed_out", "connecting", "online",
                                                         "blocked"};
};

[[nodiscard]] ConnectionTrouble connection_trouble(const base::Clock& clock, TroubleKind kind,
                                                   std::optional<std::string> detail, std::uint32_t attempts,
                                                   std::optional<std::chrono::nanoseconds> delay);

[[nodiscard]] bool connection_state_eq(const ConnectionState& a, const ConnectionState& b) noexcept;

void write_connection_state(std::string& out, const ConnectionState& state);
[[nodiscard]] nlohmann::json connection_state_json(const ConnectionState& state);

}  // namespace mendly::app::core
