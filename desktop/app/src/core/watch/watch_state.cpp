/*
 * Keeps the watcher's memory between rounds: which app has been busy and since when, which cards
 * are put off and when the user was last told. It all lives as one JSON text in the settings, so
 * every change loads the whole state, alters it and saves it back under watch_lock. Rounds feed
 * record_watch_findings, which grows or ends the busy streak, and user choices come in through
 * set_watch_on and put_off_card. These build their status after letting the lock go, from what is
 * then stored. Pure readers do not take watch_lock.
 */
#include "mendly/app/core/watch/watch_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "mendly/app/core/core.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/sqlite.h"
#include "mendly/app/core/watch/watch_cards.h"
#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

// Counts the id alone, without the card prefix.
constexpr std::size_t kWatchAppIdMax = 255;

// Held from the read to the write of every change of "watch"; see the header.
std::mutex& watch_lock() {
  // One lock for the whole process, made on first use. It is not recursive: a function that takes
  // it must not be called while it is held.
  static std::mutex lock;
  return lock;
}

// Stored times can be any 64-bit value, so a plain difference could overflow, which is undefined
// for signed integers. Subtracting a negative can only overflow upwards: 0 minus the minimum gives
// the maximum, and the minimum minus 1 stays the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

bool watch_app_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The stored value as written, so that the strict reader sees a key given twice.
std::optional<std::string> stored_watch_text(Core& core) {
  // Declared before the statement and so destroyed after it: the store stays locked until the
  // statement is gone.
  auto held = core.store.lock();
  auto statement = held.connection().prepare("SELECT value FROM settings WHERE key = ?1");
  if (!statement || !statement->bind(1, setting_keys::watch)) return std::nullopt;
  const auto step = statement->step();
  if (!step || *step == sqlite::StepResult::done) return std::nullopt;
  auto text = statement->column_text(0);
  if (!text) return std::nullopt;
  // Copied while the statement lives, as SQLite's column text does not outlast it.
  return std::string(*text);
}

// Reported at `now`: seen within the gap and lasting at least the threshold.
bool streak_reported(const std::optional<BusyStreak>& streak, std::int64_t now) {
  // The length runs to the last sighting, not to `now`, so time in which nothing was seen adds
  // nothing.
  return streak && saturating_sub(now, streak->last) <= kStreakGapMs &&
         saturating_sub(streak->last, streak->since) >= kStreakReportMs;
}

}  // namespace

// A missing, unreadable or malformed value all give an empty state. Does not take watch_lock, so a
// caller that means to save the result must already hold it.
WatchState load_watch_state(Core& core) {
  const auto text = stored_watch_text(core);
  if (!text) return {};
  auto state = parse_watch_state(*text);
  return state ? std::move(*state) : WatchState{};
}

std::expected<void, std::string> save_watch_state(Core& core, const WatchState& state) {
  if (auto stored = set_setting_text(core.store, setting_keys::watch, write_watch_state(state)); !stored) {
    return std::unexpected(stored.error().text());
  }
  return {};
}

bool watch_on(Core& core) {
  auto stored = get_setting_bool(core.store, setting_keys::watch_on);
  // Only a stored false turns the watcher off; with no value or a failed read it counts as on.
  return !(stored && *stored && !**stored);
}

// A busy-app card needs an id of 1 to 255 allowed characters after the prefix, so arbitrary text
// does not become a key in the put-off map.
bool is_watch_card(std::string_view card) {
  if (card == kDiskFullCard || card == kDiskFailingCard || card == kBatteryServiceCard) return true;
  if (!card.starts_with(kBusyAppCardPrefix)) return false;
  const std::string_view id = card.substr(kBusyAppCardPrefix.size());
  return !id.empty() && id.size() <= kWatchAppIdMax && std::ranges::all_of(id, watch_app_id_char);
}

