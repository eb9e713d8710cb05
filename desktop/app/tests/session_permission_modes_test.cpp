// The user's permission modes as the settings table keeps them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mendly/app/core/session/permission_modes.h"
#include "store_fixture.h"

namespace mendly::app::core::testing {
namespace {

// Checks how the permission mode of a group is kept in a settings row, whose key is "permission."
// plus the group's name and whose value is a JSON string. store_value writes the printer row by
// plain SQL, so reading can be tried on texts that set_permission_mode would not produce. The
// setter is tested the other way round, by looking at the row it leaves. Two kinds of failure are
// kept apart: a value that is no known mode gives a json error, a query that cannot run gives a
// sqlite error.
class SessionPermissionModesTest : public StoreTest {
 protected:
  void store_value(std::string_view value) {
    // The lock lives until this helper returns, so it is given back before the caller goes to the
    // store again.
    auto held = store().lock();
    // The key is the same in each call, so OR REPLACE lets the loop below overwrite the value of
    // the case before.
    auto statement = held.connection().prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('permission.printer', ?1, 0)");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->bind(1, value).has_value());
    ASSERT_TRUE(statement->run().has_value());
  }
};

TEST_F(SessionPermissionModesTest, StoredValues) {
  struct Case {
    const char* stored;
    std::optional<PermissionMode> mode;  // none: a JSON store error
  };
  const Case cases[] = {
      {R"("auto")", PermissionMode::auto_},
      {R"("ask")", PermissionMode::ask},
      {R"("never")", PermissionMode::never},
      {" \t\"never\"\n ", PermissionMode::never},  // white space around the string
      {R"("Never")", std::nullopt},                // case matters
      {"never", std::nullopt},                     // not JSON
      {R"("sometimes")", std::nullopt},
      {R"({"never":null})", std::nullopt},  // only the string form
      {"1", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    store_value(c.stored);
    const auto mode = permission_mode(store(), PermissionGroup::printer);
    if (c.mode) {
      ASSERT_TRUE(mode.has_value()) << mode.error().text();
      EXPECT_EQ(*mode, *c.mode);
    } else {
      ASSERT_FALSE(mode.has_value());
      EXPECT_EQ(mode.error().kind, StoreError::Kind::json);
      EXPECT_TRUE(mode.error().text().starts_with("bad JSON in the database: ")) << mode.error().text();
      // The bad row belongs to printer alone, yet no list comes back, not even a shorter one or
      // one with a default in its place.
      EXPECT_FALSE(list_permission_modes(store()).has_value()) << "the list fails as a whole";
    }
  }
}

TEST_F(SessionPermissionModesTest, AFreshStoreAsksForEveryGroupInOrder) {
  // No group has a row yet, so the default ask shows for each one. ElementsAre compares by
  // position, which pins the order of the groups as well.
  const auto modes = list_permission_modes(store());
  ASSERT_TRUE(modes.has_value());
  std::vector<std::string> names;
  for (const auto& [group, mode] : *modes)
    names.push_back(fmt::format("{}={}", name_of(group), name_of(mode)));
  EXPECT_THAT(names, ::testing::ElementsAre("printer=ask", "network=ask", "power=ask", "cleanup=ask",
                                            "apps=ask", "devices=ask", "system=ask", "settings=ask"));
}

TEST_F(SessionPermissionModesTest, SettingTwiceKeepsOneRowWithTheLaterValueAndTime) {
  set_now(kStartMs + 1);
  ASSERT_TRUE(set_permission_mode(store(), PermissionGroup::cleanup, PermissionMode::never).has_value());
  set_now(kStartMs + 2);
  ASSERT_TRUE(set_permission_mode(store(), PermissionGroup::cleanup, PermissionMode::auto_).has_value());
  // Taken only after both writes, because it is held to the end of the test while the row is read.
  auto held = store().lock();
  auto rows = held.connection().prepare("SELECT key, value, updated_at FROM settings");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->step(), sqlite::StepResult::row);
  EXPECT_EQ(rows->column_text(0), "permission.cleanup");
  EXPECT_EQ(rows->column_text(1), R"("auto")");
  EXPECT_EQ(rows->column_int64(2), kStartMs + 2);
  // A second row here would mean that the later write was added beside the first instead of
  // replacing it.
  EXPECT_EQ(rows->step(), sqlite::StepResult::done);
}

TEST(SessionPermissionGroups, OnlyTheExactNames) {
  EXPECT_EQ(permission_group_index("printer"), PermissionGroup::printer);
  EXPECT_EQ(permission_group_index("settings"), PermissionGroup::settings);
  for (const char* name : {"Printer", "printers", "", "printer "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(permission_group_index(name), std::nullopt);
  }
}

TEST_F(SessionPermissionModesTest, AFailedQueryIsADatabaseError) {
  // Without the table the statement itself fails. That must not pass for a missing row, which
  // would quietly read as ask.
  raw("DROP TABLE settings");
  const auto mode = permission_mode(store(), PermissionGroup::apps);
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().kind, StoreError::Kind::sqlite);
  EXPECT_FALSE(set_permission_mode(store(), PermissionGroup::apps, PermissionMode::ask).has_value());
}

}  // namespace
}  // namespace mendly::app::core::testing
