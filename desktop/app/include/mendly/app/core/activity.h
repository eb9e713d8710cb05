#pragma once
// The activity log: one line per function run and per successful undo, newest first.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/store.h"

namespace mendly::app::core {

enum class ActivityKind { check, action, undo, note };

[[nodiscard]] std::string_view activity_kind_word(ActivityKind kind);
// "check", "action" and "undo" read as themselves; every other word reads as note.
[[nodiscard]] ActivityKind activity_kind_from_word(std::string_view word);

namespace activity_status_words {
inline constexpr std::string_view ok = "ok";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view denied = "denied";
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view undone = "undone";
}  // namespace activity_status_words

// activity_list answers at most this many lines, and 100 when no limit is asked for.
inline constexpr std::int64_t kActivityListMax = 1000;
inline constexpr std::int64_t kActivityListDefault = 100;

struct NewActivity {
  std::optional<std::string> problem_id;
  ActivityKind kind = ActivityKind::check;
  std::optional<std::string> function;
  std::string title;
  std::string status;
  std::optional<nlohmann::json> detail;
  std::optional<std::int64_t> undo_id;
};

struct ActivityEntry {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::optional<std::string> problem_id;
  ActivityKind kind = ActivityKind::note;
  std::optional<std::string> function;
  std::string title;
  std::string status;
  std::optional<nlohmann::json> detail;
  std::optional<std::int64_t> undo_id;

  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

[[nodiscard]] StoreResult<std::int64_t> store_insert_activity(Store& store, const NewActivity& line);

// Ordered by at, then id, both descending; at most limit lines.
[[nodiscard]] StoreResult<std::vector<ActivityEntry>> store_list_activity(Store& store, std::int64_t limit);

// One line: status "undone", undo_id cleared.
[[nodiscard]] StoreResult<void> store_mark_activity_undone(Store& store, std::int64_t id);

// Every line that carries undo_id, however old: status "undone", undo_id cleared. Answers how
// many lines changed.
[[nodiscard]] StoreResult<std::int64_t> store_mark_undo_activity_undone(Store& store, std::int64_t undo_id);

// The command's limit: the smaller of the asked limit and 1,000, or 100 when none is asked.
[[nodiscard]] std::int64_t activity_list_limit(std::optional<std::uint32_t> asked);

}  // namespace mendly::app::core
