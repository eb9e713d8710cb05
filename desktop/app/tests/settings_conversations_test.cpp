// Settings and kept conversations: round trips, the upserts' rules and the readers' tolerance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/app/core/alias_lookup.h"
#include "mendly/app/core/conversations.h"
#include "mendly/app/core/settings.h"
#include "tests/store_fixture.h"

namespace mendly::app::core {
namespace {

using nlohmann::json;
using testing::kStartMs;

class Settings : public testing::StoreTest {};

// Values must come back exactly as given: the trailing slashes of the address are not tidied, and
// the empty array inside the scan survives.
TEST_F(Settings, WriteThenReadGivesTheSameValue) {
  ASSERT_TRUE(set_setting_string(store(), setting_keys::server_url, "https://x.example///").has_value());
  ASSERT_TRUE(set_setting_bool(store(), setting_keys::watch_on, false).has_value());
  const json scan = {{"at", 5}, {"result", {{"attention", json::array()}}}};
  ASSERT_TRUE(set_setting_json(store(), setting_keys::last_scan, scan).has_value());
  ASSERT_TRUE(set_setting_string(store(), permission_setting_key("printer"), "auto").has_value());

  EXPECT_EQ(get_setting_string(store(), setting_keys::server_url).value(), "https://x.example///");
  // The stored false must come back as a value. An empty optional would not equal false, so this
  // tells "switched off" from "not set".
  EXPECT_EQ(get_setting_bool(store(), setting_keys::watch_on).value(), false);
  EXPECT_EQ(get_setting_json(store(), setting_keys::last_scan).value(), scan);
  // Reads by the literal key what was written through permission_setting_key, which pins the form
  // of the stored key.
  EXPECT_EQ(get_setting_string(store(), "permission.printer").value(), "auto");
  // A key that was not written is a success holding an empty optional, not an error.
  EXPECT_EQ(get_setting_bool(store(), setting_keys::open_at_login_wanted).value(), std::nullopt);
}

TEST_F(Settings, SecondWriteReplacesValueAndTime) {
  ASSERT_TRUE(set_setting_string(store(), setting_keys::language, "fr").has_value());
  // Moves the clock between the writes, so that a time left over from the first one would show.
  set_now(kStartMs + 42);
  ASSERT_TRUE(set_setting_string(store(), setting_keys::language, "de").has_value());
  auto held = store().lock();
  // Reads the table directly because the getters show neither the row count nor the time. With the
  // count at 1, each max() is simply that row's value.
  auto statement = held.connection().prepare("SELECT count(*), max(value), max(updated_at) FROM settings");
  ASSERT_TRUE(statement.has_value());
  ASSERT_EQ(*statement->step(), sqlite::StepResult::row);
  EXPECT_EQ(*statement->column_int64(0), 1);
  // The quotes belong to the stored text: a string setting is kept as JSON.
  EXPECT_EQ(*statement->column_text(1), "\"de\"");
  EXPECT_EQ(*statement->column_int64(2), kStartMs + 42);
}

// A stored value has to be one complete JSON value of the type asked for. The number 7 is valid
// JSON, yet reading it as a string gives the same kind of error as text that does not parse, so a
// caller can tell a damaged setting from an absent one.
TEST_F(Settings, StoredFormsThatDoNotReadAreJsonErrors) {
  struct Case {
    const char* note;
    const char* stored;
    bool ok;
  };
  const Case cases[] = {
      {"a JSON string", "\"de\"", true},
      {"white space around it", " \"de\"\n", true},
      {"a number", "7", false},
      {"text that is not JSON", "de", false},
      {"something after the value", "\"de\" x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    {
      // Writes past the setter, which would produce only valid JSON strings. The inner block
      // destroys the statement and then the lock before the getter uses the store.
      auto held = store().lock();
      // Each case reuses the same key, so from the second one on the row already exists and has to
      // be updated.
      auto statement = held.connection().prepare(
          "INSERT INTO settings (key, value, updated_at) VALUES ('language', ?1, 0)"
          " ON CONFLICT (key) DO UPDATE SET value = excluded.value");
      ASSERT_TRUE(statement.has_value());
      ASSERT_TRUE(statement->bind(1, std::string_view{c.stored}).has_value());
      ASSERT_TRUE(statement->run().has_value());
    }
    auto read = get_setting_string(store(), setting_keys::language);
    if (c.ok) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, "de");
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, StoreError::Kind::json);
      EXPECT_THAT(read.error().text(), ::testing::StartsWith("bad JSON in the database: "));
    }
  }
}

