// Opening, migrating and wiping the store on real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "mendly/app/core/conversations.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/store.h"
#include "mendly/app/core/undo_records.h"
#include "tests/store_fixture.h"

namespace mendly::app::core {
namespace {

using testing::TempDir;

// Checks that opening a store creates or upgrades its tables, keeps the rows already there and
// reports failures by kind, and that wiping history and reusing cached statements behave. The
// helpers open a second connection to the same file, so they see what the store has committed and
// not what it holds in memory. Older files are built by replaying the schema scripts in order and
// setting user_version by hand, because that number decides which upgrade steps open_store runs.
// The statement tests at the end need no file and use a database in memory.
sqlite::Connection raw_open(const std::string& path) {
  auto connection = sqlite::Connection::open(path, sqlite::OpenMode::read_write_create);
  EXPECT_TRUE(connection.has_value());
  return std::move(*connection);
}

// Gives the first column of the first row as text. Failures become marker texts in angle brackets,
// so a broken query shows up in the comparison of the calling test instead of ending it. The
// statement is declared after its connection and so is destroyed before it.
std::string query_text(const std::string& path, std::string_view sql) {
  auto connection = raw_open(path);
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << (statement ? "" : statement.error().message);
  if (!statement) return "<prepare failed>";
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::row) return "<no row>";
  // Integers are read as such and turned into digits, so callers compare counts and versions as
  // text too. A NULL ends up as the "not text" marker.
  if (statement->column_type(0) == sqlite::ColumnType::integer)
    return std::to_string(*statement->column_int64(0));
  auto text = statement->column_text(0);
  return text ? *text : "<not text>";
}

// The text must be a number: a marker from query_text makes std::stoll throw, which fails the
// running test.
std::int64_t user_version(const std::string& path) {
  return std::stoll(query_text(path, "PRAGMA user_version"));
}

bool has_column(const std::string& path, std::string_view table, std::string_view column) {
  auto connection = raw_open(path);
  auto statement = connection.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  EXPECT_TRUE(statement.has_value());
  EXPECT_TRUE(statement->bind(1, table).has_value());
  EXPECT_TRUE(statement->bind(2, column).has_value());
  auto step = statement->step();
  return step && *step == sqlite::StepResult::row;
}

// SQLite keeps tables, indexes and triggers in this one catalogue, so the same check serves tables
// and indexes alike. It does not tell which kind was found.
bool has_object(const std::string& path, std::string_view name) {
  auto connection = raw_open(path);
  auto statement = connection.prepare("SELECT 1 FROM sqlite_master WHERE name = ?1");
  EXPECT_TRUE(statement.has_value());
  EXPECT_TRUE(statement->bind(1, name).has_value());
  auto step = statement->step();
  return step && *step == sqlite::StepResult::row;
}

// The schema as each program version left it, with one row in every table it had.
constexpr const char* kSchemaV1 =
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE TABLE activity (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, problem_id TEXT, kind TEXT NOT NULL,"
    " function TEXT, title TEXT NOT NULL, status TEXT NOT NULL, detail TEXT, undo_id INTEGER);"
    "CREATE INDEX activity_at_idx ON activity (at DESC);"
    "CREATE TABLE undo (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, problem_id TEXT, function TEXT NOT NULL,"
    " strategy TEXT NOT NULL, data TEXT NOT NULL, undone_at INTEGER, expires_at INTEGER);"
    "CREATE TABLE aliases (kind TEXT NOT NULL, value TEXT NOT NULL, alias TEXT NOT NULL UNIQUE,"
    " created_at INTEGER NOT NULL, PRIMARY KEY (kind, value));"
    "INSERT INTO settings (key, value, updated_at) VALUES ('language', '\"de\"', 5);"
    "INSERT INTO activity (id, at, kind, title, status) VALUES (7, 1, 'check', 'Checked disk', 'ok');"
    "INSERT INTO undo (id, at, function, strategy, data) VALUES (3, 1, 'startup.disable', 'inverse', '{}');"
    "INSERT INTO aliases (kind, value, alias, created_at) VALUES ('wifi', 'HomeNet', 'WIFI_1', 1);";
// Each Extra script holds only what its version adds and relies on the ones before it having run.
// The alias row from version 1 gets NULL in the new column.
constexpr const char* kSchemaV2Extra = "ALTER TABLE aliases ADD COLUMN shown TEXT;";
constexpr const char* kSchemaV3Extra = "ALTER TABLE aliases ADD COLUMN in_text INTEGER;";
// The row leaves title and last_problem_id unset, and its entry has only a kind, an id and a text,
// so reading it also tests how absent fields are handled.
constexpr const char* kSchemaV4Extra =
    "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT, started_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL, status TEXT NOT NULL, problems INTEGER NOT NULL, last_problem_id TEXT,"
    " entries TEXT NOT NULL);"
    "CREATE INDEX conversations_updated_idx ON conversations (updated_at DESC);"
    "INSERT INTO conversations (id, started_at, updated_at, status, problems, entries)"
    " VALUES ('c-old', 1, 2, 'fixed', 1, '[{\"kind\":\"user\",\"id\":\"1/u_1\",\"text\":\"hi\"}]');";
// The undo row written by version 1 has NULL here, and the store must read that as "not pending".
constexpr const char* kSchemaV5Extra = "ALTER TABLE undo ADD COLUMN pending INTEGER;";
// What a later program might add: a column this one does not know and a table of its own.
constexpr const char* kSchemaV6Extra =
    "ALTER TABLE conversations ADD COLUMN pinned INTEGER;"
    "CREATE TABLE reminders (id INTEGER PRIMARY KEY, at INTEGER NOT NULL);"
    "INSERT INTO reminders (id, at) VALUES (1, 9);";

// Version 0 is a file that exists and holds nothing, as a first start that failed leaves it.
void build_old_store(const std::string& path, int version) {
  { std::ofstream empty_file{path}; }
  // Opens the empty file made just above. For version 0 no script runs, and only the version
  // number is set.
  auto connection = raw_open(path);
  const char* const extras[] = {kSchemaV1,      kSchemaV2Extra, kSchemaV3Extra,
                                kSchemaV4Extra, kSchemaV5Extra, kSchemaV6Extra};
  // Step n uses the script at index n - 1, so version 3 runs the first three. The ASSERT inside
  // leaves only this helper, not the test that called it.
  for (int step = 1; step <= version; ++step) {
    ASSERT_TRUE(connection.execute(extras[step - 1]).has_value()) << "fixture step " << step;
  }
  const std::string set_version = "PRAGMA user_version = " + std::to_string(version);
  ASSERT_TRUE(connection.execute(set_version.c_str()).has_value());
}

// Neither of the two folders above the file exists yet, so opening has to make the whole path
// before SQLite can create the file.
TEST(StoreOpen, FirstStartCreatesFolderAndFullSchema) {
  TempDir dir;
  const std::string path = (dir.path() / "roaming" / "app.mendly.desktop" / "mendly.sqlite").string();
  auto store = open_store(path);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  // The current schema version. Adding an upgrade step means raising it here and in the table of
  // versions further down.
  EXPECT_EQ(user_version(path), 5);
  EXPECT_TRUE(has_column(path, "aliases", "shown"));
  EXPECT_TRUE(has_column(path, "aliases", "in_text"));
  EXPECT_TRUE(has_column(path, "undo", "pending"));
  EXPECT_TRUE(has_object(path, "conversations"));
  EXPECT_TRUE(has_object(path, "conversations_updated_idx"));
  EXPECT_TRUE(has_object(path, "activity_at_idx"));
}

// Another local user must not read the store: it holds conversations and private names.
TEST(StoreOpen, TheStoreAndItsWalFilesAreTheUsersAlone) {
  TempDir dir;
  // The mask removes the file type bits and leaves the nine permission bits to compare.
  const auto mode = [](const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
  };
  const std::filesystem::path fresh = dir.path() / "fresh" / "mendly.sqlite";
  // Stands for a file that already exists. It is opened and closed once and then made readable for
  // others, so the test shows that opening tightens old files as well as new ones.
  const std::filesystem::path earlier = dir.path() / "earlier.sqlite";
  { raw_open(earlier.string()); }
  ::chmod(earlier.c_str(), 0644);  // as a store made before it was closed to others
  // With this mask a new file would normally get 0644, so a result of 0600 can only come from the
  // store. The mask belongs to the whole process and is put back at the end.
  const mode_t umask_before = ::umask(022);
  for (const auto& path : {fresh, earlier}) {
    SCOPED_TRACE(path.string());
    auto store = open_store(path.string());
    ASSERT_TRUE(store.has_value()) << store.error().text();
    {
      // The write makes SQLite create the -wal and -shm files. The lock ends with this block, but
      // the store stays open during the checks, because SQLite normally removes both files when
      // the last connection closes.
      auto held = store->lock();
      ASSERT_TRUE(held.connection().execute("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1);"));
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      EXPECT_EQ(mode(path.string() + suffix), 0600u);
    }
  }
  ::umask(umask_before);
}

// Opening reads user_version and runs just the steps after it, so a version 3 file gets steps 4
// and 5. Whatever the starting point, the same columns, rows, reads and writes have to work
// afterwards.
TEST(StoreOpen, EveryVersionOpensToAUsableStoreWithItsRows) {
  struct Case {
    const char* note;
    int version;
    std::int64_t want_version;
  };
  const Case cases[] = {
      {"an empty file: all five steps", 0, 5},
      {"version 1: steps 2 to 5", 1, 5},
      {"version 2: steps 3 to 5", 2, 5},
      {"version 3: steps 4 and 5", 3, 5},
      {"version 4: step 5", 4, 5},
      // A step run on a current file would fail on its existing tables.
      {"version 5: no step", 5, 5},
      {"version 6 of a later program: used as it is", 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    TempDir dir;
    const std::string path = (dir.path() / "mendly.sqlite").string();
    build_old_store(path, c.version);
    auto store = open_store(path);
    ASSERT_TRUE(store.has_value()) << store.error().text();
    // A file from a later program keeps its 6. Lowering it to 5 would make that program run its
    // own step again on tables it has already changed.
    EXPECT_EQ(user_version(path), c.want_version);
    EXPECT_TRUE(has_column(path, "aliases", "shown"));
    EXPECT_TRUE(has_column(path, "aliases", "in_text"));
    EXPECT_TRUE(has_object(path, "conversations_updated_idx"));
    EXPECT_TRUE(has_column(path, "undo", "pending"));
    if (c.version >= 1) {
      // The script stores the value as JSON, with quotes, and the typed read returns it without
      // them.
      EXPECT_EQ(get_setting_string(*store, setting_keys::language),
                StoreResult<std::optional<std::string>>{"de"});
      EXPECT_EQ(query_text(path, "SELECT title FROM activity WHERE id = 7"), "Checked disk");
      EXPECT_EQ(query_text(path, "SELECT strategy FROM undo WHERE id = 3"), "inverse");
      // A record of an earlier version is a finished one.
      EXPECT_EQ(undo_available(*store, 3), StoreResult<bool>{true});
      EXPECT_EQ(query_text(path, "SELECT value FROM aliases WHERE alias = 'WIFI_1'"), "HomeNet");
    }
    if (c.version >= 4) {
      auto old = store_read_conversation(*store, "c-old");
      ASSERT_TRUE(old.has_value()) << old.error().text();
      ASSERT_TRUE(old->has_value());
      // The whole list is compared, so the old JSON must give exactly one user entry with no extra
      // fields set.
      const std::vector<Entry> want{Entry{Entry::User{.id = "1/u_1", .text = "hi"}}};
      EXPECT_EQ((*old)->entries, want);
    }
    if (c.version == 6) {
      // The unknown column and table have to survive opening as well as the writes that follow.
      EXPECT_TRUE(has_column(path, "conversations", "pinned"));
      EXPECT_EQ(query_text(path, "SELECT at FROM reminders WHERE id = 1"), "9");
    }
    // The program's own writes and reads work on every one of them.
    ASSERT_TRUE(set_setting_bool(*store, setting_keys::watch_on, true).has_value());
    EXPECT_EQ(get_setting_bool(*store, setting_keys::watch_on), StoreResult<std::optional<bool>>{true});
    // Title, status and the other fields are left at their defaults. The check below compares
    // whole records, so the defaults must survive the trip through the database too.
    const StoredConversation fresh{
        .id = "c-new",
        .started_at = 3,
        .updated_at = 4,
        .entries = {Entry{Entry::Assistant{.id = "a1", .text = "x", .done = true}}}};
    ASSERT_TRUE(store_save_conversation(*store, fresh).has_value());
    EXPECT_EQ(store_read_conversation(*store, "c-new"),
              StoreResult<std::optional<StoredConversation>>{fresh});
  }
}

// Each step is committed together with its own version number, so a failure costs only the step it
// happened in.
TEST(StoreOpen, FailedStepKeepsEarlierStepsAndRunsAgainNextTime) {
  TempDir dir;
  const std::string path = (dir.path() / "mendly.sqlite").string();
  build_old_store(path, 3);
  // A table that step 4 is about to create makes the step fail.
  raw_open(path).execute("CREATE TABLE conversations (id TEXT)").value();
  auto failed = open_store(path);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StoreError::Kind::sqlite);
  EXPECT_THAT(failed.error().text(), ::testing::StartsWith("database error: "));
  EXPECT_THAT(failed.error().text(), ::testing::HasSubstr("already exists"));
  // Step 4 failed on its first statement, so the number still says 3 and the next opening starts
  // with step 4 again. Had it moved on, the missing tables would never be made.
  EXPECT_EQ(user_version(path), 3);
  EXPECT_FALSE(has_object(path, "conversations_updated_idx"));

  // With the obstacle gone, the same file runs steps 4 and 5 without further repair.
  raw_open(path).execute("DROP TABLE conversations").value();
  ASSERT_TRUE(open_store(path).has_value());
  EXPECT_EQ(user_version(path), 5);
}

// The version number alone is believed; the tables are not examined to guess it. Marked as 0, the
// file gets step 1 again, which fails on a table that is already there, and the number stays at 0.
TEST(StoreOpen, TablesAheadOfVersionFailTheFirstStep) {
  TempDir dir;
  const std::string path = (dir.path() / "mendly.sqlite").string();
  build_old_store(path, 1);
  raw_open(path).execute("PRAGMA user_version = 0").value();
  auto failed = open_store(path);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(user_version(path), 0);
}

TEST(StoreOpen, PragmasHoldOnEveryOpen) {
  TempDir dir;
  const std::string path = (dir.path() / "mendly.sqlite").string();
  { ASSERT_TRUE(open_store(path).has_value()); }
  // This is the second opening, which matters because the WAL mode is kept in the file while
  // foreign_keys belongs to one connection and must be switched on each time.
  auto store = open_store(path);
  ASSERT_TRUE(store.has_value());
  auto held = store->lock();
  auto journal = held.connection().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal.has_value());
  ASSERT_EQ(*journal->step(), sqlite::StepResult::row);
  EXPECT_EQ(*journal->column_text(0), "wal");
  auto keys = held.connection().prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(*keys->step(), sqlite::StepResult::row);
  EXPECT_EQ(*keys->column_int64(0), 1);
}

TEST(StoreOpen, FailuresNameTheirKind) {
  TempDir dir;
  // An ordinary file is put where the next path needs a folder.
  std::ofstream{dir.path() / "a-file"} << "x";
  // The folder cannot be made: a file stands where it should go.
  auto no_folder = open_store((dir.path() / "a-file" / "mendly.sqlite").string());
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().kind, StoreError::Kind::io);
  EXPECT_THAT(no_folder.error().text(), ::testing::StartsWith("database file folder could not be created: "));

