/*
 * Runs catalog functions against scripted tools and checks what each run leaves in the activity
 * log and the undo table. A test puts an outcome in outcomes_, sets the clock, calls run() and
 * reads the rows back from the store in core_, while runs_ and last_params_ show whether the tool
 * was reached and with what. The clock has to be set before the run, because a line's time and an
 * undo record's expiry come from it. The later tests cover pending undo records, their recovery at
 * the next start, unrecorded checks and writes that fail.
 */
#include "mendly/app/core/function_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core_fixture.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/core/undo_change.h"
#include "mendly/app/core/undo_records.h"
#include "mendly/base/log.h"

namespace mendly::app::core::testing {
namespace {

using common::CallRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 24 * 60 * 60 * 1000. It is 64-bit because thirty days are 2,592,000,000 ms, more than a signed
// 32-bit integer holds.
constexpr std::int64_t kDayMs = 86'400'000;

// The catalog made here has one function for each recording rule: three undo strategies that keep
// a record, the strategy none, no undo rule at all, a function for another platform and a UI
// function.
class FunctionRunTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The extra text of app.turn_off starts with a comma because it is joined onto the JSON that
    // undo_rule returns. It lets the recording test send a token and see the real name reach the
    // tool.
    use_catalog({
        test_function("sys.check", "check", "Check"),
        test_function("app.turn_off", "action", "Turn Off",
                      undo_rule("inverse") + R"(,"aliases":{"name":"wifi"})"),
        test_function("app.snapshot", "action", "Snapshot", undo_rule("snapshot")),
        test_function("cleanup.clean", "action", "Clean", undo_rule("holding-folder")),
        test_function("app.strategy_none", "action", "None", undo_rule("none")),
        test_function("app.no_rule", "action", "No rule"),
        test_function("mac.only", "check", "Mac only", "", "macos"),
        test_function("ui.ask", "ui", "Ask"),
    });
  }

  // Every run uses the same call id and problem id, so the tests tell activity lines apart by row
  // id or undo id.
  common::FunctionOutcome run(std::string function, Record record = Record::yes,
                              nlohmann::json params = nlohmann::json::object()) {
    return run_function_call(*core_,
                             CallRequest{.call_id = "c1",
                                         .function = std::move(function),
                                         .problem_id = "p1",
                                         .params = std::move(params)},
                             record);
  }
};

TEST_F(FunctionRunTest, WithoutCatalogNothingRunsOrIsRecorded) {
  // Both the catalog and its status are changed, so the core is in the state of a start whose
  // catalog was rejected.
  core_->catalog.reset();
  core_->catalog_status = common::CatalogStatusRejected{"missing"};
  EXPECT_EQ(run("sys.check"), common::error_outcome("no_catalog", "No valid function catalog is loaded."));
  // The message follows the language set at the time of the call, while the code no_catalog stays
  // the same.
  set_ui_language(UiLanguage::de);
  EXPECT_EQ(run("sys.check"),
            common::error_outcome("no_catalog", "Es ist kein gültiger Funktionskatalog geladen."));
  // The language is set outside core_, so a new core would not reset it. The checks above are
  // EXPECTs, which do not return early, so this line is reached even when one fails.
  set_ui_language(UiLanguage::en);
  EXPECT_THAT(activity(), IsEmpty());
  // The map itself is checked, because reading runs_["sys.check"] would insert an entry.
  EXPECT_THAT(runs_, IsEmpty());
}

