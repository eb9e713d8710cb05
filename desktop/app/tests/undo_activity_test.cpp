// Undo records and the activity log: round trips, availability at the limits, the claim that
// keeps two undos of one record apart, and marking lines undone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "mendly/app/core/activity.h"
#include "mendly/app/core/undo_records.h"
#include "tests/store_fixture.h"

namespace mendly::app::core {
namespace {

using nlohmann::json;
using testing::kStartMs;

// Exercises the two tables behind undo: the records that say how to reverse a change, and the
// activity lines that show it to the user. A record is inserted, claimed, run and marked done, and
// the claim lets one caller at a time do so. Activity lines may carry the id of their undo record,
// through which they are later marked undone. Time comes from a clock the tests set, so expiry and
// order are exact to the millisecond. Some rows are written as raw SQL to get past the checks on
// insert.
class UndoRecords : public testing::StoreTest {
 protected:
  // Returns -1 after recording the failure, so the test goes on with an id that should match no
  // record.
  std::int64_t insert(std::string_view strategy, std::optional<std::int64_t> expires_at) {
    auto id =
        store_insert_undo(store(), std::string{"p1"}, "startup.disable", strategy,
                          json{{"params", {{"name", "OneDrive"}}}, {"result", {{"ok", true}}}}, expires_at);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().text());
    return id.value_or(-1);
  }
};

TEST_F(UndoRecords, WriteThenReadGivesTheSameRecord) {
  // Non-ASCII text, an integer, a fraction and a null, each of which must come back from the
  // stored JSON unchanged.
  const json data = {{"params", {{"name", "Ünïcode ✓"}}},
                     {"result", {{"entries", json::array({1, 2.5, nullptr})}}}};
  for (const auto strategy : {"snapshot", "inverse", "holding-folder", "none"}) {
    SCOPED_TRACE(strategy);
    for (const auto& problem : {std::optional<std::string>{}, std::optional<std::string>{"prob-9"}}) {
      // Tied to the problem id, so two rounds cover both nullable columns: once both empty, once
      // both filled.
      const std::optional<std::int64_t> expires =
          problem ? std::optional<std::int64_t>{kStartMs + 5} : std::nullopt;
      auto id = store_insert_undo(store(), problem, "printer.clear_queue", strategy, data, expires);
      ASSERT_TRUE(id.has_value());
      auto read = store_read_undo(store(), *id);
      ASSERT_TRUE(read.has_value());
      ASSERT_TRUE(read->has_value());
      // The time is kStartMs because this test does not move the clock, and the undone time is
      // empty because nothing has been marked done.
      const UndoRecord want{*id,      kStartMs, problem,      "printer.clear_queue",
                            strategy, data,     std::nullopt, expires};
      EXPECT_EQ(**read, want);
    }
  }
  auto missing = store_read_undo(store(), 9999);
  // A missing record is a successful read with no value; errors are kept for records that cannot
  // be read.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(UndoRecords, UnknownStrategyIsRefusedOnWriteAndOnRead) {
  auto refused = store_insert_undo(store(), std::nullopt, "f", "rollback", json::object(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreError::Kind::json);

  // Raw SQL puts in the strategy that the insert above refuses, to reach the check made on
  // reading.
  raw("INSERT INTO undo (id, at, function, strategy, data) VALUES (50, 1, 'f', 'rollback', '{}')");
  auto read = store_read_undo(store(), 50);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, StoreError::Kind::json);
  // Availability reports the unreadable record as an error, not as a plain false.
  auto available = undo_available(store(), 50);
  ASSERT_FALSE(available.has_value());
  EXPECT_EQ(available.error().kind, StoreError::Kind::json);
}

TEST_F(UndoRecords, AvailabilityAtTheLimits) {
  const std::int64_t expires = kStartMs + 1000;
  const std::int64_t expiring = insert("inverse", expires);
  const std::int64_t forever = insert("snapshot", std::nullopt);
  const std::int64_t never = insert("none", std::nullopt);
  struct Case {
    const char* note;
    std::int64_t now;
    std::int64_t id;
    bool want;
  };
  // The expiry is exclusive: with expires_at at kStartMs + 1000, the undo is available at + 999
  // and gone at + 1000. No expiry means no time limit, the strategy "none" is unavailable from the
  // start, and an unknown id answers false without an error.
  const Case cases[] = {
      {"1 ms before expires_at", expires - 1, expiring, true},
      {"at expires_at exactly", expires, expiring, false},
      {"after expires_at", expires + 1, expiring, false},
      {"no expiry, far later", kStartMs + 1'000'000'000'000, forever, true},
      {"strategy none", kStartMs, never, false},
      {"no such record", kStartMs, 424242, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    set_now(c.now);
    auto available = undo_available(store(), c.id);
    ASSERT_TRUE(available.has_value());
    EXPECT_EQ(*available, c.want);
  }
}

TEST_F(UndoRecords, MarkingDoneIsOnceAndKeepsTheFirstTime) {
  const std::int64_t id = insert("inverse", std::nullopt);
  set_now(kStartMs + 10);
  // True means this call set the time. The second call answers false and must not move it from +
  // 10 to + 20, and an unknown id gives the same false.
  EXPECT_EQ(store_mark_undo_done(store(), id), StoreResult<bool>{true});
  set_now(kStartMs + 20);
  EXPECT_EQ(store_mark_undo_done(store(), id), StoreResult<bool>{false});
  EXPECT_EQ(store_mark_undo_done(store(), 777), StoreResult<bool>{false});
  EXPECT_EQ(store_read_undo(store(), id).value()->undone_at, kStartMs + 10);
  // The record has no expiry, so being done is the one thing that makes it unavailable.
  EXPECT_EQ(undo_available(store(), id), StoreResult<bool>{false});
}

TEST_F(UndoRecords, ClaimAnswersWhyAnUndoCannotRun) {
  const std::int64_t id = insert("inverse", kStartMs + 100);
  const std::int64_t none = insert("none", std::nullopt);
  EXPECT_EQ(store_claim_undo(store(), 31337).value().status(), UndoClaimStatus::unknown);
  EXPECT_EQ(store_claim_undo(store(), none).value().status(), UndoClaimStatus::unavailable);
  {
    // The inner block limits the claim's life: its destructor gives the record back. While it is
    // held, a second claim answers in_progress.
    auto first = store_claim_undo(store(), id).value();
    ASSERT_TRUE(first.held());
    EXPECT_EQ(store_claim_undo(store(), id).value().status(), UndoClaimStatus::in_progress);
  }
  // A claim that ends without mark_done (the undo failed) leaves the record for another try.
  auto again = store_claim_undo(store(), id).value();
  ASSERT_TRUE(again.held());
  // Marking done also ends the hold, and from then on the record is unavailable, not in progress.
  EXPECT_EQ(again.mark_done(), StoreResult<bool>{true});
  EXPECT_FALSE(again.held());
  EXPECT_EQ(store_claim_undo(store(), id).value().status(), UndoClaimStatus::unavailable);

  set_now(kStartMs + 100);
  // Expires at the very moment the clock shows, so the claim follows the same exclusive limit as
  // undo_available.
  const std::int64_t expired = insert("inverse", kStartMs + 100);
  EXPECT_EQ(store_claim_undo(store(), expired).value().status(), UndoClaimStatus::unavailable);
}

TEST_F(UndoRecords, ConcurrentUndosOfOneRecordRunOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    const std::int64_t id = insert("inverse", std::nullopt);
    std::atomic<int> ran{0};
    // Holds all eight threads until the last has started, so the claims really meet. Without it
    // the first thread could finish before the others begin.
    std::barrier start{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        auto claim = store_claim_undo(store(), id);
        // A losing thread may find the record in progress or, if the winner has finished, already
        // done. Neither holds a claim, so both leave here.
        if (!claim || !claim->held()) return;
        ran.fetch_add(1);  // the undo itself would run here
        // Gives the other threads a chance to try their claims while this one is held.
        std::this_thread::yield();
        (void)claim->mark_done();
      });
    }
    // The threads use this round's locals by reference, so they must all end before the round
    // does. Joining also makes the count final.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ran.load(), 1) << "round " << round;
  }
}

