/*
 * Keeps conversations in the store's SQLite table, one row each, with the whole list of entries as
 * a single JSON text in the `entries` column. Each public function takes the store's lock before
 * it prepares its statement and holds it until its last use of the connection. The JSON work of
 * reading and saving is done outside that lock, so a long conversation does not hold up other
 * users of the store. A failed step leaves the function at once with its StoreError.
 */
#include "mendly/app/core/conversations.h"

#include <fmt/core.h>

namespace mendly::app::core {

namespace {

// SQLite integers are 64 bits wide and the field is 32, so the range is checked before the cast.
// 4294967295 passes; 4294967296 would wrap to 0 and -1 to 4294967295, so both are answered with an
// error.
StoreResult<std::uint32_t> read_problem_count(const sqlite::Statement& statement, int column) {
  MENDLY_TRY(const std::int64_t value, statement.column_int64(column));
  if (value < 0 || value > std::int64_t{UINT32_MAX}) {
    return std::unexpected(StoreError::sqlite(fmt::format("problems column holds {}, out of range", value)));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Most recently updated first. The entries are not selected, so a listing never loads or parses
// them. A limit of 0 gives an empty list, and SQLite takes a negative one as no limit. One row
// with an unreadable column fails the whole list.
StoreResult<std::vector<ConversationSummary>> store_list_conversations(Store& store, std::int64_t limit) {
  auto held = store.lock();
  MENDLY_TRY(auto statement,
             held.connection().prepare("SELECT id, title, started_at, updated_at, status, problems"
                                       " FROM conversations ORDER BY updated_at DESC LIMIT ?1"));
  MENDLY_TRY_VOID(statement.bind(1, limit));
  std::vector<ConversationSummary> summaries;
  for (;;) {
    MENDLY_TRY(const auto step, statement.step());
    if (step == sqlite::StepResult::done) break;
    ConversationSummary summary;
    MENDLY_TRY(summary.id, statement.column_text(0));
    MENDLY_TRY(summary.title, statement.column_optional_text(1));
    MENDLY_TRY(summary.started_at, statement.column_int64(2));
    MENDLY_TRY(summary.updated_at, statement.column_int64(3));
    MENDLY_TRY(const auto status, statement.column_text(4));
    summary.status = stored_problem_status(status);
    MENDLY_TRY(summary.problems, read_problem_count(statement, 5));
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

StoreResult<std::optional<StoredConversation>> store_read_conversation(Store& store, std::string_view id) {
  StoredConversation conversation;
  std::string entries_text;
  {
    // This scope ends the statement and then the lock before the entries are parsed;
    // `entries_text` is declared outside it to carry the text across.
    auto held = store.lock();
    MENDLY_TRY(auto statement,
               held.connection().prepare("SELECT title, started_at, updated_at, status, problems,"
                                         " last_problem_id, entries FROM conversations WHERE id = ?1"));
    MENDLY_TRY_VOID(statement.bind(1, id));
    MENDLY_TRY(const auto step, statement.step());
    // An unknown id is a success with an empty optional, so callers can tell it from a failed
    // read.
    if (step == sqlite::StepResult::done) return std::optional<StoredConversation>{};
    MENDLY_TRY(conversation.title, statement.column_optional_text(0));
    MENDLY_TRY(conversation.started_at, statement.column_int64(1));
    MENDLY_TRY(conversation.updated_at, statement.column_int64(2));
    MENDLY_TRY(const auto status, statement.column_text(3));
    conversation.status = stored_problem_status(status);
    MENDLY_TRY(conversation.problems, read_problem_count(statement, 4));
    MENDLY_TRY(conversation.last_problem_id, statement.column_optional_text(5));
    MENDLY_TRY(entries_text, statement.column_text(6));
  }
  // Entries that do not parse fail the read as a JSON error; no conversation with its entries
  // missing is returned.
  auto entries = parse_entries(entries_text);
  if (!entries) return std::unexpected(StoreError::json(entries.error().to_text()));
  conversation.entries = std::move(*entries);
  conversation.id = std::string{id};
  return std::optional<StoredConversation>{std::move(conversation)};
}

// Inserts a new id or overwrites the row that has it. `started_at` is left out of the update, so
// the first save fixes it: saved with 100 and later with 200, the row keeps 100, while
// `updated_at` takes the new value.
StoreResult<void> store_save_conversation(Store& store, const StoredConversation& conversation) {
  // Written with base's writer, which cannot fail: a stray invalid byte in a tool's text must not
  // make the whole conversation unsaveable.
  std::string entries_text;
  write_entries(entries_text, conversation.entries);
  auto held = store.lock();
  MENDLY_TRY(auto statement,
             held.connection().prepare(
                 "INSERT INTO conversations (id, title, started_at, updated_at, status, problems,"
                 " last_problem_id, entries) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                 " ON CONFLICT (id) DO UPDATE SET title = excluded.title, updated_at = excluded.updated_at,"
                 " status = excluded.status, problems = excluded.problems,"
                 " last_problem_id = excluded.last_problem_id, entries = excluded.entries"));
  MENDLY_TRY_VOID(statement.bind(1, std::string_view{conversation.id}));
  MENDLY_TRY_VOID(statement.bind(2, conversation.title));
  MENDLY_TRY_VOID(statement.bind(3, conversation.started_at));
  MENDLY_TRY_VOID(statement.bind(4, conversation.updated_at));
  MENDLY_TRY_VOID(statement.bind(5, name_of(conversation.status)));
  MENDLY_TRY_VOID(statement.bind(6, std::int64_t{conversation.problems}));
  MENDLY_TRY_VOID(statement.bind(7, conversation.last_problem_id));
  MENDLY_TRY_VOID(statement.bind(8, std::string_view{entries_text}));
  MENDLY_TRY_VOID(statement.run());
  return {};
}

StoreResult<bool> store_delete_conversation(Store& store, std::string_view id) {
  auto held = store.lock();
  MENDLY_TRY(auto statement, held.connection().prepare("DELETE FROM conversations WHERE id = ?1"));
  MENDLY_TRY_VOID(statement.bind(1, id));
  MENDLY_TRY_VOID(statement.run());
  // changes() tells of the connection's latest delete, so it is read while the lock is still held.
  // An id with no row gives false, not an error.
  return held.connection().changes() > 0;
}

// The cut-off itself is kept: with 1000, a row updated at 999 goes and one at 1000 stays. Answers
// how many rows went.
StoreResult<std::int64_t> store_expire_conversations(Store& store, std::int64_t cut_off) {
  auto held = store.lock();
  MENDLY_TRY(auto statement, held.connection().prepare("DELETE FROM conversations WHERE updated_at < ?1"));
  MENDLY_TRY_VOID(statement.bind(1, cut_off));
  MENDLY_TRY_VOID(statement.run());
  return held.connection().changes();
}

}  // namespace mendly::app::core