// What a recorded run writes: the activity line for every function the catalog has, and an undo
// record only for a successful action whose strategy is not none, offered until its expiry.
TEST_F(FunctionRunTest, RecordingRules) {
  {
    // The inner block releases the store lock before the first run needs the store.
    auto held = core_->store.lock();
    ASSERT_TRUE(held.connection()
                    .execute("INSERT INTO aliases (kind, value, alias, created_at) VALUES ('wifi', 'Home "
                             "Net', 'WIFI_3', 1)")
                    .has_value());
  }
  const nlohmann::json plain{{"name", "plain"}};
  const nlohmann::json token{{"name", "WIFI_3"}};
  constexpr std::int64_t kNone = 0;
  // tool_runs and recorded are separate because a refused call never reaches the tool and still
  // gets an activity line, as long as the catalog has the function. keep_ms matters only when
  // strategy is set.
  struct Case {
    const char* note;
    const char* function;
    nlohmann::json params;
    std::optional<functions::ToolResult> tool;  // none: ok {"before": 1}
    std::int64_t now;
    bool tool_runs;
    bool recorded;
    ActivityKind kind;
    const char* status;
    const char* code;      // the error's code, kept in the detail with its message
    const char* strategy;  // nullptr: no undo record
    std::int64_t keep_ms;
  };
  const Case cases[] = {
      {"a check: its result as detail",
       "sys.check",
       plain,
       {},
       kStartMs,
       true,
       true,
       ActivityKind::check,
       "ok",
       nullptr,
       nullptr,
       kNone},
      {"inverse: 30 days, params with their tokens",
       "app.turn_off",
       token,
       {},
       kStartMs,
       true,
       true,
       ActivityKind::action,
       "ok",
       nullptr,
       "inverse",
       30 * kDayMs},
      {"snapshot: 30 days",
       "app.snapshot",
       plain,
       {},
       kStartMs,
       true,
       true,
       ActivityKind::action,
       "ok",
       nullptr,
       "snapshot",
       30 * kDayMs},
      {"holding-folder: 7 days",
       "cleanup.clean",
       plain,
       {},
       kStartMs,
       true,
       true,
       ActivityKind::action,
       "ok",
       nullptr,
       "holding-folder",
       7 * kDayMs},
      {"a clock before 1970 counts from 0",
       "cleanup.clean",
       plain,
       {},
       -5000,
       true,
       true,
       ActivityKind::action,
       "ok",
       nullptr,
       "holding-folder",
       7 * kDayMs},
      {"strategy none",
       "app.strategy_none",
       plain,
       {},
       kStartMs,
       true,
       true,
       ActivityKind::action,
       "ok",
       nullptr,
       nullptr,
       kNone},
      {"no undo rule",
       "app.no_rule",
       plain,
       {},
       kStartMs,
       true,
       true,
       ActivityKind::action,
       "ok",
       nullptr,
       nullptr,
       kNone},
      {"a failed action", "app.turn_off", token,
       functions::ToolResult(std::unexpected(functions::make_tool_error("script_failed", "It broke."))),
       kStartMs, true, true, ActivityKind::action, "error", "script_failed", nullptr, kNone},
      {"refused: not for Windows",
       "mac.only",
       plain,
       {},
       kStartMs,
       false,
       true,
       ActivityKind::check,
       "error",
       "wrong_platform",
       nullptr,
       kNone},
      {"refused: a UI function is written as a check",
       "ui.ask",
       plain,
       {},
       kStartMs,
       false,
       true,
       ActivityKind::check,
       "error",
       "ui_function",
       nullptr,
       kNone},
      {"refused: bad parameters",
       "sys.check",
       nlohmann::json{{"name", 5}},
       {},
       kStartMs,
       false,
       true,
       ActivityKind::check,
       "error",
       "bad_params",
       nullptr,
       kNone},
      {"refused: a function the catalog lacks is not recorded",
       "printer.list",
       plain,
       {},
       kStartMs,
       false,
       false,
       ActivityKind::check,
       "error",
       "unknown_function",
       nullptr,
       kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    if (c.tool) {
      // The functions app.turn_off and cleanup.clean come up in more than one case, so a scripted
      // outcome is set or removed each time and none carries over.
      outcomes_.insert_or_assign(c.function, *c.tool);
    } else {
      outcomes_.erase(c.function);
    }
    // The previous case may have left the clock at its record's expiry, so it is set again for
    // each case.
    set_now(c.now);
    // All cases share one store and their rows pile up, so the checks compare counts before and
    // after the run instead of totals.
    const std::size_t lines_before = activity().size();
    const int runs_before = runs_[c.function];

    const auto outcome = run(c.function, Record::yes, c.params);
    // A refusal has to come before the tool: for bad_params or wrong_platform the difference is 0,
    // even though a line is written.
    EXPECT_EQ(runs_[c.function] - runs_before, c.tool_runs ? 1 : 0);
    if (c.code != nullptr) {
      ASSERT_TRUE(outcome.error());
      EXPECT_EQ(outcome.error()->code, c.code);
    }
    auto lines = activity();
    if (!c.recorded) {
      EXPECT_EQ(lines.size(), lines_before);
      continue;
    }
    ASSERT_EQ(lines.size(), lines_before + 1);
    // The newest line is the one with the highest id. Time would not do: the case with the early
    // clock is stored at 0, before all the lines written at kStartMs.
    const ActivityEntry line = *std::max_element(lines.begin(), lines.end(),
                                                 [](const auto& a, const auto& b) { return a.id < b.id; });
    // A clock at -5000 is stored as 0, so that case's record expires at 604,800,000, seven days
    // after 0.
    const std::int64_t at = std::max<std::int64_t>(c.now, 0);
    EXPECT_EQ(line.at, at);
    EXPECT_EQ(line.problem_id, "p1");
    EXPECT_EQ(line.function, c.function);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.status, c.status);
    if (std::string_view(c.status) == "ok") {
      // A success keeps the tool's result as its detail, a failure its code and message.
      EXPECT_EQ(line.detail, (nlohmann::json{{"before", 1}}));
    } else if (c.code != nullptr) {
      EXPECT_EQ(line.detail, (nlohmann::json{{"code", c.code}, {"message", outcome.error()->message}}));
    } else {
      EXPECT_EQ(line.detail, std::nullopt);
    }

    // The link stays empty for checks, for failures, for refusals and for actions whose rule is
    // none or absent.
    if (c.strategy == nullptr) {
      EXPECT_EQ(line.undo_id, std::nullopt);
      continue;
    }
    ASSERT_TRUE(line.undo_id.has_value());
    const auto record = store_read_undo(core_->store, *line.undo_id).value();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->at, at);
    EXPECT_EQ(record->problem_id, "p1");
    EXPECT_EQ(record->function, c.function);
    EXPECT_EQ(record->strategy, c.strategy);
    // The record keeps the parameters as the caller sent them. For app.turn_off that is the token
    // WIFI_3, although the tool was given Home Net, so the real name does not end up in the undo
    // data.
    EXPECT_EQ(record->data, (nlohmann::json{{"params", c.params}, {"result", {{"before", 1}}}}));
    // This is an ASSERT because the two checks below set the clock from the same sum and would
    // mean nothing if the expiry differed.
    ASSERT_EQ(record->expires_at, at + c.keep_ms);
    // Offered up to the last millisecond before expires_at, not at it.
    set_now(at + c.keep_ms - 1);
    // For the case stored at 0 with seven days to keep, the undo is offered at 604,799,999 and no
    // longer at 604,800,000.
    EXPECT_EQ(undo_available(core_->store, *line.undo_id), StoreResult<bool>{true});
    set_now(at + c.keep_ms);
    EXPECT_EQ(undo_available(core_->store, *line.undo_id), StoreResult<bool>{false});
  }
  // The tool saw the real name behind the token.
  EXPECT_EQ(last_params_["app.turn_off"], (nlohmann::json{{"name", "Home Net"}}));
}