// Spliced into the SQL, the quote in this key would end the literal early. Bound as a parameter it
// is plain text, and the read that follows also shows that the table is still there.
TEST_F(Settings, KeysAreBoundNeverSpliced) {
  const std::string key = "x'); DROP TABLE settings; --";
  ASSERT_TRUE(set_setting_bool(store(), key, true).has_value());
  EXPECT_EQ(get_setting_bool(store(), key).value(), true);
}

class Conversations : public testing::StoreTest {
 protected:
  // The fields are filled by position, so this list must follow the order in which
  // StoredConversation declares them. The check mark puts text outside ASCII through the round
  // trip.
  static StoredConversation sample(std::string id, std::int64_t started, std::int64_t updated) {
    return StoredConversation{std::move(id),
                              std::string{"Printer is stuck"},
                              started,
                              updated,
                              ProblemStatus::waiting_for_user,
                              3,
                              std::string{"prob-3"},
                              {Entry{Entry::User{.id = "1/u_1", .text = "help ✓"}},
                               Entry{Entry::Assistant{.id = "1/a_1", .text = "ok", .done = true}}}};
  }
};

TEST_F(Conversations, WriteThenReadGivesTheSameRecord) {
  for (const auto status : {ProblemStatus::diagnosing, ProblemStatus::not_fixed, ProblemStatus::ended}) {
    // The status name in the id gives each pass its own row, so no pass is a second save of an
    // earlier one.
    auto conversation = sample("c-" + std::string{name_of(status)}, 10, 20);
    conversation.status = status;
    conversation.title.reset();
    conversation.last_problem_id.reset();
    // The largest count that reads back: one more, 4294967296, makes the list fail in a later
    // test.
    conversation.problems = UINT32_MAX;
    ASSERT_TRUE(store_save_conversation(store(), conversation).has_value());
    EXPECT_EQ(store_read_conversation(store(), conversation.id).value(), conversation);
  }
  EXPECT_EQ(store_read_conversation(store(), "missing").value(), std::nullopt);
}

TEST_F(Conversations, SecondSaveKeepsTheFirstStart) {
  ASSERT_TRUE(store_save_conversation(store(), sample("c1", 100, 200)).has_value());
  auto later = sample("c1", 999, 300);
  later.title = "Printer works";
  later.status = ProblemStatus::fixed;
  later.entries.push_back(
      Entry{Entry::Stop{.id = "1/stop_1", .state = StopState::stopped, .text = "Stopped.", .done = true}});
  ASSERT_TRUE(store_save_conversation(store(), later).has_value());
  auto read = store_read_conversation(store(), "c1").value();
  ASSERT_TRUE(read.has_value());
  // Changed only after the save, so the store was really given 999 and had to keep 100 by itself.
  // Comparing the whole record then shows that everything else came from the second save.
  later.started_at = 100;
  EXPECT_EQ(*read, later);
}

TEST_F(Conversations, ListIsNewestFirstAndBounded) {
  // All rows start at 1 and differ only in the update time, 1000 to 1249, so the order can come
  // only from that. The newest 200 run from c249 down to c50.
  for (int i = 0; i < 250; ++i) {
    ASSERT_TRUE(store_save_conversation(store(), sample("c" + std::to_string(i), 1, 1000 + i)).has_value());
  }
  auto listed = store_list_conversations(store(), kConversationListLimit);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 200u);
  EXPECT_EQ(listed->front().id, "c249");
  EXPECT_EQ(listed->back().id, "c50");
  EXPECT_EQ(listed->front(), (ConversationSummary{"c249", std::string{"Printer is stuck"}, 1, 1249,
                                                  ProblemStatus::waiting_for_user, 3}));
}

