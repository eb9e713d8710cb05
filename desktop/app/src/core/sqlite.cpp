/*
 * Wraps SQLite's C interface and turns its failures into SqliteError values. A Connection opens
 * the database and hands out Statements; the caller binds values, calls step() and reads the
 * columns of the current row before the next step. A Statement from prepare_cached() goes back to
 * the connection's StatementCache when it is destroyed, one from prepare() is finalized. A
 * Transaction rolls back on destruction unless commit() has succeeded. Connections are opened
 * without SQLite's own mutex, so callers must never use one from two threads at once.
 */
#include "mendly/app/core/sqlite.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace mendly::app::core::sqlite {

// Idle prepared statements by their SQL text. Used only by the connection's owner, who
// serialises every use of the connection, so it needs no lock of its own.
class StatementCache {
 public:
  // Distinct statement texts kept; more are prepared and finalized as without the cache.
  static constexpr std::size_t kMaxTexts = 64;
  // Idle copies kept per text: nested use of one statement needs a second copy now and then.
  static constexpr std::size_t kMaxIdlePerText = 2;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (auto& [sql, idle] : idle_) {
      for (sqlite3_stmt* stmt : idle) sqlite3_finalize(stmt);
    }
  }

  // The statement leaves the map while it is in use, so a nested use of the same text cannot get
  // the one that is being stepped. nullptr means that no idle copy exists and the caller has to
  // prepare one.
  sqlite3_stmt* take(std::string_view sql) {
    const auto found = idle_.find(sql);
    if (found == idle_.end() || found->second.empty()) return nullptr;
    sqlite3_stmt* stmt = found->second.back();
    found->second.pop_back();
    return stmt;
  }

  void give_back(sqlite3_stmt* stmt) noexcept {
    // A statement goes back clean: no row in progress, and no value of the last use left bound.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    try {
      // The text belongs to the statement, so it may be used as the key only until the statement
      // is finalized; the map stores its own copy.
      const char* sql = sqlite3_sql(stmt);
      if (sql != nullptr) {
        auto found = idle_.find(std::string_view(sql));
        // The limit stops new texts only. With 64 texts known, a 65th is finalized below, while a
        // known text still takes back up to two idle copies.
        if (found == idle_.end() && idle_.size() < kMaxTexts)
          found = idle_.try_emplace(std::string(sql)).first;
        if (found != idle_.end() && found->second.size() < kMaxIdlePerText) {
          found->second.push_back(stmt);
          return;
        }
      }
    } catch (...) {
      // Out of memory while keeping it: finalize it as an uncached statement.
    }
    sqlite3_finalize(stmt);
  }

 private:
  // Together with std::equal_to<> this lets find() take a string_view, so a lookup builds no
  // std::string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> idle_;
};

namespace {

// Without a handle only the code can be explained. With one, `code` is ignored and the
// connection's latest error is read, so this must run before any other call on that connection
// replaces it. The message is copied, because SQLite owns the buffer.
SqliteError error_of(sqlite3* db, int code) {
  if (db == nullptr) return SqliteError{code, sqlite3_errstr(code)};
  return SqliteError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

std::string_view type_name_sqlite(ColumnType type) {
  switch (type) {
    case ColumnType::integer:
      return "integer";
    case ColumnType::real:
      return "real";
    case ColumnType::text:
      return "text";
    case ColumnType::blob:
      return "blob";
    case ColumnType::null:
      return "null";
  }
  return "unknown";
}

}  // namespace

// Deleter of a Statement's handle: the cache pointer decides whether the statement is kept for
// reuse or ends here.
void FinalizeStatement::operator()(sqlite3_stmt* stmt) const noexcept {
  if (cache != nullptr) {
    cache->give_back(stmt);
  } else {
    sqlite3_finalize(stmt);
  }
}

Connection::Connection() = default;
// The cache lives on the heap, so its address, which cached statements hold, stays the same when
// the Connection is moved.
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

void Connection::Close::operator()(sqlite3* db) const noexcept {
  // Unlike sqlite3_close, the v2 call accepts a connection that still has unfinalized statements
  // and frees it once the last of them is finalized.
  sqlite3_close_v2(db);
}

SqliteError Statement::last_error() const {
  return error_of(db_, sqlite3_errcode(db_));
}

// Reads like "column 2 (title) holds null, not text". Columns count from 0, whereas bind() indexes
// count from 1.
SqliteError Statement::column_error(int column, std::string_view wanted) const {
  return SqliteError{SQLITE_MISMATCH, fmt::format("column {} ({}) holds {}, not {}", column,
                                                  sqlite3_column_name(stmt_.get(), column),
                                                  type_name_sqlite(column_type(column)), wanted)};
}

SqliteResult<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

SqliteResult<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go away before step().
  if (sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

SqliteResult<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

SqliteResult<void> Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

SqliteResult<void> Statement::bind(int index, const std::optional<std::string>& text) {
  // The explicit view selects the text overload; a plain std::string would convert equally well to
  // the optional one and make the call ambiguous.
  return text ? bind(index, std::string_view{*text}) : bind_null(index);
}

SqliteResult<StepResult> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return StepResult::row;
  if (rc == SQLITE_DONE) return StepResult::done;
  return std::unexpected(error_of(db_, rc));
}

// Steps to the end and discards the rows on the way, for statements whose rows do not matter. The
// first error ends it.
SqliteResult<void> Statement::run() {
  for (;;) {
    auto step_result = step();
    if (!step_result) return std::unexpected(std::move(step_result).error());
    if (*step_result == StepResult::done) return {};
  }
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_.get(), column)) {
    case SQLITE_INTEGER:
      return ColumnType::integer;
    case SQLITE_FLOAT:
      return ColumnType::real;
    case SQLITE_TEXT:
      return ColumnType::text;
    case SQLITE_BLOB:
      return ColumnType::blob;
    default:
      return ColumnType::null;
  }
}

