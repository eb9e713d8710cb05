#include "mendly/app/core/function_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/core/undo_records.h"
#include "mendly/base/log.h"

namespace mendly::app::core::testing {
namespace {

using common::CallRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kDayMs = 86'400'000;

class FunctionRunTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    use_catalog({
        test_function("sys.check", "check", "Check"),
        test_function("app.turn_off", "action", "Turn Off", undo_rule("inverse") + R"(,"aliases":{"name":"wifi"})"),
        test_function("app.snapshot", "action", "Snapshot", undo_rule("snapshot")),
        test_function("cleanup.clean", "action", "Clean", undo_rule("holding-folder")),
        test_function("app.strategy_none", "action", "None", undo_rule("none")),
        test_function("app.no_rule", "action", "No rule"),
        test_function("mac.only", "check", "Mac only", "", "macos"),
        test_function("ui.ask", "ui", "Ask"),
    });
  }

  common::FunctionOutcome run(std::string function, Record record = Record::yes,
                              nlohmann::json params = nlohmann::json::object()) {
    return run_function_call(*core_, CallRequest{.call_id = "c1", .function = std::move(function),
                                                 .problem_id = "p1", .params = std::move(params)},
                             record);
  }
};

TEST_F(FunctionRunTest, WithoutCatalogNothingRunsOrIsRecorded) {
  core_->catalog.reset();
  core_->catalog_status = common::CatalogStatusRejected{"missing"};
  EXPECT_EQ(run("sys.check"), common::error_outcome("no_catalog", "No valid function catalog is loaded."));
  set_ui_language(UiLanguage::de);
  EXPECT_EQ(run("sys.check"), common::error_outcome("no_catalog", "Es ist kein gültiger Funktionskatalog geladen."));
  set_ui_language(UiLanguage::en);
  EXPECT_THAT(activity(), IsEmpty());
  EXPECT_THAT(runs_, IsEmpty());
}

TEST_F(FunctionRunTest, RefusalOfAFunctionTheCatalogLacksIsNotRecorded) {
  const auto outcome = run("printer.list");
  ASSERT_TRUE(outcome.error());
  EXPECT_EQ(outcome.error()->code, "unknown_function");
  EXPECT_THAT(activity(), IsEmpty());
}

TEST_F(FunctionRunTest, RefusalsOfCatalogFunctionsAreRecordedAsErrors) {
  struct Case {
    const char* note;
    const char* function;
    const char* code;
    ActivityKind kind;
  };
  const Case cases[] = {
      {"runs on macOS only", "mac.only", "wrong_platform", ActivityKind::check},
      {"a UI function is written as a check", "ui.ask", "ui_function", ActivityKind::check},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto outcome = run(c.function);
    ASSERT_TRUE(outcome.error());
    EXPECT_EQ(outcome.error()->code, c.code);
    const auto lines = activity();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().function, c.function);
    EXPECT_EQ(lines.front().kind, c.kind);
    EXPECT_EQ(lines.front().status, "error");
    EXPECT_EQ(lines.front().detail,
              (nlohmann::json{{"code", outcome.error()->code}, {"message", outcome.error()->message}}));
    EXPECT_EQ(lines.front().undo_id, std::nullopt);
  }
  EXPECT_THAT(runs_, IsEmpty());
}

TEST_F(FunctionRunTest, BadParametersAreRefusedBeforeTheToolRuns) {
  const auto outcome = run("sys.check", Record::yes, nlohmann::json{{"name", 5}});
  ASSERT_TRUE(outcome.error());
  EXPECT_EQ(outcome.error()->code, "bad_params");
  EXPECT_THAT(runs_, IsEmpty());
  EXPECT_EQ(activity().size(), 1u);
}

TEST_F(FunctionRunTest, SuccessfulActionsKeepAnUndoRecordForTheirStrategy) {
  struct Case {
    const char* note;
    const char* function;
    const char* strategy;
    std::int64_t keep_ms;
  };
  const Case cases[] = {
      {"inverse: 30 days", "app.turn_off", "inverse", 30 * kDayMs},
      {"snapshot: 30 days", "app.snapshot", "snapshot", 30 * kDayMs},
      {"holding-folder: 7 days", "cleanup.clean", "holding-folder", 7 * kDayMs},
  };
  {
    auto held = core_->store.lock();
    ASSERT_TRUE(held.connection()
                    .execute("INSERT INTO aliases (kind, value, alias, created_at) VALUES ('WIFI', 'Home Net', 'WIFI_3', 1)")
                    .has_value());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Only app.turn_off takes a private value; the tool sees the real name.
    const nlohmann::json params = std::string_view(c.function) == "app.turn_off" ? nlohmann::json{{"name", "WIFI_3"}}
                                                                                 : nlohmann::json{{"name", "plain"}};
    const auto outcome = run(c.function, Record::yes, params);
    if (std::string_view(c.function) == "app.turn_off") {
      EXPECT_EQ(last_params_[c.function], (nlohmann::json{{"name", "Home Net"}}));
    }
    EXPECT_EQ(outcome, common::ok_outcome(nlohmann::json{{"before", 1}}, 12));

    const auto line = activity().front();
    EXPECT_EQ(line.kind, ActivityKind::action);
    EXPECT_EQ(line.status, "ok");
    EXPECT_EQ(line.problem_id, "p1");
    EXPECT_EQ(line.detail, (nlohmann::json{{"before", 1}}));
    ASSERT_TRUE(line.undo_id.has_value());

    const auto record = store_read_undo(core_->store, *line.undo_id).value();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->function, c.function);
    EXPECT_EQ(record->strategy, c.strategy);
    EXPECT_EQ(record->problem_id, "p1");
    EXPECT_EQ(record->expires_at, kStartMs + c.keep_ms);
    // Parameters exactly as the service sent them, tokens kept.
    EXPECT_EQ(record->data, (nlohmann::json{{"params", params}, {"result", {{"before", 1}}}}));
  }
}

