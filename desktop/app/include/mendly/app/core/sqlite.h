#pragma once
// A thin owner of SQLite handles. Values reach a statement only through bind(): no caller ever
// builds SQL text from data. Every failure comes back as a SqliteError with SQLite's own words.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace mendly::app::core::sqlite {

class StatementCache;

// Finalizes a statement, or, for one that came from the cache, resets it, clears its bindings
// and hands it back.
struct FinalizeStatement {
  StatementCache* cache = nullptr;
  void operator()(sqlite3_stmt* stmt) const noexcept;
};

struct SqliteError {
  int code = 0;         // SQLite's primary or extended result code
  std::string message;  // SQLite's text, e.g. "no such table: settings"

  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

template <typename T>
using SqliteResult = std::expected<T, SqliteError>;

// read_write opens an existing database only: a missing file is an error, never a new one.
enum class OpenMode { read_write_create, read_only, read_write };

enum class StepResult { row, done };

enum class ColumnType { integer, real, text, blob, null };

class Statement {
 public:
  Statement() = default;
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Parameters are numbered from 1, as in "?1".
  [[nodiscard]] SqliteResult<void> bind(int index, std::int64_t value);
  [[nodiscard]] SqliteResult<void> bind(int index, std::string_view text);
  [[nodiscard]] SqliteResult<void> bind_null(int index);
  [[nodiscard]] SqliteResult<void> bind(int index, const std::optional<std::int64_t>& value);
  [[nodiscard]] SqliteResult<void> bind(int index, const std::optional<std::string>& text);
  // Guard against the pointer overload turning into a bool.
  SqliteResult<void> bind(int index, const char* text) = delete;

  [[nodiscard]] SqliteResult<StepResult> step();
  // Steps until done; a row is an error here (the statement was expected to change, not read).
  [[nodiscard]] SqliteResult<void> run();

  // Column readers are checked: a column of another type is an error, never a silent conversion.
  [[nodiscard]] ColumnType column_type(int column) const;
  [[nodiscard]] SqliteResult<std::int64_t> column_int64(int column) const;
  [[nodiscard]] SqliteResult<std::string> column_text(int column) const;
  [[nodiscard]] SqliteResult<std::optional<std::int64_t>> column_optional_int64(int column) const;
  [[nodiscard]] SqliteResult<std::optional<std::string>> column_optional_text(int column) const;

 private:
  friend class Connection;
  using Finalize = FinalizeStatement;
  Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache = nullptr)
      : db_(db), stmt_(stmt, Finalize{cache}) {}
  [[nodiscard]] SqliteError last_error() const;
  [[nodiscard]] SqliteError column_error(int column, std::string_view wanted) const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Connection {
 public:
  Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Opens without SQLite's own per-connection mutex: the owner serialises every use.
  [[nodiscard]] static SqliteResult<Connection> open(const std::string& path, OpenMode mode);
  // The same for an SQLite URI ("file:..." with its query, such as "?immutable=1"); a text that
  // is not a file URI is refused before SQLite sees it.
  [[nodiscard]] static SqliteResult<Connection> open_uri(const std::string& uri, OpenMode mode);

  [[nodiscard]] SqliteResult<void> set_busy_timeout(int milliseconds);
  // Runs a batch of constant statements (schema steps, pragmas, BEGIN/COMMIT). Never for data.
  [[nodiscard]] SqliteResult<void> execute(const char* sql);
  [[nodiscard]] SqliteResult<Statement> prepare(std::string_view sql);
  // The same through the connection's statement cache: a statement of this exact text that is
  // not in use is reused (reset, bindings cleared) instead of compiled again. For the constant
  // statements an operation runs again and again. The Statement must go before the connection.
  [[nodiscard]] SqliteResult<Statement> prepare_cached(std::string_view sql);

  [[nodiscard]] std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  [[nodiscard]] std::int64_t changes() const;
  [[nodiscard]] bool is_open() const { return db_ != nullptr; }

 private:
  struct Close {
    void operator()(sqlite3* db) const noexcept;
  };
  explicit Connection(sqlite3* db);
  [[nodiscard]] SqliteError last_error() const;

  std::unique_ptr<sqlite3, Close> db_;
  // Declared after db_, so that its statements are finalized before the connection closes. On
  // the heap, so that statements keep their way back when the connection is moved.
  std::unique_ptr<StatementCache> cache_;
};

enum class TransactionMode { deferred, immediate };

// Rolls back on destruction unless commit() succeeded.
class Transaction {
 public:
  [[nodiscard]] static SqliteResult<Transaction> begin(Connection& connection, TransactionMode mode);
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  [[nodiscard]] SqliteResult<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace mendly::app::core::sqlite
