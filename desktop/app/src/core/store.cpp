#include "mendly/app/core/store.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "mendly/base/text.h"
#include "store_shared.h"

namespace mendly::app::core {

namespace {

using sqlite::Transaction;
using sqlite::TransactionMode;

struct MigrationStep {
  std::uint32_t version;
  const char* statements;
  const char* set_version;
};

// Step N brings the schema from version N-1 to N. Steps create their objects unconditionally:
// a file whose user_version trails the tables it holds fails its first step instead of being
// patched over.
constexpr std::array<MigrationStep, 5> kMigrationSteps{{
    {1,
     "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL);"
     "CREATE TABLE activity (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, problem_id TEXT,"
     " kind TEXT NOT NULL, function TEXT, title TEXT NOT NULL, status TEXT NOT NULL, detail TEXT,"
     " undo_id INTEGER);"
     "CREATE INDEX activity_at_idx ON activity (at DESC);"
     "CREATE TABLE undo (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, problem_id TEXT,"
     " function TEXT NOT NULL, strategy TEXT NOT NULL, data TEXT NOT NULL, undone_at INTEGER,"
     " expires_at INTEGER);"
     "CREATE TABLE aliases (kind TEXT NOT NULL, value TEXT NOT NULL, alias TEXT NOT NULL UNIQUE,"
     " created_at INTEGER NOT NULL, PRIMARY KEY (kind, value));",
     "PRAGMA user_version = 1;"},
    {2, "ALTER TABLE aliases ADD COLUMN shown TEXT;", "PRAGMA user_version = 2;"},
    {3, "ALTER TABLE aliases ADD COLUMN in_text INTEGER;", "PRAGMA user_version = 3;"},
    {4,
     "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT, started_at INTEGER NOT NULL,"
     " updated_at INTEGER NOT NULL, status TEXT NOT NULL, problems INTEGER NOT NULL,"
     " last_problem_id TEXT, entries TEXT NOT NULL);"
     "CREATE INDEX conversations_updated_idx ON conversations (updated_at DESC);",
     "PRAGMA user_version = 4;"},
    // An undo record written before its change runs stays pending (1) until the run ends.
    {5, "ALTER TABLE undo ADD COLUMN pending INTEGER;", "PRAGMA user_version = 5;"},
}};
static_assert(kMigrationSteps.back().version == kStoreSchemaVersion);

StoreResult<std::uint32_t> read_schema_version(sqlite::Connection& connection) {
  MENDLY_TRY(auto statement, connection.prepare("PRAGMA user_version"));
  MENDLY_TRY(auto step, statement.step());
  if (step != sqlite::StepResult::row) return std::unexpected(StoreError::sqlite("user_version gave no row"));
  MENDLY_TRY(const std::int64_t version, statement.column_int64(0));
  if (version < 0 || version > std::int64_t{UINT32_MAX}) {
    return std::unexpected(
        StoreError::sqlite(fmt::format("user_version {} is not a schema version", version)));
  }
  return static_cast<std::uint32_t>(version);
}

StoreResult<void> run_step(sqlite::Connection& connection, const MigrationStep& step) {
  MENDLY_TRY(auto transaction, Transaction::begin(connection, TransactionMode::deferred));
  MENDLY_TRY_VOID(connection.execute(step.statements));
  MENDLY_TRY_VOID(connection.execute(step.set_version));
  MENDLY_TRY_VOID(transaction.commit());
  return {};
}

}  // namespace

Store::Locked::Locked(Shared& shared) : shared_(&shared), lock_(shared.mutex) {}

sqlite::Connection& Store::Locked::connection() {
  return shared_->connection;
}

std::int64_t Store::Locked::now_ms() const {
  return shared_->now_ms();
}

Store::~Store() = default;

Store::Locked Store::lock() {
  return Locked{*shared_};
}

std::int64_t Store::now_ms() const {
  return shared_->now_ms();
}

StoreResult<Store> open_store(const std::string& path, std::shared_ptr<base::Clock> clock) {
  if (clock == nullptr) clock = base::real_clock();
  const std::filesystem::path file{path};
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return std::unexpected(StoreError::io(error.message()));
  }
  if (!base::text::is_valid_utf8(path)) {
    return std::unexpected(StoreError::sqlite("the database path is not valid UTF-8"));
  }
  // The store holds conversations and the alias table of private names: it is its user's alone.
  // SQLite gives the -wal and -shm files the mode of the database file, so making that 0600
  // before SQLite opens it (and closing one an earlier version left 0644) covers all three.
  // What cannot be opened here is left to SQLite, which names the failure.
  if (path.find('\0') == std::string::npos) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)::fchmod(fd, 0600);
      ::close(fd);
    }
  }
  MENDLY_TRY(auto connection, sqlite::Connection::open(path, sqlite::OpenMode::read_write_create));
  MENDLY_TRY_VOID(connection.set_busy_timeout(kStoreBusyTimeoutMs));
  MENDLY_TRY_VOID(connection.execute("PRAGMA journal_mode = WAL;"));
  MENDLY_TRY_VOID(connection.execute("PRAGMA foreign_keys = ON;"));

  auto shared = std::make_shared<Store::Shared>();
  shared->connection = std::move(connection);
  shared->clock = std::move(clock);
  Store store{std::move(shared)};
  MENDLY_TRY_VOID(migrate_store(store));
  return store;
}

StoreResult<void> migrate_store(Store& store) {
  auto held = store.lock();
  auto& connection = held.connection();
  MENDLY_TRY(const std::uint32_t version, read_schema_version(connection));
  for (const auto& step : kMigrationSteps) {
    if (step.version <= version) continue;
    MENDLY_TRY_VOID(run_step(connection, step));
  }
  return {};
}

StoreResult<std::uint32_t> store_schema_version(Store& store) {
  auto held = store.lock();
  return read_schema_version(held.connection());
}

StoreResult<void> store_wipe_history(Store& store) {
  auto held = store.lock();
  auto& connection = held.connection();
  // IMMEDIATE: take the write lock up front, so a busy database fails before anything is deleted.
  MENDLY_TRY(auto transaction, Transaction::begin(connection, TransactionMode::immediate));
  MENDLY_TRY_VOID(connection.execute(
      "DELETE FROM activity; DELETE FROM undo; DELETE FROM aliases; DELETE FROM conversations;"));
  MENDLY_TRY_VOID(transaction.commit());
  return {};
}

}  // namespace mendly::app::core
