/*
 * Keeps undo records as rows of the undo table and controls who may act on them. A record is
 * inserted either ready, or pending and later completed or dropped; a pending one cannot be
 * claimed. To undo a change, a caller takes an UndoClaim, does the work and calls mark_done on the
 * claim, which stamps undone_at and frees the id. Destroying a claim without that call frees the
 * id but leaves the row as it was, so it can be claimed again. The table and the claimed_undos set
 * are used under the store's lock, so checks and writes do not interleave.
 */
#include "mendly/app/core/undo_records.h"

#include <fmt/core.h>

#include <array>

#include "json_text.h"
#include "store_shared.h"

namespace mendly::app::core {

namespace {

// The accepted vocabulary, enforced both when a row is written and when it is read. A strategy
// missing from this list makes inserts fail, and makes existing rows that carry it return an error
// instead of a record.
constexpr std::array<std::string_view, 4> kStrategyWords{
    undo_strategy_words::snapshot, undo_strategy_words::inverse, undo_strategy_words::holding_folder,
    undo_strategy_words::none};

// Keeps a missing row apart from one that exists but cannot be undone, which store_claim_undo
// reports as unknown and unavailable.
struct AvailabilityFacts {
  bool exists = false;
  bool available = false;
};

// Reads just what availability needs; under the caller's hold of the lock.
StoreResult<AvailabilityFacts> availability(sqlite::Connection& connection, std::int64_t id,
                                            std::int64_t now) {
  MENDLY_TRY(auto statement,
             connection.prepare("SELECT strategy, undone_at, expires_at, pending FROM undo WHERE id = ?1"));
  MENDLY_TRY_VOID(statement.bind(1, id));
  MENDLY_TRY(const auto step, statement.step());
  if (step == sqlite::StepResult::done) return AvailabilityFacts{};
  MENDLY_TRY(const auto strategy, statement.column_text(0));
  MENDLY_TRY(const auto undone_at, statement.column_optional_int64(1));
  MENDLY_TRY(const auto expires_at, statement.column_optional_int64(2));
  MENDLY_TRY(const auto pending, statement.column_optional_int64(3));
  if (!is_undo_strategy_word(strategy)) {
    return std::unexpected(StoreError::json(fmt::format("unknown undo strategy {:?}", strategy)));
  }
  // Pending counts as set for any non-NULL value, even 0, matching the IS NOT NULL tests in the
  // SQL. The expiry is exclusive: with expires_at 1000, a record is available at 999 and no longer
  // at 1000. A NULL expires_at never runs out.
  const bool available = !pending && !undone_at && strategy != undo_strategy_words::none &&
                         (!expires_at || now < *expires_at);
  return AvailabilityFacts{true, available};
}

// The undone_at IS NULL condition keeps the first timestamp: a repeated call changes no row and
// returns false, as does an unknown id. Expiry and pending are not checked here. The caller must
// already hold the lock, because changes() refers to the last statement on the shared connection.
StoreResult<bool> mark_done(sqlite::Connection& connection, std::int64_t id, std::int64_t now) {
  MENDLY_TRY(auto statement,
             connection.prepare("UPDATE undo SET undone_at = ?1 WHERE id = ?2 AND undone_at IS NULL"));
  MENDLY_TRY_VOID(statement.bind(1, now));
  MENDLY_TRY_VOID(statement.bind(2, id));
  MENDLY_TRY_VOID(statement.run());
  return connection.changes() == 1;
}

}  // namespace

bool is_undo_strategy_word(std::string_view word) {
  for (const auto known : kStrategyWords) {
    if (known == word) return true;
  }
  return false;
}

namespace {

StoreResult<std::int64_t> insert_undo(Store& store, const std::optional<std::string>& problem_id,
                                      std::string_view function, std::string_view strategy,
                                      const nlohmann::json& data, std::optional<std::int64_t> expires_at,
                                      std::optional<std::int64_t> pending) {
  if (!is_undo_strategy_word(strategy)) {
    return std::unexpected(StoreError::json(fmt::format("unknown undo strategy {:?}", strategy)));
  }
  // Encoding comes before the lock, so data that cannot be encoded fails without touching the
  // database or making other users of the store wait.
  MENDLY_TRY(const auto data_text, detail::encode_json_text(data));
  auto held = store.lock();
  auto& connection = held.connection();
  MENDLY_TRY(auto statement,
             connection.prepare("INSERT INTO undo (at, problem_id, function, strategy, data,"
                                " undone_at, expires_at, pending) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7)"));
  MENDLY_TRY_VOID(statement.bind(1, held.now_ms()));
  MENDLY_TRY_VOID(statement.bind(2, problem_id));
  MENDLY_TRY_VOID(statement.bind(3, function));
  MENDLY_TRY_VOID(statement.bind(4, strategy));
  MENDLY_TRY_VOID(statement.bind(5, std::string_view{data_text}));
  MENDLY_TRY_VOID(statement.bind(6, expires_at));
  MENDLY_TRY_VOID(statement.bind(7, pending));
  MENDLY_TRY_VOID(statement.run());
  // Read while the lock is still held; otherwise another insert on the same connection could
  // replace the rowid first.
  return connection.last_insert_rowid();
}

// One row of "SELECT id, at, problem_id, function, strategy, data, undone_at, expires_at".
StoreResult<UndoRecord> read_undo_row(sqlite::Statement& statement) {
  // Columns are read by position, so both SELECTs that feed this function must keep the same
  // column order. An unknown strategy or undecodable data fails the whole read.
  UndoRecord record;
  MENDLY_TRY(record.id, statement.column_int64(0));
  MENDLY_TRY(record.at, statement.column_int64(1));
  MENDLY_TRY(record.problem_id, statement.column_optional_text(2));
  MENDLY_TRY(record.function, statement.column_text(3));
  MENDLY_TRY(record.strategy, statement.column_text(4));
  MENDLY_TRY(const auto data_text, statement.column_text(5));
  MENDLY_TRY(record.undone_at, statement.column_optional_int64(6));
  MENDLY_TRY(record.expires_at, statement.column_optional_int64(7));
  if (!is_undo_strategy_word(record.strategy)) {
    return std::unexpected(StoreError::json(fmt::format("unknown undo strategy {:?}", record.strategy)));
  }
  MENDLY_TRY(record.data, detail::decode_json_text(data_text));
  return record;
}

}  // namespace

StoreResult<std::int64_t> store_insert_undo(Store& store, const std::optional<std::string>& problem_id,
                                            std::string_view function, std::string_view strategy,
                                            const nlohmann::json& data,
                                            std::optional<std::int64_t> expires_at) {
  return insert_undo(store, problem_id, function, strategy, data, expires_at, std::nullopt);
}

StoreResult<std::int64_t> store_insert_pending_undo(Store& store, const std::optional<std::string>& problem_id,
                                                    std::string_view function, std::string_view strategy,
                                                    const nlohmann::json& data,
                                                    std::optional<std::int64_t> expires_at) {
  // The 1 is only a marker; the queries test whether pending is NULL, not its value.
  return insert_undo(store, problem_id, function, strategy, data, expires_at, 1);
}

// Replaces the data while the record stays pending. Returns false, with nothing changed, if the id
// is unknown or the record was already completed.
StoreResult<bool> store_update_pending_undo(Store& store, std::int64_t id, const nlohmann::json& data) {
  MENDLY_TRY(const auto data_text, detail::encode_json_text(data));
  auto held = store.lock();
  auto& connection = held.connection();
  MENDLY_TRY(auto statement, connection.prepare("UPDATE undo SET data = ?1 WHERE id = ?2 AND pending IS NOT NULL"));
  MENDLY_TRY_VOID(statement.bind(1, std::string_view{data_text}));
  MENDLY_TRY_VOID(statement.bind(2, id));
  MENDLY_TRY_VOID(statement.run());
  return connection.changes() == 1;
}

// Turns a pending record into an ordinary one in a single UPDATE, so new data, expiry and the
// cleared marker appear together. The time in at is reset to the completion time. A second call
// finds no pending row and returns false.
StoreResult<bool> store_complete_undo(Store& store, std::int64_t id, const nlohmann::json& data,
                                      std::optional<std::int64_t> expires_at) {
  MENDLY_TRY(const auto data_text, detail::encode_json_text(data));
  auto held = store.lock();
  auto& connection = held.connection();
  MENDLY_TRY(auto statement, connection.prepare("UPDATE undo SET at = ?1, data = ?2, expires_at = ?3, pending = NULL"
                                                " WHERE id = ?4 AND pending IS NOT NULL"));
  MENDLY_TRY_VOID(statement.bind(1, held.now_ms()));
  MENDLY_TRY_VOID(statement.bind(2, std::string_view{data_text}));
  MENDLY_TRY_VOID(statement.bind(3, expires_at));
  MENDLY_TRY_VOID(statement.bind(4, id));
  MENDLY_TRY_VOID(statement.run());
  return connection.changes() == 1;
}

// Completed records are left alone by the pending condition. Matching no row still counts as
// success, so the caller cannot tell whether anything was deleted.
StoreResult<void> store_drop_pending_undo(Store& store, std::int64_t id) {
  auto held = store.lock();
  MENDLY_TRY(auto statement, held.connection().prepare("DELETE FROM undo WHERE id = ?1 AND pending IS NOT NULL"));
  MENDLY_TRY_VOID(statement.bind(1, id));
  MENDLY_TRY_VOID(statement.run());
  return {};
}

StoreResult<std::vector<UndoRecord>> store_list_pending_undos(Store& store) {
  auto held = store.lock();
  MENDLY_TRY(auto statement,
             held.connection().prepare("SELECT id, at, problem_id, function, strategy, data, undone_at, expires_at"
                                       " FROM undo WHERE pending IS NOT NULL ORDER BY id"));
  std::vector<UndoRecord> records;
  while (true) {
    MENDLY_TRY(const auto step, statement.step());
    if (step == sqlite::StepResult::done) break;
    // One unreadable row ends the listing with its error; the records gathered so far are not
    // returned.
    MENDLY_TRY(auto record, read_undo_row(statement));
    records.push_back(std::move(record));
  }
  return records;
}

StoreResult<std::optional<UndoRecord>> store_read_undo(Store& store, std::int64_t id) {
  auto held = store.lock();
  MENDLY_TRY(auto statement, held.connection().prepare("SELECT id, at, problem_id, function, strategy, data,"
                                                       " undone_at, expires_at FROM undo WHERE id = ?1"));
  MENDLY_TRY_VOID(statement.bind(1, id));
  MENDLY_TRY(const auto step, statement.step());
  // No such row is a successful result holding an empty optional, so callers must check both
  // layers.
  if (step == sqlite::StepResult::done) return std::optional<UndoRecord>{};
  MENDLY_TRY(auto record, read_undo_row(statement));
  return std::optional<UndoRecord>{std::move(record)};
}

StoreResult<bool> store_mark_undo_done(Store& store, std::int64_t id) {
  auto held = store.lock();
  return mark_done(held.connection(), id, held.now_ms());
}

// Looks only at the row, not at claimed_undos, so a record whose undo is running can still report
// true. An unknown id gives false. Code about to perform the undo needs store_claim_undo instead.
StoreResult<bool> undo_available(Store& store, std::int64_t id) {
  auto held = store.lock();
  MENDLY_TRY(const auto facts, availability(held.connection(), id, held.now_ms()));
  return facts.available;
}

StoreResult<UndoClaim> store_claim_undo(Store& store, std::int64_t id) {
  auto held = store.lock();
  MENDLY_TRY(const auto facts, availability(held.connection(), id, held.now_ms()));
  if (!facts.exists) return UndoClaim{nullptr, id, UndoClaimStatus::unknown};
  if (!facts.available) return UndoClaim{nullptr, id, UndoClaimStatus::unavailable};
  auto& claims = store.shared()->claimed_undos;
  // insert reports false when the id is already in the set, meaning another claim holds it. The
  // refused claim gets a null shared_, so its destructor cannot erase the holder's entry.
  if (!claims.insert(id).second) return UndoClaim{nullptr, id, UndoClaimStatus::in_progress};
  return UndoClaim{store.shared(), id, UndoClaimStatus::claimed};
}

// Moving empties the source's shared_, so the source's destructor does nothing. This matters in
// store_claim_undo, where the temporary dies while the lock is held: a release there would take
// the mutex again and drop the new claim.
UndoClaim::UndoClaim(UndoClaim&& other) noexcept
    : shared_(std::move(other.shared_)), id_(other.id_), status_(other.status_) {}

UndoClaim::~UndoClaim() {
  release();
}

// Does nothing for a claim that was refused, moved from or already released.
void UndoClaim::release() noexcept {
  if (shared_ == nullptr) return;
  const std::lock_guard lock{shared_->mutex};
  shared_->claimed_undos.erase(id_);
  shared_.reset();
}

StoreResult<bool> UndoClaim::mark_done() {
  if (!held()) return false;
  StoreResult<bool> marked = false;
  {
    // The inner scope ends this lock before release(), which locks the same mutex itself.
    const std::lock_guard lock{shared_->mutex};
    marked = core::mark_done(shared_->connection, id_, shared_->now_ms());
  }
  // The claim ends even if the UPDATE failed. In that case undone_at is still NULL, so the record
  // can be claimed again until it expires.
  release();
  return marked;
}

}  // namespace mendly::app::core