// Outcomes that only the helper and the script runner give: a line without detail, never an undo.
TEST_F(FunctionRunTest, DeniedAndTimedOutOutcomesAreRecordedWithoutDetailOrUndo) {
  struct Case {
    const char* note;
    const char* function;
    common::FunctionOutcome outcome;
    ActivityKind kind;
    const char* status;
  };
  // The action chosen has the strategy inverse, so a missing undo record is due to the timeout and
  // not to the function's rule.
  const Case cases[] = {
      {"denied", "sys.check", common::DeniedOutcome{}, ActivityKind::check, "denied"},
      {"a timed-out action", "app.turn_off", common::TimeoutOutcome{}, ActivityKind::action, "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const CallRequest call{.call_id = "c1",
                           .function = c.function,
                           .problem_id = "p1",
                           .params = nlohmann::json{{"name", "WIFI_3"}}};
    // The outcome is handed straight to the recording step and no tool runs. The function list
    // supplies the kind: check for sys.check, action for app.turn_off.
    record_call_outcome(*core_, core_->catalog->catalog.functions, call, c.outcome);
    const auto lines = activity();
    ASSERT_FALSE(lines.empty());
    const ActivityEntry line = *std::max_element(lines.begin(), lines.end(),
                                                 [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(line.function, c.function);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.status, c.status);
    EXPECT_EQ(line.detail, std::nullopt);
    EXPECT_EQ(line.undo_id, std::nullopt);
  }
}

// The undo record of a change is there, pending and not offered, before the tool runs; what the
// tool keeps in its note lands in it; the run's end completes it, or removes it when nothing
// is to be undone.
TEST_F(FunctionRunTest, AChangeHasItsPendingUndoRecordWhileItRuns) {
  // keep and withdraw are what the tool does with its note during the run; undo_after says whether
  // the record must still exist once the run has ended.
  struct Case {
    const char* note;
    std::optional<nlohmann::json> keep;  // what the tool keeps; none: nothing
    bool withdraw;
    functions::ToolResult outcome;
    bool undo_after;
  };
  const Case cases[] = {
      {"kept, then a success: the record holds the final result", nlohmann::json{{"before", 0}}, false,
       nlohmann::json{{"before", 1}}, true},
      {"nothing kept, then a success", std::nullopt, false, nlohmann::json{{"before", 1}}, true},
      {"kept, then a failure: no undo, as for any failed action", nlohmann::json{{"before", 0}}, false,
       tool_error("set_failed", "No."), false},
      {"kept and withdrawn, then a success", nlohmann::json{{"before", 0}}, true, nlohmann::json{{"before", 1}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    outcomes_["app.snapshot"] = c.outcome;
    // Carries the record's id out of the hook. If the hook never ran, or stopped at its first
    // checks, it stays empty and the ASSERT after the run reports it.
    std::optional<std::int64_t> seen;
    // The hook is called in the middle of the run, the only time at which the pending record can
    // be seen. An ASSERT inside it leaves only the hook, and the run then goes on to its end.
    run_hook_ = [&](const functions::UndoNote& note) {
      auto pending = store_list_pending_undos(core_->store);
      ASSERT_TRUE(pending.has_value());
      // Exactly one row also shows that the earlier cases left no pending record behind.
      ASSERT_EQ(pending->size(), 1u);
      const UndoRecord& record = pending->front();
      seen = record.id;
      EXPECT_EQ(record.function, "app.snapshot");
      // The parameters are saved before the tool starts, and the result stays null until the tool
      // keeps something or the run ends.
      EXPECT_EQ(record.data, (nlohmann::json{{"params", {{"level", 2}}}, {"result", nullptr}}));
      EXPECT_EQ(undo_available(core_->store, record.id), StoreResult<bool>{false});
      if (c.keep) {
        // What is kept replaces only the result: null becomes {"before": 0}, and the parameters
        // stay. The write is visible in the store at once, which is what lets it survive a run
        // that is cut off.
        EXPECT_TRUE(note.keep(*c.keep));
        auto kept = store_read_undo(core_->store, record.id);
        ASSERT_TRUE(kept.has_value() && kept->has_value());
        EXPECT_EQ((*kept)->data, (nlohmann::json{{"params", {{"level", 2}}}, {"result", *c.keep}}));
      }
      // Withdrawing takes back what was kept, not the right to an undo: when the run then
      // succeeds, the record is still completed with the final result.
      if (c.withdraw) note.withdraw();
    };
    (void)run("app.snapshot", Record::yes, nlohmann::json{{"level", 2}});
    ASSERT_TRUE(seen.has_value());
    auto after = store_read_undo(core_->store, *seen);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->has_value(), c.undo_after);
    if (c.undo_after) {
      // The final result overwrites the kept one, so {"before": 0} from the note has become
      // {"before": 1}.
      EXPECT_EQ((*after)->data, (nlohmann::json{{"params", {{"level", 2}}}, {"result", {{"before", 1}}}}));
      EXPECT_EQ(undo_available(core_->store, *seen), StoreResult<bool>{true});
      // The log is expected newest first, so the front line belongs to this run and must point to
      // the very record the hook saw.
      EXPECT_EQ(activity().front().undo_id, seen);
    }
    // A default StoreResult is a success with an empty list, so this check fails on a store error
    // as well as on a leftover row.
    EXPECT_EQ(store_list_pending_undos(core_->store), StoreResult<std::vector<UndoRecord>>{});
  }
  // The hook refers to variables of the loop that no longer exist, so it has to be gone before the
  // next run.
  run_hook_ = nullptr;
  // Unrecorded runs and checks write no record at all.
  (void)run("app.snapshot", Record::no);
  (void)run("sys.check");
  EXPECT_EQ(store_list_pending_undos(core_->store), StoreResult<std::vector<UndoRecord>>{});
}

// A run cut off by a kill leaves its pending record. The next start offers the undo of one whose
// tool kept its undo data, with an activity line, and removes the others.
TEST_F(FunctionRunTest, TheNextStartOffersTheUndoOfARunThatNeverEnded) {
  // Builds the row a cut-off run would leave. It is inserted with a null result, as at the start
  // of a run, and then updated if the tool is meant to have kept something; a null argument stands
  // for a tool that kept nothing.
  const auto pending = [&](const char* function, const char* strategy, nlohmann::json result) {
    auto id = store_insert_pending_undo(core_->store, "p1", function, strategy,
                                        nlohmann::json{{"params", {{"level", 2}}}, {"result", nullptr}}, 1);
    EXPECT_TRUE(id.has_value());
    if (!result.is_null()) {
      EXPECT_EQ(store_update_pending_undo(core_->store, *id, {{"params", {{"level", 2}}}, {"result", result}}),
                StoreResult<bool>{true});
    }
    return *id;
  };
  // Two rows have undo data and different strategies, so their keep times differ. The third has
  // only its parameters, which is not enough to offer an undo.
  const std::int64_t snapshot = pending("app.snapshot", "snapshot", {{"before", 0}});
  const std::int64_t holding = pending("cleanup.clean", "holding-folder", {{"holding_id", "h"}});
  const std::int64_t nothing = pending("app.snapshot", "snapshot", nullptr);
  // The clock moves on a day so that the checks can show where the expiry is counted from: the
  // snapshot must expire 31 days after kStartMs, which is 30 days after the recovery.
  set_now(kStartMs + kDayMs);
  recover_interrupted_changes(*core_);

  // The lookup succeeds and finds no record, so the row was deleted and not merely left unoffered.
  EXPECT_EQ(store_read_undo(core_->store, nothing), StoreResult<std::optional<UndoRecord>>{});
  EXPECT_EQ(store_list_pending_undos(core_->store), StoreResult<std::vector<UndoRecord>>{});
  struct Want {
    std::int64_t id;
    const char* function;
    const char* title;
    nlohmann::json detail;
    std::int64_t keep_ms;
  };
  const Want wants[] = {
      {snapshot, "app.snapshot", "Snapshot", {{"before", 0}}, 30 * kDayMs},
      {holding, "cleanup.clean", "Clean", {{"holding_id", "h"}}, 7 * kDayMs},
  };
  const auto lines = activity();
  // Two lines for three rows: the removed record gets none.
  ASSERT_EQ(lines.size(), 2u);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.function);
    auto record = store_read_undo(core_->store, w.id);
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->expires_at, kStartMs + kDayMs + w.keep_ms);
    EXPECT_EQ(undo_available(core_->store, w.id), StoreResult<bool>{true});
    // Lines are matched by their undo id, so the test does not depend on the order in which the
    // rows are recovered.
    const auto line = std::ranges::find_if(lines, [&](const ActivityEntry& l) { return l.undo_id == w.id; });
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->kind, ActivityKind::action);
    EXPECT_EQ(line->function, w.function);
    EXPECT_EQ(line->title, w.title);
    EXPECT_EQ(line->status, "ok");
    EXPECT_EQ(line->detail, w.detail);
  }
  // And it undoes like any other change.
  EXPECT_TRUE(undo_change(*core_, snapshot).is_ok());
  EXPECT_EQ(undos_["app.snapshot"], 1);
  // A second start finds nothing more to do.
  recover_interrupted_changes(*core_);
  EXPECT_EQ(activity().size(), 3u);  // the two lines and the undo's; nothing new
}

