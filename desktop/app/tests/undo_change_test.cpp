/*
 * Runs a change through run_function_call, takes it back with undo_change, and checks the outcome,
 * the activity lines and whether the record can still be undone. change() supplies the undo id
 * that the tests pass to undo(). Fixture members steer the undo: undo_outcome_ sets its result,
 * undo_hook_ runs while it is under way, and undos_ counts its runs, which tells a refusal from an
 * undo that ran. Time moves only through set_now, so expiry is tested to the millisecond.
 */
#include "mendly/app/core/undo_change.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core_fixture.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/undo_records.h"

namespace mendly::app::core::testing {
namespace {

// 30 days: 30 × 86,400,000 ms. The number does not fit in 32 bits, hence the 64-bit type.
constexpr std::int64_t kKeepMs = 2'592'000'000;

class UndoChangeTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The capital Ä lies outside ASCII, so the undo line's title shows whether lower-casing covers
    // more than A to Z.
    use_catalog({test_function("app.turn_off", "action", "Turn Off Startup ÄPP", undo_rule("inverse"))});
  }

  // Runs the change and answers its undo record's id.
  std::int64_t change() {
    const auto outcome = run_function_call(
        *core_, common::CallRequest{.call_id = "c", .function = "app.turn_off", .problem_id = "p1"},
        Record::yes);
    EXPECT_TRUE(outcome.is_ok());
    // Lines come newest first, so right after the call the front one is the change's own.
    const auto line = activity().front();
    EXPECT_TRUE(line.undo_id.has_value());
    return line.undo_id.value_or(0);
  }

  common::FunctionOutcome undo(std::int64_t id) { return undo_change(*core_, id); }
};

TEST_F(UndoChangeTest, ASuccessfulUndoMarksTheRecordAndTheChange) {
  const std::int64_t id = change();
  // The test's clock stands still, so the undo takes 0 ms.
  EXPECT_EQ(undo(id), common::ok_outcome(nlohmann::json::object(), 0));
  EXPECT_EQ(undos_["app.turn_off"], 1);

  EXPECT_EQ(undo_available(core_->store, id), StoreResult<bool>{false});
  const auto lines = activity();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, ActivityKind::undo);
  EXPECT_EQ(lines[0].status, "ok");
  EXPECT_EQ(lines[0].title, "Undid: turn off startup äpp");  // full Unicode lower case
  EXPECT_EQ(lines[0].function, "app.turn_off");
  EXPECT_EQ(lines[0].problem_id, "p1");
  EXPECT_EQ(lines[0].detail, std::nullopt);
  EXPECT_EQ(lines[1].status, "undone");
  // With its undo id cleared, the change's line no longer offers an undo.
  EXPECT_EQ(lines[1].undo_id, std::nullopt);

  // Undone once only.
  EXPECT_EQ(undo(id), common::error_outcome("undo_unavailable", "This change can no longer be undone."));
  EXPECT_EQ(undos_["app.turn_off"], 1);
}

TEST_F(UndoChangeTest, RefusalsBeforeTheUndoRuns) {
  const std::int64_t id = change();
  EXPECT_EQ(undo(id + 1), common::error_outcome("unknown_undo", "There is nothing to undo."));

  // The missing catalog must be noticed before the record is used up; otherwise the change could
  // not be undone once a catalog is there again.
  core_->catalog.reset();
  EXPECT_EQ(undo(id), common::error_outcome("no_catalog", "No valid function catalog is loaded."));
  EXPECT_EQ(undos_["app.turn_off"], 0);
  EXPECT_EQ(undo_available(core_->store, id), StoreResult<bool>{true});
}

TEST_F(UndoChangeTest, TheUndoIsOfferedUntilJustBeforeItExpires) {
  const std::int64_t expiring = change();
  // Two records with the same expiry time, one for each side of the limit.
  const std::int64_t kept = change();
  set_now(kStartMs + kKeepMs);  // at expires_at exactly
  EXPECT_EQ(undo(expiring),
            common::error_outcome("undo_unavailable", "This change can no longer be undone."));
  set_now(kStartMs + kKeepMs - 1);
  EXPECT_TRUE(undo(kept).is_ok());
}

TEST_F(UndoChangeTest, AFailedUndoLeavesEverythingForAnotherTry) {
  const std::int64_t id = change();
  undo_outcome_ = std::unexpected(functions::make_tool_error("script_failed", "It broke."));
  EXPECT_EQ(undo(id), common::error_outcome("script_failed", "It broke."));
  EXPECT_EQ(undo_available(core_->store, id), StoreResult<bool>{true});
  const auto lines = activity();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, "ok");
  EXPECT_EQ(lines[0].undo_id, id);

  undo_outcome_ = nlohmann::json::object();
  EXPECT_TRUE(undo(id).is_ok());
}

TEST_F(UndoChangeTest, AChangeOlderThanTheNewestThousandLinesIsStillMarked) {
  const std::int64_t id = change();
  for (int i = 0; i < 1000; ++i) {
    // Each filler is newer than the change, which ends up 1,001st counted from the newest line.
    set_now(kStartMs + 1 + i);
    ASSERT_TRUE(
        store_insert_activity(core_->store, NewActivity{.title = "filler", .status = "ok"}).has_value());
  }
  EXPECT_TRUE(undo(id).is_ok());
  const auto lines = activity();
  ASSERT_EQ(lines.size(), 1002u);
  EXPECT_EQ(lines.back().status, "undone");
  EXPECT_EQ(lines.back().undo_id, std::nullopt);
}

TEST_F(UndoChangeTest, TwoUndosOfOneRecordNeverBothRun) {
  const std::int64_t id = change();
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  undo_hook_ = [&entered, released] {
    entered.set_value();
    released.wait();
  };
  std::thread first([&] { EXPECT_TRUE(undo(id).is_ok()); });
  // Waits until the first undo is inside the hook, so the overlap does not depend on timing.
  entered.get_future().wait();
  // The first undo holds the record while it runs: the second one must not start another.
  EXPECT_EQ(undo(id), common::error_outcome("undo_unavailable", "This change can no longer be undone."));
  // Must come before the join: the first undo is blocked in the hook until this is set.
  release.set_value();
  first.join();
  EXPECT_EQ(undos_["app.turn_off"], 1);
  EXPECT_EQ(undo(id), common::error_outcome("undo_unavailable", "This change can no longer be undone."));
}

}  // namespace
}  // namespace mendly::app::core::testing
