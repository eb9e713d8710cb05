/*
 * Keeps the activity log in the store's activity table: adds lines, lists the newest first and
 * marks lines as undone. Kinds are stored as words and the optional detail as JSON text, and
 * listing turns both back. Each store function holds the store's lock while it uses the
 * connection, and the first failing step returns its error. Marking a line undone also clears its
 * undo_id, so the same undo cannot match that line again.
 */
#include "mendly/app/core/activity.h"

#include <algorithm>

#include "json_text.h"

namespace mendly::app::core {

std::string_view activity_kind_word(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::check:
      return "check";
    case ActivityKind::action:
      return "action";
    case ActivityKind::undo:
      return "undo";
    case ActivityKind::note:
      return "note";
  }
  // Reached only by a value outside the enum. It gives the same word that activity_kind_from_word
  // falls back to.
  return "note";
}

// An unknown word reads as a note, so a row with an unfamiliar kind still appears in the list and
// does not fail it.
ActivityKind activity_kind_from_word(std::string_view word) {
  if (word == "check") return ActivityKind::check;
  if (word == "action") return ActivityKind::action;
  if (word == "undo") return ActivityKind::undo;
  return ActivityKind::note;
}

StoreResult<std::int64_t> store_insert_activity(Store& store, const NewActivity& line) {
  std::optional<std::string> detail_text;
  if (line.detail) {
    // Encoded before the lock is taken, so bad detail fails without touching the store and others
    // do not wait for the encoding.
    MENDLY_TRY(detail_text, detail::encode_json_text(*line.detail));
  }
  auto held = store.lock();
  auto& connection = held.connection();
  MENDLY_TRY(auto statement,
             connection.prepare("INSERT INTO activity (at, problem_id, kind, function, title, status, detail,"
                                " undo_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  // The time comes from the store, not from the caller's line.
  MENDLY_TRY_VOID(statement.bind(1, held.now_ms()));
  MENDLY_TRY_VOID(statement.bind(2, line.problem_id));
  MENDLY_TRY_VOID(statement.bind(3, activity_kind_word(line.kind)));
  MENDLY_TRY_VOID(statement.bind(4, line.function));
  MENDLY_TRY_VOID(statement.bind(5, std::string_view{line.title}));
  MENDLY_TRY_VOID(statement.bind(6, std::string_view{line.status}));
  MENDLY_TRY_VOID(statement.bind(7, detail_text));
  MENDLY_TRY_VOID(statement.bind(8, line.undo_id));
  MENDLY_TRY_VOID(statement.run());
  // Must be read while the lock is held: another insert on this connection would replace the
  // value.
  return connection.last_insert_rowid();
}

StoreResult<std::vector<ActivityEntry>> store_list_activity(Store& store, std::int64_t limit) {
  auto held = store.lock();
  // Lines written in the same millisecond are ordered by id, so the later one still comes first.
  MENDLY_TRY(auto statement, held.connection().prepare(
                                 "SELECT id, at, problem_id, kind, function, title, status, detail, undo_id"
                                 " FROM activity ORDER BY at DESC, id DESC LIMIT ?1"));
  MENDLY_TRY_VOID(statement.bind(1, limit));
  std::vector<ActivityEntry> lines;
  for (;;) {
    // An error in any row drops the whole list; a partial one is never returned.
    MENDLY_TRY(const auto step, statement.step());
    if (step == sqlite::StepResult::done) break;
    ActivityEntry entry;
    MENDLY_TRY(entry.id, statement.column_int64(0));
    MENDLY_TRY(entry.at, statement.column_int64(1));
    MENDLY_TRY(entry.problem_id, statement.column_optional_text(2));
    MENDLY_TRY(const auto kind, statement.column_text(3));
    entry.kind = activity_kind_from_word(kind);
    MENDLY_TRY(entry.function, statement.column_optional_text(4));
    MENDLY_TRY(entry.title, statement.column_text(5));
    MENDLY_TRY(entry.status, statement.column_text(6));
    MENDLY_TRY(const auto detail_text, statement.column_optional_text(7));
    if (detail_text) {
      MENDLY_TRY(entry.detail, detail::decode_json_text(*detail_text));
    }
    MENDLY_TRY(entry.undo_id, statement.column_optional_int64(8));
    lines.push_back(std::move(entry));
  }
  return lines;
}

StoreResult<void> store_mark_activity_undone(Store& store, std::int64_t id) {
  auto held = store.lock();
  // An id that matches no row changes nothing and still counts as success.
  MENDLY_TRY(auto statement, held.connection().prepare(
                                 "UPDATE activity SET status = 'undone', undo_id = NULL WHERE id = ?1"));
  MENDLY_TRY_VOID(statement.bind(1, id));
  MENDLY_TRY_VOID(statement.run());
  return {};
}

StoreResult<std::int64_t> store_mark_undo_activity_undone(Store& store, std::int64_t undo_id) {
  auto held = store.lock();
  MENDLY_TRY(auto statement, held.connection().prepare(
                                 "UPDATE activity SET status = 'undone', undo_id = NULL WHERE undo_id = ?1"));
  MENDLY_TRY_VOID(statement.bind(1, undo_id));
  MENDLY_TRY_VOID(statement.run());
  // Counts the rows just updated, so it is read under the same lock. Repeating the call gives 0,
  // since the first one cleared the undo_id it searches for.
  return held.connection().changes();
}

std::int64_t activity_list_limit(std::optional<std::uint32_t> asked) {
  if (!asked) return kActivityListDefault;
  // The unsigned request is widened to 64 bits, so it cannot turn negative, which SQLite would
  // read as no limit. A request for 0 stays 0 and lists nothing.
  return std::min<std::int64_t>(*asked, kActivityListMax);
}

}  // namespace mendly::app::core