TEST_F(Conversations, UnknownStatusReadsAsEndedAndBadEntriesFailOnlyTheRead) {
  // Inserted directly, since these rows hold values that the save function would not write: an
  // unknown status, entries that are empty text or an object instead of an array, and a count one
  // past 32 bits.
  raw("INSERT INTO conversations (id, started_at, updated_at, status, problems, entries) VALUES"
      " ('odd', 1, 5, 'paused', 1, '[]'), ('empty', 1, 4, 'fixed', 1, ''), ('object', 1, 3, 'fixed', 1, "
      "'{}'),"
      " ('huge', 1, 2, 'fixed', 4294967296, '[]')");
  EXPECT_EQ(store_read_conversation(store(), "odd").value()->status, ProblemStatus::ended);
  for (const auto* id : {"empty", "object"}) {
    SCOPED_TRACE(id);
    auto read = store_read_conversation(store(), id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, StoreError::Kind::json);
  }
  // A problem count past 32 bits fails the whole list; without that row the others list.
  auto with_huge = store_list_conversations(store(), 10);
  ASSERT_FALSE(with_huge.has_value());
  EXPECT_EQ(with_huge.error().kind, StoreError::Kind::sqlite);
  raw("DELETE FROM conversations WHERE id = 'huge'");
  auto listed = store_list_conversations(store(), 10);
  ASSERT_TRUE(listed.has_value());
  // The rows with unreadable entries are listed too, because a summary does not need the entries.
  // First comes "odd", with the latest update time.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ(listed->front().status, ProblemStatus::ended);
}

// The cut-off compares the update time and is strict: with 100 given, 99 is removed and 100 stays.
// Deleting a row that is already gone answers false and is not an error.
TEST_F(Conversations, ExpiryKeepsTheCutOffAndDeleteAnswersWhetherItRemoved) {
  ASSERT_TRUE(store_save_conversation(store(), sample("old", 1, 99)).has_value());
  ASSERT_TRUE(store_save_conversation(store(), sample("edge", 1, 100)).has_value());
  EXPECT_EQ(store_expire_conversations(store(), 100), StoreResult<std::int64_t>{1});
  EXPECT_EQ(store_read_conversation(store(), "old").value(), std::nullopt);
  EXPECT_TRUE(store_read_conversation(store(), "edge").value().has_value());
  EXPECT_EQ(store_delete_conversation(store(), "edge"), StoreResult<bool>{true});
  EXPECT_EQ(store_delete_conversation(store(), "edge"), StoreResult<bool>{false});
}

}  // namespace
}  // namespace mendly::app::core

namespace mendly::app::core {
namespace {

class AliasResolver : public testing::StoreTest {};

// Three outcomes are kept apart: the real value, an empty optional when no row has both that kind
// and that alias, and an error text when the database fails. PRINTER_1 exists, but asking for it
// as a Wi-Fi network finds nothing.
TEST_F(AliasResolver, AnswersOnlyForTheAskedKind) {
  raw("INSERT INTO aliases (kind, value, alias, created_at) VALUES ('wifi', 'Home Net', 'WIFI_1', 1),"
      " ('printer', 'HP LaserJet', 'PRINTER_1', 1), ('WIFI', 'Old Net', 'WIFI_2', 1)");
  using Answer = std::expected<std::optional<std::string>, std::string>;
  EXPECT_EQ(resolve_alias_value(store(), AliasValueKind::wifi_network, "WIFI_1"), Answer{"Home Net"});
  EXPECT_EQ(resolve_alias_value(store(), AliasValueKind::printer_name, "PRINTER_1"), Answer{"HP LaserJet"});
  EXPECT_EQ(resolve_alias_value(store(), AliasValueKind::wifi_network, "PRINTER_1"), Answer{std::nullopt});
  EXPECT_EQ(resolve_alias_value(store(), AliasValueKind::wifi_network, "WIFI_9"), Answer{std::nullopt});
  EXPECT_EQ(resolve_alias_value(store(), AliasValueKind::wifi_network, "WIFI_2"), Answer{std::nullopt})
      << "a kind stored in upper case is none of the six";
  // Has to be last, since every lookup after it fails.
  raw("DROP TABLE aliases");
  auto failed = resolve_alias_value(store(), AliasValueKind::wifi_network, "WIFI_1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), ::testing::StartsWith("database error: "));
}

}  // namespace
}  // namespace mendly::app::core