  // The byte 0xFF does not occur in UTF-8, so the path has to be turned down before a file is made
  // under a garbled name.
  auto not_utf8 = open_store((dir.path() / "bad\xff.sqlite").string());
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().kind, StoreError::Kind::sqlite);

  // The length is given because a plain C string would end at the NUL: six letters, the NUL and
  // eight more characters make 15. Passed on unchecked, SQLite would see only "mendly" and open a
  // different file.
  auto with_nul = open_store(std::string{"mendly\0x.sqlite", 15});
  ASSERT_FALSE(with_nul.has_value());
  EXPECT_EQ(with_nul.error().kind, StoreError::Kind::sqlite);

  // A folder where the database file should be cannot be opened as one.
  std::filesystem::create_directories(dir.path() / "is-a-folder.sqlite");
  // The parent folder exists, so the folder step succeeds and the failure comes from SQLite. That
  // is why the kind differs from the first case.
  auto folder = open_store((dir.path() / "is-a-folder.sqlite").string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, StoreError::Kind::sqlite);
}

TEST(StoreErrorText, VariantsHaveTheirPhrasesAndDebugForm) {
  EXPECT_EQ(StoreError::sqlite("disk I/O error").text(), "database error: disk I/O error");
  EXPECT_EQ(StoreError::json("expected value").text(), "bad JSON in the database: expected value");
  EXPECT_EQ(StoreError::io("Permission denied").text(),
            "database file folder could not be created: Permission denied");
  EXPECT_EQ(StoreError::full("every WIFI alias of 2 digits is taken").text(),
            "the alias map is full: every WIFI alias of 2 digits is taken");
  // The debug form gives the variant's name and the bare message in quotes, with inner quotes
  // escaped and without the phrase that text() puts in front.
  EXPECT_EQ(StoreError::json("bad \"x\"").debug(), "Json(\"bad \\\"x\\\"\")");
}