class Activity : public testing::StoreTest {};

TEST_F(Activity, WriteThenListGivesTheSameLines) {
  // Between them the lines cover filled and empty optional fields. The undo id 12 names no record
  // in this test and must still come back as written.
  const NewActivity lines[] = {
      {std::string{"p1"}, ActivityKind::action, std::string{"startup.disable"}, "Turn off a startup app",
       "ok", json{{"name", "OneDrive"}}, 12},
      {std::nullopt, ActivityKind::check, std::nullopt, "Disk space", "error",
       json{{"code", "bad_params"}, {"message", "no"}}, std::nullopt},
      {std::nullopt, ActivityKind::undo, std::string{"startup.disable"}, "Undid: turn off a startup app",
       "ok", std::nullopt, std::nullopt},
  };
  std::vector<ActivityEntry> want;
  for (const auto& line : lines) {
    // The length of the list so far serves as the clock offset, giving the three lines times + 0,
    // + 1 and + 2 and so a definite order.
    set_now(kStartMs + static_cast<std::int64_t>(want.size()));
    auto id = store_insert_activity(store(), line);
    ASSERT_TRUE(id.has_value());
    // Inserted at the front because the list comes newest first. The size is read before the
    // insertion, so the expected time equals the one just set.
    want.insert(want.begin(),
                ActivityEntry{*id, kStartMs + static_cast<std::int64_t>(want.size()), line.problem_id,
                              line.kind, line.function, line.title, line.status, line.detail, line.undo_id});
  }
  auto listed = store_list_activity(store(), kActivityListMax);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, want);
}