// The type is checked first because SQLite would otherwise convert silently: the text "12abc"
// would read as 12.
SqliteResult<std::int64_t> Statement::column_int64(int column) const {
  if (column_type(column) != ColumnType::integer) return std::unexpected(column_error(column, "integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

SqliteResult<std::string> Statement::column_text(int column) const {
  if (column_type(column) != ColumnType::text) return std::unexpected(column_error(column, "text"));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  // Asked for after sqlite3_column_text, so that it counts the bytes of the UTF-8 form just
  // fetched. Using this size keeps text with a NUL inside whole.
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  if (bytes == nullptr) return std::string{};
  return std::string(bytes, static_cast<std::size_t>(size));
}

// Only SQL NULL gives an empty optional; a value of another type is still an error, so a wrong
// column does not pass for a missing value.
SqliteResult<std::optional<std::int64_t>> Statement::column_optional_int64(int column) const {
  if (column_type(column) == ColumnType::null) return std::optional<std::int64_t>{};
  auto value = column_int64(column);
  if (!value) return std::unexpected(std::move(value).error());
  return std::optional<std::int64_t>{*value};
}

SqliteResult<std::optional<std::string>> Statement::column_optional_text(int column) const {
  if (column_type(column) == ColumnType::null) return std::optional<std::string>{};
  auto value = column_text(column);
  if (!value) return std::unexpected(std::move(value).error());
  return std::optional<std::string>{std::move(*value)};
}

SqliteResult<Connection> Connection::open(const std::string& path, OpenMode mode) {
  // SQLite reads the name as a C string: a NUL inside would silently open another file.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(SqliteError{SQLITE_CANTOPEN, "the database path contains a NUL character"});
  }
  // SQLITE_OPEN_URI makes SQLite read any name that starts with "file:" as a URI, in open() as
  // well as in open_uri().
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection{raw};  // owns the handle even when opening failed
  // `raw` can be null here when SQLite had no memory for a handle; error_of then explains `rc`
  // alone. The error is built before `connection` closes the handle.
  if (rc != SQLITE_OK) return std::unexpected(error_of(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

SqliteResult<Connection> Connection::open_uri(const std::string& uri, OpenMode mode) {
  if (!uri.starts_with("file:")) {
    return std::unexpected(SqliteError{SQLITE_CANTOPEN, "the database name is not a file URI"});
  }
  return open(uri, mode);
}

SqliteResult<void> Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

SqliteError Connection::last_error() const {
  return error_of(db_.get(), sqlite3_errcode(db_.get()));
}

// Runs every statement in `sql` in order and stops at the first failure. Those before it keep
// their effect unless a transaction surrounds the call.
SqliteResult<void> Connection::execute(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqliteError error{rc, message != nullptr ? message : sqlite3_errstr(rc)};
    // The message was copied into `error` above; SQLite allocated it, so SQLite's own function
    // must free it. Null is allowed.
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

SqliteResult<Statement> Connection::prepare(std::string_view sql) {
  // SQLite takes the length as an int. A larger size would turn negative in the cast below, and a
  // negative length tells SQLite to read up to a NUL, which a string_view need not have.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(SqliteError{SQLITE_TOOBIG, "statement too long"});
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  Statement statement{db_.get(), raw};
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  // Text with nothing but spaces or comments prepares with SQLITE_OK and no statement, so success
  // alone does not prove there is something to step.
  if (raw == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "empty statement"});
  return statement;
}

SqliteResult<Statement> Connection::prepare_cached(std::string_view sql) {
  // A default-constructed or moved-from Connection has no cache.
  if (cache_ == nullptr) return prepare(sql);
  if (sqlite3_stmt* idle = cache_->take(sql)) return Statement{db_.get(), idle, cache_.get()};
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  // Hand the new statement over to the cache's keeping.
  sqlite3_stmt* raw = fresh->stmt_.release();
  // Same statement, now with the cache in its deleter. It holds a plain pointer to the cache and
  // so must be destroyed before the Connection is.
  return Statement{db_.get(), raw, cache_.get()};
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_.get());
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_.get());
}

// The Transaction keeps using this connection until it ends, so the connection must outlive it and
// stay where it is.
SqliteResult<Transaction> Transaction::begin(Connection& connection, TransactionMode mode) {
  auto begun = connection.execute(mode == TransactionMode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return std::unexpected(std::move(begun).error());
  return Transaction{connection};
}

Transaction::~Transaction() {
  if (connection_ != nullptr) {
    // A failed ROLLBACK leaves nothing better to do: SQLite has already rolled back on most
    // errors that make it fail.
    (void)connection_->execute("ROLLBACK");
  }
}

SqliteResult<void> Transaction::commit() {
  auto committed = connection_->execute("COMMIT");
  if (!committed) return std::unexpected(std::move(committed).error());
  // Cleared only after success: when COMMIT fails, for example on a busy database, the destructor
  // still rolls back. A second commit() after a successful one is not allowed, as no connection is
  // left.
  connection_ = nullptr;
  return {};
}

}  // namespace mendly::app::core::sqlite