WatchStatus build_watch_status(Core& core, std::int64_t now) {
  WatchStatus status;
  status.on = watch_on(core);
  const WatchState state = load_watch_state(core);
  if (status.on && streak_reported(state.busy, now)) {
    // Whole minutes, rounded down: a streak of 150'000 ms shows as 2.
    status.busy = WatchBusy{.app_id = state.busy->app_id,
                            .name = state.busy->name,
                            .minutes = saturating_sub(state.busy->last, state.busy->since) / 60'000};
  }
  // Ended entries are left out of the status only; they stay stored until put_off_card clears
  // them.
  for (const auto& [card, until] : state.put_off) {
    if (until > now) status.put_off.emplace(card, until);
  }
  return status;
}

std::optional<WatchStatus> record_watch_findings(Core& core, std::span<const functions::AppUsage> apps,
                                                 std::optional<std::string_view> foreground, std::int64_t now) {
  std::optional<std::string> before;
  std::optional<std::string> after;
  {
    std::lock_guard hold(watch_lock());
    // The raw text is kept beside the parsed state for the comparison before saving. With nothing
    // stored it is empty and never equals the written form, so the first round writes.
    const std::string stored = stored_watch_text(core).value_or(std::string());
    auto parsed = parse_watch_state(stored);
    WatchState state = parsed ? std::move(*parsed) : WatchState{};
    if (streak_reported(state.busy, now)) before = state.busy->app_id;

    const auto found = find_busy_app(apps, foreground);
    if (!found) {
      // A single round without a busy app ends the streak. The allowed gap covers only the time
      // between rounds.
      state.busy.reset();
    } else if (state.busy && state.busy->app_id == found->app_id && now >= state.busy->last &&
               saturating_sub(now, state.busy->last) <= kStreakGapMs) {
      // The same app again within the gap: `since` stays, so the streak grows.
      state.busy->name = found->name;
      state.busy->last = now;
    } else {
      // Another app, too long a gap or a clock that went back starts a new streak of length 0.
      state.busy = BusyStreak{.app_id = found->app_id, .name = found->name, .since = now, .last = now};
    }
    // Any streak left here was seen at `now`, so this measures the same length as streak_reported.
    if (state.busy && saturating_sub(now, state.busy->since) >= kStreakReportMs) after = state.busy->app_id;

    // A round that changes nothing (no busy app, as most rounds) writes nothing: the same bytes
    // are stored already. A malformed value is never equal, so it is still written anew.
    if (write_watch_state(state) != stored) {
      if (auto saved = save_watch_state(core, state); !saved) {
        base::log::warn(kWatchLog, "could not keep what the watcher saw: {}", saved.error());
      }
    }
  }
  // Only a change of the reported app is news: crossing the threshold gives a status, further
  // rounds with the same app give none, and its end gives one again.
  if (before == after) return std::nullopt;
  return build_watch_status(core, now);
}

std::expected<WatchStatus, std::string> set_watch_on(Core& core, bool on, std::int64_t now) {
  {
    std::lock_guard hold(watch_lock());
    if (auto stored = set_setting_bool(core.store, setting_keys::watch_on, on); !stored) {
      return std::unexpected(stored.error().text());
    }
    // Dropping the streak makes a later switch-on count from zero; put-off cards and notice times
    // are kept.
    if (!on) {
      WatchState state = load_watch_state(core);
      state.busy.reset();
      if (auto saved = save_watch_state(core, state); !saved) return std::unexpected(std::move(saved).error());
    }
  }
  return build_watch_status(core, now);
}

std::expected<WatchStatus, std::string> put_off_card(Core& core, std::string_view card, std::int64_t now) {
  if (!is_watch_card(card)) return std::unexpected(fmt::format("unknown card {}", card));
  {
    std::lock_guard hold(watch_lock());
    WatchState state = load_watch_state(core);
    // An end equal to `now` is over, matching the test in build_watch_status.
    std::erase_if(state.put_off, [now](const auto& entry) { return entry.second <= now; });
    const std::int64_t length = card == kDiskFailingCard ? kDiskFailingPutOffMs : kCardPutOffMs;
    // Putting a card off again replaces its end, counted from `now`, instead of adding to the old
    // one.
    state.put_off.insert_or_assign(std::string(card), saturating_add(now, length));
    if (auto saved = save_watch_state(core, state); !saved) return std::unexpected(std::move(saved).error());
  }
  return build_watch_status(core, now);
}

void mark_watch_notified(Core& core, std::string_view card, std::int64_t now) {
  std::lock_guard hold(watch_lock());
  WatchState state = load_watch_state(core);
  state.notified.insert_or_assign(std::string(card), now);
  if (auto saved = save_watch_state(core, state); !saved) {
    base::log::warn(kWatchLog, "could not keep when the watcher last told the user: {}", saved.error());
  }
}

// Only disk cards can come from here. It records nothing: until mark_watch_notified is called for
// the card, the same scan makes it due again.
std::optional<std::string> due_watch_card(Core& core, const LastScan& scan, std::int64_t now) {
  if (!watch_on(core)) return std::nullopt;
  const auto card = disk_watch_card(scan);
  if (!card) return std::nullopt;
  const WatchState state = load_watch_state(core);
  const std::string id(*card);
  if (const auto put_off = state.put_off.find(id); put_off != state.put_off.end() && put_off->second > now) {
    return std::nullopt;
  }
  if (const auto told = state.notified.find(id); told != state.notified.end()) {
    // A told time after now means the clock went back: the card is not held back by it.
    if (now >= told->second && saturating_sub(now, told->second) < kNotifySpacingMs) return std::nullopt;
  }
  return id;
}

}  // namespace mendly::app::core