class HistoryWipe : public testing::StoreTest {
 protected:
  // Puts exactly one row into each of the five tables, which makes the digits of counts() easy to
  // read.
  void fill() {
    raw("INSERT INTO activity (at, kind, title, status) VALUES (1, 'check', 'a', 'ok');"
        "INSERT INTO undo (at, function, strategy, data) VALUES (1, 'f', 'inverse', '{}');"
        "INSERT INTO aliases (kind, value, alias, created_at) VALUES ('wifi', 'Home', 'WIFI_1', 1);"
        "INSERT INTO conversations (id, started_at, updated_at, status, problems, entries)"
        " VALUES ('c1', 1, 1, 'ended', 1, '[]');");
    ASSERT_TRUE(set_setting_bool(store(), setting_keys::watch_on, false).has_value());
  }
  // Joins the five row counts into one text in the order activity, undo, aliases, conversations,
  // settings, so "00001" means that only the setting is left. This is readable only while each
  // count stays below ten.
  std::string counts() {
    return query_text(db_path(),
                      "SELECT (SELECT count(*) FROM activity) || (SELECT count(*) FROM undo) ||"
                      " (SELECT count(*) FROM aliases) || (SELECT count(*) FROM conversations) ||"
                      " (SELECT count(*) FROM settings)");
  }
};

