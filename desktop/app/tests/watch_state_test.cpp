// The background watch's state in the store: the busy-app streak from round to round, put-off
// cards, when a card is due, and the records they are kept and answered as.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/watch/watch_state.h"

namespace mendly::app::core::testing {
namespace {

using functions::AppUsage;

constexpr std::int64_t T = kStartMs;
// Both apps are over the busy limit of 80, so whichever one a round gets is its busy app.
const AppUsage kA{"a.exe", "App A", 95, "app"};
const AppUsage kB{"b.exe", "App B", 97, "app"};

// Hands each call its own time, so rounds can lie any distance apart, or go backwards, without
// moving a clock.
class WatchStateTest : public CoreTest {
 protected:
  std::optional<WatchStatus> round(std::int64_t now, const std::vector<AppUsage>& apps) {
    return record_watch_findings(*core_, apps, std::nullopt, now);
  }
  // Writes the raw text past the normal writer, so that malformed values can be stored too. The
  // upsert works whether or not the row is there yet.
  void store_watch(std::string_view text) {
    auto held = core_->store.lock();
    auto statement = held.connection().prepare(
        "INSERT INTO settings (key, value, updated_at) VALUES ('watch', ?1, 0) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    ASSERT_TRUE(statement && statement->bind(1, text));
    ASSERT_TRUE(statement->step());
  }
  // The text exactly as stored, without the reader that would turn a malformed value into an empty
  // state. No row, or a failed statement, gives an empty string.
  std::string stored_watch() { return get_setting_string_raw(); }
  std::string get_setting_string_raw() {
    auto held = core_->store.lock();
    auto statement = held.connection().prepare("SELECT value FROM settings WHERE key = 'watch'");
    if (!statement || statement->step() != sqlite::StepResult::row) return {};
    return std::string(statement->column_text(0).value_or(""));
  }
  static LastScan scan(std::string_view disk) {
    // Doubled braces are literal ones in fmt, so a disk of {"free_gb":1} becomes
    // {"disk":{"free_gb":1}}.
    return LastScan{.at = T, .result = nlohmann::json::parse(fmt::format(R"({{"disk":{}}})", disk))};
  }
};

// One round: its time after T, the busy app it finds (none: nothing busy), and what it answers:
// no status, or a status whose busy app is `busy` (nullopt: busy null).
struct Round {
  std::int64_t at;
  std::optional<AppUsage> app;
  // False means the round answers nothing, which is not the same as a status with busy null; busy
  // is compared only when this is true.
  bool status = false;
  std::optional<WatchBusy> busy;
};

TEST_F(WatchStateTest, StreaksFromRoundToRound) {
  struct Case {
    const char* note;
    std::vector<Round> rounds;
    std::optional<BusyStreak> stored;
  };
  // 1,800,000 ms / 60,000 = 30 minutes, the length at which a streak is first reported.
  const WatchBusy a30{"a.exe", "App A", 30};
  std::vector<Round> half_hour;
  // Six silent rounds, from 0 to 1,500,000 ms at five-minute steps. The seventh, added below,
  // reaches the half hour and reports.
  for (std::int64_t at = 0; at < 1'800'000; at += 300'000) half_hour.push_back({at, kA});
  half_hour.push_back({1'800'000, kA, true, a30});

  // Takes the rounds by value, so half_hour stays as it is for the other cases.
  auto with = [](std::vector<Round> rounds, std::initializer_list<Round> more) {
    rounds.insert(rounds.end(), more);
    return rounds;
  };
  // A streak goes on while the same app is busy, the time does not run backwards and the gap is at
  // most 720,000 ms, or 12 minutes. In the third case 36 minutes pass without a report, because
  // each gap is 1 ms too long and since moves up to the latest round. A status comes only when a
  // report begins or ends: B replacing a reported A answers once, with busy null.
  const Case cases[] = {
      {"reported once, at the round of T+1,800,000", half_hour, BusyStreak{"a.exe", "App A", T, T + 1'800'000}},
      {"staying busy answers nothing more", with(half_hour, {{2'100'000, kA}}),
       BusyStreak{"a.exe", "App A", T, T + 2'100'000}},
      {"rounds 720,001 ms apart never keep a streak",
       {{0, kA}, {720'001, kA}, {1'440'002, kA}, {2'160'003, kA}},
       BusyStreak{"a.exe", "App A", T + 2'160'003, T + 2'160'003}},
      {"720,000 ms apart still does", {{0, kA}, {720'000, kA}}, BusyStreak{"a.exe", "App A", T, T + 720'000}},
      {"a clock gone back starts again", {{0, kA}, {300'000, kA}, {100'000, kA}},
       BusyStreak{"a.exe", "App A", T + 100'000, T + 100'000}},
      {"A replaced by B answers busy null", with(half_hour, {{2'100'000, kB, true, std::nullopt}}),
       BusyStreak{"b.exe", "App B", T + 2'100'000, T + 2'100'000}},
      {"a reported app gone answers busy null", with(half_hour, {{2'100'000, std::nullopt, true, std::nullopt}}),
       std::nullopt},
      {"one round without a busy app ends a streak", {{0, kA}, {300'000, std::nullopt}, {600'000, kA}},
       BusyStreak{"a.exe", "App A", T + 600'000, T + 600'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The cases share one core, so each begins by clearing what the one before stored.
    ASSERT_TRUE(save_watch_state(*core_, WatchState{}));
    for (const auto& r : c.rounds) {
      SCOPED_TRACE(r.at);
      std::vector<AppUsage> apps;
      if (r.app) apps.push_back(*r.app);
      const auto status = round(T + r.at, apps);
      // Stops at the first wrong round; the later ones build on its stored state and would only
      // fail along with it.
      ASSERT_EQ(status.has_value(), r.status);
      if (status) {
        EXPECT_EQ(status->busy, r.busy);
      }
    }
    EXPECT_EQ(load_watch_state(*core_).busy, c.stored);
  }
}

TEST_F(WatchStateTest, TheAnsweredStatusFollowsTheStreak) {
  EXPECT_EQ(write_watch_status(build_watch_status(*core_, T)), R"({"on":true,"busy":null,"put_off":{}})");
  // Seven rounds, the last one exactly at the half hour.
  for (std::int64_t at = 0; at <= 1'800'000; at += 300'000) (void)round(T + at, {kA});
  EXPECT_EQ(build_watch_status(*core_, T + 1'800'000).busy, (WatchBusy{"a.exe", "App A", 30}));
  (void)round(T + 2'400'000, {kA});
  // The last gap was 600,000 ms, within the limit, so the streak still counts from T: 2,400,000 /
  // 60,000 = 40 minutes.
  EXPECT_EQ(build_watch_status(*core_, T + 2'400'000).busy, (WatchBusy{"a.exe", "App A", 40}));
  // No round for longer than the gap: no longer reported.
  EXPECT_EQ(build_watch_status(*core_, T + 2'400'000 + 720'001).busy, std::nullopt);

  // Off: busy null and the streak gone; on again: null until a new streak has lasted.
  auto off = set_watch_on(*core_, false, T + 2'400'000);
  ASSERT_TRUE(off);
  EXPECT_EQ(write_watch_status(*off), R"({"on":false,"busy":null,"put_off":{}})");
  // Removed from the store, not just hidden while the watch is off. Otherwise switching on at the
  // same moment would report the old streak again.
  EXPECT_EQ(load_watch_state(*core_).busy, std::nullopt);
  auto on = set_watch_on(*core_, true, T + 2'400'000);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->on);
  EXPECT_EQ(on->busy, std::nullopt);
}

TEST_F(WatchStateTest, WatchOnIsOnUnlessStoredFalse) {
  EXPECT_TRUE(watch_on(*core_));
  // Text is not the boolean false, so a value of the wrong type leaves the watch on.
  ASSERT_TRUE(set_setting_json(core_->store, setting_keys::watch_on, "no"));
  EXPECT_TRUE(watch_on(*core_));
  EXPECT_EQ(due_watch_card(*core_, scan(R"({"health":"fail"})"), T), std::optional<std::string>("disk_failing"));
  ASSERT_TRUE(set_setting_bool(core_->store, setting_keys::watch_on, false));
  EXPECT_FALSE(watch_on(*core_));
  // The same scan that was due a moment ago: the setting alone holds the card back.
  EXPECT_EQ(due_watch_card(*core_, scan(R"({"health":"fail"})"), T), std::nullopt);
}

TEST_F(WatchStateTest, PuttingCardsOff) {
  // The limit of 255 characters applies to the app id, without the prefix.
  const std::string longest = "busy_app:" + std::string(255, 'a');
  const std::string too_long = "busy_app:" + std::string(256, 'a');
  struct Case {
    std::string card;
    std::optional<std::int64_t> until;  // nullopt: refused
  };
  // A failing disk may be put off for one day (86,400,000 ms), the others for seven (604,800,000
  // ms). An app id takes letters, digits, dots, hyphens and underscores; an empty one is refused,
  // as are a space, a second colon and anything outside ASCII.
  const Case cases[] = {
      {"disk_failing", T + 86'400'000},
      {"disk_full", T + 604'800'000},
      {"battery_service", T + 604'800'000},
      {"busy_app:Code-1.x_y", T + 604'800'000},
      {longest, T + 604'800'000},
      {too_long, std::nullopt},
      {"busy_app:", std::nullopt},
      {"busy_app:a b", std::nullopt},
      {"busy_app:a:b", std::nullopt},
      {"busy_app:caf\xC3\xA9", std::nullopt},
      {"Disk_full", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    auto status = put_off_card(*core_, c.card, T);
    if (!c.until) {
      // A refusal is an error that names the card as it was given.
      EXPECT_EQ(status, std::unexpected("unknown card " + c.card));
      continue;
    }
    ASSERT_TRUE(status);
    EXPECT_EQ(status->put_off.at(c.card), *c.until);
  }
  // A second put-off moves the time to the new now plus the length, earlier too.
  auto again = put_off_card(*core_, "disk_full", T - 1'000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->put_off.at("disk_full"), T - 1'000 + 604'800'000);
  // The busy-app card comes first in the answer, which is in card order.
  EXPECT_TRUE(write_watch_status(*again).find(R"("put_off":{"battery_service":)") != std::string::npos);
}

TEST_F(WatchStateTest, ExpiredPutOffsLeaveTheAnswerThenTheStore) {
  ASSERT_TRUE(put_off_card(*core_, "disk_failing", T));
  // The end is exclusive: put off one millisecond before it, free at it.
  const std::int64_t later = T + 86'400'000;
  EXPECT_TRUE(build_watch_status(*core_, later - 1).put_off.contains("disk_failing"));
  EXPECT_FALSE(build_watch_status(*core_, later).put_off.contains("disk_failing"));
  // Building a status only filters its answer and leaves the stored entry where it is.
  EXPECT_TRUE(load_watch_state(*core_).put_off.contains("disk_failing"));
  // Writing is what clears out expired entries, even when the put-off is for another card.
  ASSERT_TRUE(put_off_card(*core_, "disk_full", later));
  EXPECT_FALSE(load_watch_state(*core_).put_off.contains("disk_failing"));
}

TEST_F(WatchStateTest, WhenACardIsDue) {
  // Fits both disk cards, since 1 GB is also under the limit; the failing one is chosen.
  const LastScan failing = scan(R"({"health":"fail","free_gb":1})");
  EXPECT_EQ(due_watch_card(*core_, failing, T), std::optional<std::string>("disk_failing"));
  EXPECT_EQ(due_watch_card(*core_, scan(R"({"free_gb":50})"), T), std::nullopt);

  mark_watch_notified(*core_, "disk_failing", T);
  // Told at T, the card is held back for seven days and due again at exactly 604,800,000 ms.
  EXPECT_EQ(due_watch_card(*core_, failing, T + 604'799'999), std::nullopt);
  EXPECT_EQ(due_watch_card(*core_, failing, T + 604'800'000), std::optional<std::string>("disk_failing"));
  // Held back, the failing disk does not fall back to the full-disk card.
  EXPECT_EQ(due_watch_card(*core_, failing, T + 1), std::nullopt);
  // A told time in the future (the clock went back) holds nothing back.
  EXPECT_EQ(due_watch_card(*core_, failing, T - 1), std::optional<std::string>("disk_failing"));
  // Seven days after the telling the spacing is over, so only this put-off of one day holds the
  // card back, and it ends to the millisecond.
  ASSERT_TRUE(put_off_card(*core_, "disk_failing", T + 604'800'000));
  EXPECT_EQ(due_watch_card(*core_, failing, T + 604'800'000), std::nullopt);
  EXPECT_EQ(due_watch_card(*core_, failing, T + 604'800'000 + 86'400'000),
            std::optional<std::string>("disk_failing"));

  // Told more than eleven days ahead of now, further than the spacing itself, so the size of the
  // difference must not matter either.
  mark_watch_notified(*core_, "disk_full", T + 1'000'000'000);
  EXPECT_EQ(due_watch_card(*core_, scan(R"({"free_gb":1})"), T), std::optional<std::string>("disk_full"));
}

TEST_F(WatchStateTest, StoredTimesAtTheEndsOfTheRange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Puts since and notified at the lowest value and last at the highest, the widest distances that
  // can be stored.
  store_watch(fmt::format(R"({{"busy":{{"app_id":"a.exe","name":"A","since":{},"last":{}}},)"
                          R"("put_off":{{}},"notified":{{"disk_full":{}}}}})",
                          kMin, kMax, kMin));
  // last − since and now − notified would overflow: neither wraps around into a small number.
  EXPECT_EQ(build_watch_status(*core_, kMax).busy, (WatchBusy{"a.exe", "A", kMax / 60'000}));
  EXPECT_EQ(due_watch_card(*core_, scan(R"({"free_gb":1})"), kMax), std::optional<std::string>("disk_full"));
  auto far = put_off_card(*core_, "disk_full", kMax - 5);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->put_off.at("disk_full"), kMax);  // until the end of time, not past it
  // A round at the other end: the stored streak ends and a new one begins.
  const auto status = round(kMin, {kA});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->busy, std::nullopt);
  EXPECT_EQ(load_watch_state(*core_).busy, (BusyStreak{"a.exe", "App A", kMin, kMin}));
}

TEST_F(WatchStateTest, AMalformedValueReadsEmptyAndIsRewritten) {
  // Not JSON, a missing member, a member given twice, a time that is not a whole number and an
  // array in place of an object. One bad part empties the whole value; nothing is kept from the
  // rest.
  for (const std::string_view bad : {
           "not json",
           R"({"busy":{"app_id":"a.exe","name":"A","since":1}})",
           R"({"busy":{"app_id":"a.exe","app_id":"b.exe","name":"A","since":1,"last":2}})",
           R"({"put_off":{"disk_full":1.5}})",
           R"({"notified":[]})",
       }) {
    SCOPED_TRACE(bad);
    store_watch(bad);
    EXPECT_EQ(load_watch_state(*core_), WatchState{});
    (void)round(T, {});
    // A round that finds nothing busy still writes, which is how the malformed text gets replaced.
    EXPECT_EQ(stored_watch(), R"({"busy":null,"put_off":{},"notified":{}})");
  }
  // Missing members read empty, unknown ones are ignored.
  store_watch(R"({"put_off":{"disk_full":7},"extra":true})");
  EXPECT_EQ(load_watch_state(*core_), (WatchState{.busy = std::nullopt, .put_off = {{"disk_full", 7}}}));
}

TEST_F(WatchStateTest, TheStoredForm) {
  // Out of card order and with a negative time on purpose: the text must come out sorted, with
  // busy_app:z before disk_full, and the time must survive.
  const WatchState state{.busy = BusyStreak{"a.exe", "A \"x\"", -5, 7},
                         .put_off = {{"disk_full", 3}, {"busy_app:z", 4}},
                         .notified = {{"disk_failing", 1}}};
  const std::string text = write_watch_state(state);
  EXPECT_EQ(text,
            R"({"busy":{"app_id":"a.exe","name":"A \"x\"","since":-5,"last":7},)"
            R"("put_off":{"busy_app:z":4,"disk_full":3},"notified":{"disk_failing":1}})");
  // Reading the text back must give an equal state, escaped quotes in the name included.
  EXPECT_EQ(parse_watch_state(text), state);
}

TEST(WatchRecords, BusyStreakReader) {
  using Read = std::expected<std::optional<BusyStreak>, std::string>;
  // null is a proper value meaning no streak, so it reads as an empty optional and not as an
  // error.
  EXPECT_EQ(parse_busy_streak(std::string_view("null")), Read(std::nullopt));
  // An unknown member is passed over, whatever its type.
  EXPECT_EQ(parse_busy_streak(std::string_view(R"({"app_id":"a","name":"A","since":1,"last":2,"more":[]})")),
            Read(BusyStreak{"a", "A", 1, 2}));
  EXPECT_EQ(parse_busy_streak(std::string_view(R"({"app_id":"a","name":"A","since":1})")),
            Read(std::unexpected(std::string("missing field `last`"))));
  const auto twice = parse_busy_streak(std::string_view(R"({"app_id":"a","app_id":"b","name":"A","since":1,"last":2})"));
  ASSERT_FALSE(twice);
  // Only the start is compared, so the message may go on after the field's name.
  EXPECT_TRUE(twice.error().starts_with("duplicate field `app_id`")) << twice.error();
}

TEST_F(WatchStateTest, ARoundNeverWritesBackOverAPutOff) {
  // Without one lock from read to write, a round's write of a value read before a put-off
  // would drop it.
  std::thread rounds([this] {
    // The app is busy in each round, so each one has a new last time to store. All 60 lie within
    // 60 ms, far too short for a report.
    for (int i = 0; i < 60; ++i) (void)round(T + i, {kA});
  });
  // A different card each time, so a single lost write shows in the count at the end. They run for
  // seven days, so none can expire in between.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(put_off_card(*core_, fmt::format("busy_app:app{}", i), T));
  rounds.join();
  EXPECT_EQ(load_watch_state(*core_).put_off.size(), 60u);
}

}  // namespace
}  // namespace mendly::app::core::testing
