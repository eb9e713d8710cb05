#pragma once
// The background watch's records: WatchStatus (what the windows see of the watch: the answer of
// watch_status, watch_set and watch_put_off and the payload of the event "watch") and the pieces
// of the setting "watch" (the busy-app streak and the two card-time maps).
//
// What callers rely on:
// - write_watch_status gives {"on":..,"busy":null|{"app_id","name","minutes"},"put_off":{..}},
//   in that order, no key ever left out, put_off by card id in ascending byte order.
// - The stored form of "watch" is {"busy":null|{"app_id","name","since","last"},"put_off":{..},
//   "notified":{..}}, compact. parse_watch_state refuses what is not that form (a key given
//   twice, a busy object without one of its four members, a value of another type, a time that
//   is no signed 64-bit integer); missing members read empty, unknown members are ignored.
// - emit_watch_event sends "watch" to every window; its failure is the shell's error.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/base/expected.h"

namespace mendly::app::shell {
class Shell;
}

namespace mendly::app::core {

inline constexpr std::string_view kWatchEvent = "watch";

// Card id -> Unix ms, ordered by card id.
using CardTimeMap = std::map<std::string, std::int64_t>;

struct WatchBusy {
  std::string app_id;
  std::string name;
  std::int64_t minutes = 0;  // never negative
  friend bool operator==(const WatchBusy&, const WatchBusy&) = default;
};

struct WatchStatus {
  bool on = true;
  std::optional<WatchBusy> busy;
  CardTimeMap put_off;  // card -> Unix ms until which it stays away
  friend bool operator==(const WatchStatus&, const WatchStatus&) = default;
};

// One busy-app streak: the app, and the first and latest rounds that found it busy.
struct BusyStreak {
  std::string app_id;
  std::string name;
  std::int64_t since = 0;
  std::int64_t last = 0;
  friend bool operator==(const BusyStreak&, const BusyStreak&) = default;
};

// The value of the setting "watch".
struct WatchState {
  std::optional<BusyStreak> busy;
  CardTimeMap put_off;   // card -> until when it is put off
  CardTimeMap notified;  // card -> when a notification last told the user
  friend bool operator==(const WatchState&, const WatchState&) = default;
};

[[nodiscard]] std::string write_watch_status(const WatchStatus& status);

// `busy` of the setting: null (none) or an object with text app_id and name and integer since
// and last. Errors name the member: "missing field `last`", "invalid type: ..." and, for the
// text form, the strict reader's "duplicate field `name`".
[[nodiscard]] std::expected<std::optional<BusyStreak>, std::string> parse_busy_streak(const nlohmann::json& value);
[[nodiscard]] std::expected<std::optional<BusyStreak>, std::string> parse_busy_streak(std::string_view text);
// An object of signed 64-bit integers.
[[nodiscard]] std::expected<CardTimeMap, std::string> json_int_map(const nlohmann::json& value);
// `"key":{...}` into `out`, with a comma first unless `first`.
void write_card_time_map(std::string& out, std::string_view key, const CardTimeMap& map, bool first);

[[nodiscard]] std::string write_watch_state(const WatchState& state);
[[nodiscard]] std::expected<WatchState, std::string> parse_watch_state(std::string_view text);

// The event "watch" with the status to every window.
[[nodiscard]] base::Result<void> emit_watch_event(shell::Shell& app, const WatchStatus& status);

}  // namespace mendly::app::core