TEST_F(Activity, OrderKindsAndLimits) {
  // Two lines share time 5 and one has 4, so the order must be ids 2, 1, 3. Raw SQL allows the
  // chosen ids and the kind word "audit".
  raw("INSERT INTO activity (id, at, kind, title, status) VALUES (1, 5, 'check', 'a', 'ok');"
      "INSERT INTO activity (id, at, kind, title, status) VALUES (2, 5, 'audit', 'b', 'ok');"
      "INSERT INTO activity (id, at, kind, title, status) VALUES (3, 4, 'undo', 'c', 'ok');");
  auto listed = store_list_activity(store(), 10);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  // Same time: the higher id first. An unknown kind word lists as note.
  EXPECT_EQ((*listed)[0].id, 2);
  EXPECT_EQ((*listed)[0].kind, ActivityKind::note);
  EXPECT_EQ((*listed)[1].id, 1);
  EXPECT_EQ(store_list_activity(store(), 1).value().size(), 1u);

  // No limit given means 100, and larger requests are cut to 1000. Zero is kept as zero, not
  // treated as missing.
  EXPECT_EQ(activity_list_limit(std::nullopt), 100);
  EXPECT_EQ(activity_list_limit(1000), 1000);
  EXPECT_EQ(activity_list_limit(1001), 1000);
  EXPECT_EQ(activity_list_limit(5000), 1000);
  EXPECT_EQ(activity_list_limit(0), 0);
}

TEST_F(Activity, UndecodableDetailFailsTheList) {
  // The detail is cut-off JSON. One such line fails the whole list instead of being dropped from
  // it without notice.
  raw("INSERT INTO activity (at, kind, title, status, detail) VALUES (1, 'check', 'a', 'ok', '{oops');");
  auto listed = store_list_activity(store(), 10);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind, StoreError::Kind::json);
}

TEST_F(Activity, MarkingAnUndoReachesLinesOlderThanTheNewestThousand) {
  auto undo_id =
      store_insert_undo(store(), std::nullopt, "startup.disable", "inverse", json::object(), std::nullopt);
  ASSERT_TRUE(undo_id.has_value());
  // Puts the change before the thousand lines added below, which pushes it out of the newest
  // thousand.
  set_now(kStartMs - 1000);
  auto change = store_insert_activity(
      store(), NewActivity{std::nullopt, ActivityKind::action, std::string{"startup.disable"}, "t", "ok",
                           std::nullopt, *undo_id});
  ASSERT_TRUE(change.has_value());
  // Counts i from 1 to 1000 and inserts one line for each, a millisecond apart and without an undo
  // id.
  raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
      " INSERT INTO activity (at, kind, title, status) SELECT 1700000000000 + i, 'check', 'x', 'ok' FROM n;");
  auto newest = store_list_activity(store(), kActivityListMax);
  ASSERT_TRUE(newest.has_value());
  ASSERT_EQ(newest->size(), 1000u);
  // Checks the setup: if the change were still among the newest thousand, the marking below would
  // not show that older lines are reached.
  ASSERT_TRUE(
      std::none_of(newest->begin(), newest->end(), [&](const auto& e) { return e.undo_id == *undo_id; }));

  // The lines are found by undo id in the table, whatever their age. The result is the number of
  // lines changed, here the single one.
  EXPECT_EQ(store_mark_undo_activity_undone(store(), *undo_id), StoreResult<std::int64_t>{1});
  // The store function takes the 2000 as given; it is activity_list_limit that cuts a request to
  // 1000. All 1001 lines come back, including the oldest.
  auto all = store_list_activity(store(), 2000).value();
  const auto line = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.id == *change; });
  ASSERT_NE(line, all.end());
  EXPECT_EQ(line->status, "undone");
  // The link to the undo record is cleared along with the status change, so the line no longer
  // offers an undo.
  EXPECT_EQ(line->undo_id, std::nullopt);

  // The other way to mark a line, by its own id, works on a line that has no undo record.
  ASSERT_TRUE(store_mark_activity_undone(store(), all.front().id).has_value());
  EXPECT_EQ(store_list_activity(store(), 1).value().front().status, "undone");
}

}  // namespace
}  // namespace mendly::app::core