// The function is an action with an undo rule, so a recorded run would write a line. Record::no
// stops the writing and not the run, as the run count shows.
TEST_F(FunctionRunTest, UnrecordedRunsLeaveTheLogAlone) {
  EXPECT_TRUE(run("app.turn_off", Record::no).is_ok());
  EXPECT_EQ(runs_["app.turn_off"], 1);
  EXPECT_THAT(activity(), IsEmpty());
}

TEST_F(FunctionRunTest, ACheckRunsUnrecordedAndAnythingElseIsNotACheck) {
  // The call has no problem id and no parameters, and the check runs without them.
  const auto check = run_check_function(*core_, CallRequest{.call_id = "scan_1", .function = "sys.check"});
  EXPECT_TRUE(check.is_ok());
  EXPECT_THAT(activity(), IsEmpty());

  // An action, a UI function and an unknown id all get the same not_a_check answer, so the caller
  // need not tell them apart.
  for (const char* id : {"app.turn_off", "ui.ask", "no.such"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(run_check_function(*core_, CallRequest{.call_id = "scan_1", .function = id}),
              common::error_outcome("not_a_check", std::string(id) + " is not a check"));
  }
  // With no catalog nothing can be shown to be a check, so even sys.check is refused, with
  // not_a_check and not the no_catalog that run_function_call gives.
  core_->catalog.reset();
  EXPECT_EQ(run_check_function(*core_, CallRequest{.call_id = "scan_1", .function = "sys.check"}),
            common::error_outcome("not_a_check", "sys.check is not a check"));
  // The action was refused before its tool was reached; the lookup gives 0 for a function that
  // never ran.
  EXPECT_EQ(runs_["app.turn_off"], 0);
}

// Another program on the file broke the tables: the run's answer stays, and the log says why.
class BrokenTableTest : public FunctionRunTest {
 protected:
  // The lock is released on return, so the run that follows can take the store and meet the broken
  // table itself.
  void break_table(const char* sql) {
    auto held = core_->store.lock();
    ASSERT_TRUE(held.connection().execute(sql).has_value());
  }
};

// Undo data and activity are written independently: the action succeeds and gets its line, only
// without a link to an undo record.
TEST_F(BrokenTableTest, AFailedUndoWriteStillWritesTheActivityLine) {
  break_table("DROP TABLE undo");
  // The sink is created after the table is dropped, so it holds only what the run logs.
  base::log::CaptureSink log;
  EXPECT_TRUE(run("app.turn_off").is_ok());
  const auto lines = activity();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].undo_id, std::nullopt);
  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, base::log::Level::warn);
  EXPECT_EQ(records.back().target, "mendly_desktop_lib::core");
  // Only the start of the message is compared, as the rest is the database's own text.
  EXPECT_TRUE(records.back().message.starts_with("could not save undo data: database error: "))
      << records.back().message;
}

TEST_F(BrokenTableTest, AFailedActivityWriteKeepsTheOutcome) {
  break_table("DROP TABLE activity");
  base::log::CaptureSink log;
  // The whole outcome is compared, so a failed write changes neither the result nor the duration,
  // which is 0 because no run time is set for this function.
  EXPECT_EQ(run("sys.check"), common::ok_outcome(nlohmann::json{{"before", 1}}, 0));
  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().message.starts_with("could not record activity: ")) << records.back().message;
}

}  // namespace
}  // namespace mendly::app::core::testing