TEST_F(FunctionRunTest, NoUndoRecordWhereNothingCanBeUndone) {
  outcomes_.insert_or_assign("app.turn_off", common::error_outcome("script_failed", "It broke."));
  struct Case {
    const char* note;
    const char* function;
    const char* status;
  };
  const Case cases[] = {
      {"strategy none", "app.strategy_none", "ok"},
      {"no undo rule", "app.no_rule", "ok"},
      {"a failed action", "app.turn_off", "error"},
      {"a check", "sys.check", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    (void)run(c.function);
    const auto line = activity().front();
    EXPECT_EQ(line.function, c.function);
    EXPECT_EQ(line.status, c.status);
    EXPECT_EQ(line.undo_id, std::nullopt);
  }
  EXPECT_EQ(store_read_undo(core_->store, 1).value(), std::nullopt);
}

TEST_F(FunctionRunTest, DeniedAndTimedOutRunsAreRecordedWithoutDetail) {
  outcomes_.insert_or_assign("sys.check", common::DeniedOutcome{});
  outcomes_.insert_or_assign("app.turn_off", common::TimeoutOutcome{});
  EXPECT_TRUE(run("sys.check").is_denied());
  EXPECT_TRUE(run("app.turn_off").is_timeout());
  const auto lines = activity();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, "timeout");
  EXPECT_EQ(lines[1].status, "denied");
  EXPECT_EQ(lines[0].detail, std::nullopt);
  EXPECT_EQ(lines[1].detail, std::nullopt);
  EXPECT_EQ(lines[0].undo_id, std::nullopt);
}

TEST_F(FunctionRunTest, UnrecordedRunsLeaveTheLogAlone) {
  EXPECT_TRUE(run("app.turn_off", Record::no).is_ok());
  EXPECT_EQ(runs_["app.turn_off"], 1);
  EXPECT_THAT(activity(), IsEmpty());
}

TEST_F(FunctionRunTest, ACheckRunsUnrecordedAndAnythingElseIsNotACheck) {
  const auto check = run_check_function(*core_, CallRequest{.call_id = "scan_1", .function = "sys.check"});
  EXPECT_TRUE(check.is_ok());
  EXPECT_THAT(activity(), IsEmpty());

  for (const char* id : {"app.turn_off", "ui.ask", "no.such"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(run_check_function(*core_, CallRequest{.call_id = "scan_1", .function = id}),
              common::error_outcome("not_a_check", std::string(id) + " is not a check"));
  }
  core_->catalog.reset();
  EXPECT_EQ(run_check_function(*core_, CallRequest{.call_id = "scan_1", .function = "sys.check"}),
            common::error_outcome("not_a_check", "sys.check is not a check"));
  EXPECT_EQ(runs_["app.turn_off"], 0);
}

// Another program on the file broke the tables: the run's answer stays, and the log says why.
class BrokenTableTest : public FunctionRunTest {
 protected:
  void break_table(const char* sql) {
    auto held = core_->store.lock();
    ASSERT_TRUE(held.connection().execute(sql).has_value());
  }
};

TEST_F(BrokenTableTest, AFailedUndoWriteStillWritesTheActivityLine) {
  break_table("DROP TABLE undo");
  base::log::CaptureSink log;
  EXPECT_TRUE(run("app.turn_off").is_ok());
  const auto lines = activity();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].undo_id, std::nullopt);
  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, base::log::Level::warn);
  EXPECT_EQ(records.back().target, "mendly_desktop_lib::core");
  EXPECT_TRUE(records.back().message.starts_with("could not save undo data: database error: "))
      << records.back().message;
}

TEST_F(BrokenTableTest, AFailedActivityWriteKeepsTheOutcome) {
  break_table("DROP TABLE activity");
  base::log::CaptureSink log;
  EXPECT_EQ(run("sys.check"), common::ok_outcome(nlohmann::json{{"before", 1}}, 12));
  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().message.starts_with("could not record activity: ")) << records.back().message;
}

}  // namespace
}  // namespace mendly::app::core::testing