TEST_F(HistoryWipe, EmptiesTheFourHistoryTablesAndKeepsSettings) {
  fill();
  // Shows that there was something to delete; without it, an empty store would let the check after
  // the wipe pass.
  ASSERT_EQ(counts(), "11111");
  ASSERT_TRUE(store_wipe_history(store()).has_value());
  EXPECT_EQ(counts(), "00001");
}

// ABORT in a trigger takes back only the statement that fired it. The first two deletes are undone
// only because the wipe runs all of its deletes in one transaction and rolls that back.
TEST_F(HistoryWipe, FailureMidwayLeavesEveryTableAsItWas) {
  fill();
  // The third delete fails after the first two have run inside the wipe.
  raw("CREATE TRIGGER keep_aliases BEFORE DELETE ON aliases BEGIN SELECT RAISE(ABORT, 'aliases are kept'); "
      "END;");
  auto wiped = store_wipe_history(store());
  ASSERT_FALSE(wiped.has_value());
  EXPECT_EQ(wiped.error().text(), "database error: aliases are kept");
  EXPECT_EQ(counts(), "11111");
}

// A statement from the cache starts afresh each time: no row in progress and no value of its
// last use still bound; two uses of one text at once each get their own statement.
TEST(StatementCache, ReusedStatementsStartClean) {
  auto connection = sqlite::Connection::open(":memory:", sqlite::OpenMode::read_write_create);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(connection->execute("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a'), ('b');").has_value());
  // One constant for all uses, because the cache finds a statement by its text and a differing
  // text would never test reuse.
  constexpr std::string_view kRows = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  // Binds only when a value is given, so a call without one shows what the last use left behind.
  // The statement is released on return, which makes it free for the next call.
  const auto first_row = [&](std::optional<std::string> from) -> std::string {
    auto statement = connection->prepare_cached(kRows);
    EXPECT_TRUE(statement.has_value());
    if (from) {
      EXPECT_TRUE(statement->bind(1, std::string_view{*from}).has_value());
    }
    auto step = statement->step();
    if (!step) return "<error>";
    if (*step == sqlite::StepResult::done) return "<no row>";
    return statement->column_text(0).value_or("<not text>");
  };
  // This use stops at its only row without being stepped to the end, so the statement goes back
  // with a row still in progress.
  EXPECT_EQ(first_row("b"), "b");
  EXPECT_EQ(first_row("a"), "a") << "stepped anew, not where the last use stopped";
  EXPECT_EQ(first_row(std::nullopt), "<no row>")
      << "the last value is no longer bound: NULL compares as nothing";

  auto outer = connection->prepare_cached(kRows);
  ASSERT_TRUE(outer.has_value());
  ASSERT_TRUE(outer->bind(1, std::string_view{"a"}).has_value());
  // The outer use now rests on row "a" and still holds the statement for this text when the nested
  // call asks for the same one.
  ASSERT_EQ(outer->step(), sqlite::StepResult::row);
  EXPECT_EQ(first_row("b"), "b") << "a nested use of the same text";
  // Had both uses shared one statement, the nested call would have changed the bound value and
  // restarted the rows. The outer use instead moves on from "a" to "b".
  ASSERT_EQ(outer->step(), sqlite::StepResult::row);
  EXPECT_EQ(outer->column_text(0), "b") << "the outer use went on undisturbed";

  // A statement kept across a schema change is compiled again by SQLite on its next use.
  outer = sqlite::Statement{};
  ASSERT_TRUE(connection->execute("ALTER TABLE t ADD COLUMN w TEXT;").has_value());
  EXPECT_EQ(first_row("a"), "a");
}

}  // namespace
}  // namespace mendly::app::core
