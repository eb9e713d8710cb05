#pragma once
// What the background watch remembers between rounds and across restarts (the setting "watch":
// the busy-app streak, the put-off cards, when a card was last told), the switch "watch_on", and
// the rules that turn them into the WatchStatus the windows show.
//
// What callers rely on:
// - "watch" that is missing, unreadable or malformed reads as the empty state, silently; the
//   next save writes it well formed. "watch_on" is on unless it holds a stored false.
// - Every operation that changes "watch" holds the watch lock from its read to its write, so a
//   round and a command never write back a value read before the other's change. The lock is
//   taken before the store lock (each statement takes that one for itself) and never under the
//   session lock. There is one per process, as a process has one store.
// - Times are Unix ms; differences and sums of stored times saturate at the ends of the 64-bit
//   range instead of overflowing, so a stored value at an end cannot wrap around.
// - Cards: disk_failing (put off for 86,400,000 ms), disk_full, battery_service and
//   busy_app:<id> with 1 to 255 of A-Z a-z 0-9 . _ - (each for 604,800,000 ms); anything else
//   fails with "unknown card " and the text. A card is told at most once in 604,800,000 ms.
// - A streak goes on while the same app is found again at most 720,000 ms after its last
//   round, and is reported once it has lasted 1,800,000 ms.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/core/watch/watch_records.h"
#include "mendly/app/functions/windows/processes.h"

namespace mendly::app::core {

struct Core;

inline constexpr std::int64_t kStreakGapMs = 720'000;
inline constexpr std::int64_t kStreakReportMs = 1'800'000;
inline constexpr std::int64_t kNotifySpacingMs = 604'800'000;
inline constexpr std::int64_t kDiskFailingPutOffMs = 86'400'000;
inline constexpr std::int64_t kCardPutOffMs = 604'800'000;
inline constexpr std::string_view kWatchLog = "mendly_desktop_lib::core::watch";

[[nodiscard]] WatchState load_watch_state(Core& core);
// The store error's text on failure; the stored value is then unchanged.
[[nodiscard]] std::expected<void, std::string> save_watch_state(Core& core, const WatchState& state);

// Whether "watch_on" lets the watch run (anything but a stored false).
[[nodiscard]] bool watch_on(Core& core);

[[nodiscard]] WatchStatus build_watch_status(Core& core, std::int64_t now);

// Updates the streak from one round's apps (the foreground app left out); a status when the
// reported busy app changed, else none.
[[nodiscard]] std::optional<WatchStatus> record_watch_findings(Core& core,
                                                               std::span<const functions::AppUsage> apps,
                                                               std::optional<std::string_view> foreground,
                                                               std::int64_t now);

[[nodiscard]] std::expected<WatchStatus, std::string> set_watch_on(Core& core, bool on, std::int64_t now);
[[nodiscard]] std::expected<WatchStatus, std::string> put_off_card(Core& core, std::string_view card,
                                                                   std::int64_t now);
// Keeps `now` as the card's notified time; a failure is logged.
void mark_watch_notified(Core& core, std::string_view card, std::int64_t now);

// The disk card the fresh scan calls for, when it is neither put off nor told within the
// spacing (a told time in the future, a clock gone back, does not hold it back); none while the
// watch is off.
[[nodiscard]] std::optional<std::string> due_watch_card(Core& core, const LastScan& scan, std::int64_t now);

// Whether `card` is one that put_off_card accepts.
[[nodiscard]] bool is_watch_card(std::string_view card);

}  // namespace mendly::app::core
