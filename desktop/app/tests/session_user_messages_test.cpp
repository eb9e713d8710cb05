// What the user writes: the user's own line, the checks on attachments, the filtered copy for the
// service, the device record, and the command argument "attachments".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/core/settings.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "session_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The count is the length of the Base64 text, not of the picture: every 4 characters stand for 3
// bytes, so screenshot(4) is noted as 3 bytes and screenshot(8) as 6. Passing std::nullopt as the
// mime builds a screenshot that the checks must drop.
Attachment screenshot(std::size_t chars, std::optional<AttachmentMime> mime = AttachmentMime::image_png) {
  return Attachment{.kind = AttachmentKind::screenshot, .mime = mime, .data_base64 = std::string(chars, 'A')};
}
Attachment error_text(std::string text) {
  return Attachment{.kind = AttachmentKind::error_text, .text = std::move(text)};
}

// Reads the optional without a check, so a problem must have been opened and its start must still
// be held. The reference points into the state, so fetch it again after another open_problem,
// which puts a new start there.
const ClientMessage::StartProblem& held_start_message(const SessionState& state) {
  return state.held_start->start;
}

class SessionUserMessagesTest : public SessionTest {};

TEST_F(SessionUserMessagesTest, TheUsersLineKeepsTheTextWhileTheServiceGetsAliases) {
  go_online();
  const auto opened =
      begin_problem(state_, "  My PC ANA-LAPTOP is slow, says ana \n", ProblemSource::quick_bar,
                    {error_text("ana: access denied")}, device(), *core_);
  ASSERT_EQ(opened.problem_id, P);
  // ElementsAre fixes the order as well as the content: conversation, problem, the user's line,
  // then the Send. The 18 bytes in the user's line count "ana: access denied" before filtering;
  // "USER_1: access denied" would be 21. The same name gets the same alias in the text and in the
  // attachment.
  EXPECT_THAT(
      effect_texts(opened.effects),
      ElementsAre(
          fmt::format(
              R"(Emit {{"kind":"conversation","conversation":{{"id":"{}","earlier":[],"problems":0,"started_at":{}}}}})",
              test_id(1), kStartMs),
          problem_emit(),
          fmt::format(
              R"(Emit {{"kind":"entry","problem_id":"{}","entry":{{"kind":"user","id":"u_1",)"
              R"("text":"My PC ANA-LAPTOP is slow, says ana","attachments":[{{"kind":"error_text","bytes":18}}]}}}})",
              P),
          fmt::format(
              R"(Send {{"type":"start_problem","problem_id":"{}","text":"My PC HOST_1 is slow, says USER_1",)"
              R"("source":"quick_bar","attachments":[{{"kind":"error_text","text":"USER_1: access denied"}}],)"
              R"("device":{{"platform":"windows","os_version":"10.0.22631.4317","model":"PC","app_version":"0.4.4",)"
              R"("catalog_version":"7"}}}})",
              P)));
  // Returning the Send effect does not mark the start as sent: it stays in the state with sent
  // still false, and the text kept there is already the filtered one.
  ASSERT_TRUE(state_.held_start.has_value());
  EXPECT_EQ(state_.held_start->problem_id, P);
  EXPECT_FALSE(state_.held_start->sent);
  EXPECT_EQ(held_start_message(state_).text, "My PC HOST_1 is slow, says USER_1");
}

// The leading space tells the two orders apart. Trimmed first, the 5000 letters are cut to 4000;
// cut first, the space would use up one place and 3999 letters would be left. The letter takes two
// bytes in UTF-8, so a cut by bytes would also give a different count.
TEST_F(SessionUserMessagesTest, TextsAreCutByCharactersAfterTrimming) {
  go_online();
  std::string long_text = " ";
  for (int i = 0; i < 5000; ++i) long_text += "\u00e9";
  open_problem(long_text);
  const auto* user = std::get_if<Entry::User>(&state_.problem->entries[0].value);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(base::text::count_chars(user->text), 4000u);
  EXPECT_EQ(base::text::count_chars(held_start_message(state_).text), 4000u);

  // The filter may make the text longer; what is sent is cut after filtering.
  std::string names;
  // After trimming this is 3999 characters, just under the limit, so a cut before filtering
  // changes nothing. With each "ana" replaced by "USER_1" it grows to 1000 * 7 - 1 = 6999, and
  // only a cut after the filter brings it back to 4000.
  for (int i = 0; i < 1000; ++i) names += "ana ";
  open_problem(names);
  EXPECT_EQ(base::text::count_chars(held_start_message(state_).text), 4000u);
  EXPECT_TRUE(held_start_message(state_).text.starts_with("USER_1 USER_1 "));
}

// Each case runs through two steps: prepare_screenshots decides which attachments stay, and
// new_user_entry turns those into the notes shown in the user's line. A note holds only the kind
// and a byte count, so the table compares sizes, while the warnings column tells a logged drop
// from a silent one.
TEST_F(SessionUserMessagesTest, AttachmentChecks) {
  struct Case {
    const char* note;
    std::vector<Attachment> given;
    std::vector<AttachmentNote> notes;
    int warnings;
  };
  // 9000 two-byte letters: the cut leaves 8000 characters, which the note reports as 16000 bytes.
  // The limit counts characters and the note counts bytes.
  std::string long_error;
  for (int i = 0; i < 9000; ++i) long_error += "\u00e9";
  // In the first case the screenshot without a mime is dropped with a warning and takes none of
  // the four places. The next four fill them, so the empty sixth is not examined; if it were,
  // there would be two warnings instead of one. For the largest screenshot kept, 8,000,000 / 4 * 3
  // gives the 6,000,000 bytes in its note.
  const Case cases[] = {
      {"the first four that pass are kept; the sixth is not looked at",
       {screenshot(8, std::nullopt), screenshot(4), error_text("e1"), screenshot(8), error_text("e2"),
        screenshot(0)},
       {{AttachmentKind::screenshot, 3},
        {AttachmentKind::error_text, 2},
        {AttachmentKind::screenshot, 6},
        {AttachmentKind::error_text, 2}},
       1},
      {"an error text is cut to 8000 characters",
       {error_text(long_error)},
       {{AttachmentKind::error_text, 16000}},
       0},
      {"a blank error text is dropped silently",
       {error_text(" \n\t "), Attachment{.kind = AttachmentKind::error_text}},
       {},
       0},
      {"8,000,000 characters of Base64 are kept",
       {screenshot(8'000'000)},
       {{AttachmentKind::screenshot, 6'000'000}},
       0},
      {"one more is too large", {screenshot(8'000'001)}, {}, 1},
      {"empty data", {screenshot(0)}, {}, 1},
      {"no data",
       {Attachment{.kind = AttachmentKind::screenshot, .mime = AttachmentMime::image_jpeg}},
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A new sink for each case, made before the attachments are checked, so that the count below
    // covers this case alone.
    base::log::CaptureSink log;
    const auto kept = prepare_screenshots(c.given);
    const Entry line = new_user_entry(state_, "t", kept);
    EXPECT_EQ(std::get<Entry::User>(line.value).attachments, c.notes);
    EXPECT_EQ(log.records().size(), static_cast<std::size_t>(c.warnings));
    // A missing mime, missing data, empty data and too much data share one message, so the log
    // does not tell which check failed.
    for (const auto& record : log.records()) {
      EXPECT_EQ(record, (base::log::Record{base::log::Level::warn, "mendly_desktop_lib::core::session",
                                           "dropping a screenshot that is missing data or too large"}));
    }
  }
  // A kept error text is the cut text, untrimmed, and nothing else.
  const auto kept = prepare_screenshots({Attachment{.kind = AttachmentKind::error_text,
                                                    .mime = AttachmentMime::image_png,
                                                    .data_base64 = "AAAA",
                                                    .text = " e "}});
  ASSERT_EQ(kept.size(), 1u);
  // Comparing the whole struct shows that the mime and the Base64 data given beside the text are
  // gone. The spaces stay because white space matters only when deciding whether the text is
  // blank.
  EXPECT_EQ(kept[0], (Attachment{.kind = AttachmentKind::error_text, .text = " e "}));
}

// Follows one problem through three stages: the start is unanswered and messages wait behind it,
// the service has acknowledged and is working, and the service waits for the user. The stage
// decides whether a Send comes back and whether turn_start moves.
TEST_F(SessionUserMessagesTest, AMessageInsideTheOpenProblem) {
  go_online();
  open_problem();
  // Held behind the unanswered start; the line is shown at once all the same.
  auto effects = effect_texts(post_user_message(state_, " It is the ana printer ", {screenshot(4)}, *core_));
  EXPECT_THAT(effects,
              ElementsAre(fmt::format(
                  R"(Emit {{"kind":"entry","problem_id":"{}","entry":{{"kind":"user","id":"u_2",)"
                  R"("text":"It is the ana printer","attachments":[{{"kind":"screenshot","bytes":3}}]}}}})",
                  P)));
  // No Send was among the effects; the message waits here instead. It was filtered before being
  // stored, so the held copy already carries the alias while the user's line above shows the name.
  ASSERT_EQ(state_.held_start->held.size(), 1u);
  EXPECT_EQ(
      state_.held_start->held[0],
      (ClientMessage{ClientMessage::UserMessage{.problem_id = P,
                                                .text = "It is the USER_1 printer",
                                                .attachments = std::vector<Attachment>{screenshot(4)}}}));

  acknowledge();
  // While the service works, the turn stays where it began.
  (void)post_user_message(state_, "more", {}, *core_);
  // turn_start is an index into the entries. It still points at the opening line, although two
  // more user lines have been added since.
  EXPECT_EQ(state_.problem->turn_start, 0u);
  // An answer to the service's question begins a new turn at its own line.
  (void)update(ProblemStatus::waiting_for_user);
  // Must be read before the call: the size now is the index that the new user line will take.
  const std::size_t before = state_.problem->entries.size();
  effects = effect_texts(post_user_message(state_, "yes", {}, *core_));
  EXPECT_EQ(state_.problem->turn_start, before);
  // The id is u_4 because the opening line and both earlier messages took u_1 to u_3, the held one
  // included. With no attachments given, the message has no "attachments" key at all, rather than
  // an empty list.
  EXPECT_THAT(
      effects,
      ElementsAre(entry_emit("u_4"),
                  fmt::format(R"(Send {{"type":"user_message","problem_id":"{}","text":"yes"}})", P)));
}

TEST_F(SessionUserMessagesTest, AMessageWhileAStopWaitsSendsTheStopAgainFirst) {
  go_online();
  open_problem();
  acknowledge();
  // The stop must really be pending, or the test below would only show an ordinary message. No
  // answer to it is fed in before the user writes again.
  ASSERT_FALSE(request_stop(state_).empty());
  // Empty text is not refused: it still makes a line and a message.
  const auto effects = effect_texts(post_user_message(state_, "", {}, *core_));
  EXPECT_THAT(effects,
              ElementsAre(entry_emit("u_2"),
                          fmt::format(R"(Send {{"type":"stop_turn","problem_id":"{}","seen_seq":1}})", P),
                          fmt::format(R"(Send {{"type":"user_message","problem_id":"{}","text":""}})", P)));
}

// Three ways to have no problem with the service: none opened yet, one that the user closed, and a
// rescue. In each, the call must return no effects, so nothing is shown and nothing is sent.
TEST_F(SessionUserMessagesTest, NothingHappensWithoutAnOpenProblemWithTheService) {
  EXPECT_THAT(post_user_message(state_, "hello", {}, *core_), IsEmpty());
  go_online();
  open_problem();
  (void)finish_problem(state_, EndReason::user_closed);
  EXPECT_THAT(post_user_message(state_, "hello", {}, *core_), IsEmpty());
  (void)begin_rescue(state_, "Network Rescue", *core_);
  EXPECT_THAT(post_user_message(state_, "hello", {}, *core_), IsEmpty());
  // A rescue does have a problem in the state, so empty effects alone would not prove enough: the
  // refused text must not have been added to its entries either.
  EXPECT_TRUE(state_.problem->entries.empty());
}

TEST_F(SessionUserMessagesTest, WhenTheFilterCannotRunTheServiceGetsTheFixedLine) {
  go_online();
  // Has to come before the problem is opened. "ana" then needs an alias that cannot be stored,
  // which is what makes the filter fail.
  break_alias_writes();
  base::log::CaptureSink log;
  open_problem("My name is ana");
  EXPECT_EQ(held_start_message(state_).text,
            "(The app could not run its privacy filter on this text, so it was not sent.)");
  // Only the outgoing copy is replaced; the user still sees the line as written.
  EXPECT_EQ(std::get<Entry::User>(state_.problem->entries[0].value).text, "My name is ana");
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, base::log::Level::warn);
  EXPECT_TRUE(log.records()[0].message.starts_with(
      "the privacy filter failed, so a text was not sent: database error: "))
      << log.records()[0].message;
  // The message ends with the database's own error text, so this also checks that the name does
  // not slip in through that part.
  EXPECT_EQ(log.records()[0].message.find("ana"), std::string::npos) << "the text itself is never logged";

  // The same for an attachment text, which is not cut to its limit either.
  acknowledge();
  // Kept in a named variable because the pointer taken below points into it. The Send is the last
  // effect, after the Emit for the user's line.
  const SessionEffects effects = post_user_message(state_, "x", {error_text("ana")}, *core_);
  const auto* sent = std::get_if<ClientMessage::UserMessage>(
      &std::get<SessionEffect::Send>(effects.back().value).message.value);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->attachments->at(0).text, std::string(kFilterFailedLine));
  // A limit of 3 leaves the fixed line whole, whereas the filtered text in the last check is cut
  // to "a p". The limit applies only when the filter succeeded.
  EXPECT_EQ(filter_outgoing_text(*core_, "ana", 3), std::string(kFilterFailedLine));
  // A text without private names needs no new alias and still goes out.
  EXPECT_EQ(filter_outgoing_text(*core_, "a printer", 3), "a p");
}

TEST_F(SessionUserMessagesTest, TheDeviceRecord) {
  // With no device facts and no catalog, the record has to fall back on "unknown", "PC" and
  // "none". Comparing the whole struct also shows that chip, memory and last scan stay at their
  // defaults.
  core_->device = DeviceFacts{};
  core_->catalog.reset();
  DeviceInfo info = build_device_info(*core_, "0.4.4");
  EXPECT_EQ(info,
            (DeviceInfo{
                .os_version = "unknown", .model = "PC", .app_version = "0.4.4", .catalog_version = "none"}));

  // Each text is longer than its limit: the model is cut from 100 to 80 characters, the cpu from
  // 50 to 40 and, further down, the version from 40 to 32.
  core_->device = DeviceFacts{.memory_gb = 16,
                              .model = std::string(100, 'm'),
                              .os_version = "10.0.19045",
                              .cpu = std::string(50, 'c')};
  // The setting holds the time and the result together; only the inner "result" object may reach
  // the device record.
  ASSERT_TRUE(set_setting_text(core_->store, "last_scan", R"({"at":5,"result":{"score":90}})").has_value());
  info = build_device_info(*core_, std::string(40, 'v'));
  EXPECT_EQ(info.model, std::string(80, 'm'));
  EXPECT_EQ(info.chip, std::string(40, 'c'));
  EXPECT_EQ(info.memory_gb, 16);
  EXPECT_EQ(info.app_version, std::string(32, 'v'));
  EXPECT_EQ(info.last_scan, (nlohmann::json{{"score", 90}}));
  ClientMessage start{ClientMessage::StartProblem{.problem_id = "p", .text = "t", .device = info}};
  // Fixes the order of the last fields as well as their values. The catalog version is still
  // "none" because the catalog was reset above.
  EXPECT_THAT(write_client_message(start),
              ::testing::EndsWith(
                  fmt::format(R"("chip":"{}","memory_gb":16,"app_version":"{}","catalog_version":"none",)"
                              R"("last_scan":{{"score":90}}}}}})",
                              std::string(40, 'c'), std::string(32, 'v'))));
}

// The third dotted part is read as an unsigned 32-bit number and must be at least 19041. A fourth
// part does not help: 10.0.19040.9999 is still refused. A leading plus is accepted, but a minus, a
// space, a letter inside the number, an empty part or a value past 4294967295 makes the version
// unsupported, as does having no version.
TEST(SessionControlSupport, TheWindowsBuildDecides) {
  struct Case {
    std::optional<std::string> version;
    bool supported;
  };
  const Case cases[] = {
      {"10.0.19041", true},
      {"10.0.19040", false},
      {"10.0.19040.9999", false},
      {"10.0.22631.4317", true},
      {"10.0.+19041", true},
      {"10.0.19a41", false},
      {"10.0", false},
      {"10", false},
      {"", false},
      {std::nullopt, false},
      {"10.0.", false},
      {"10.0.+", false},
      {"10.0.4294967296", false},  // past 32 bits
      {"10.0.4294967295", true},
      {"10.0.-19041", false},
      {"10.0. 19041", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.value_or("(none)"));
    EXPECT_EQ(read_control_supported(c.version), c.supported);
  }
}

// The reader takes the whole argument object. A missing key, null and an empty list all mean no
// attachments, while another type is an error. Inside an attachment, kind is required, null counts
// as absent for the optional fields, and unknown fields are ignored.
TEST(SessionAttachmentsArgument, Reading) {
  struct Case {
    const char* args;
    std::optional<std::size_t> count;  // none: the reader's error
    const char* error;
  };
  const Case cases[] = {
      {R"({})", 0, ""},
      {R"({"attachments":null})", 0, ""},
      {R"({"attachments":[]})", 0, ""},
      {R"({"attachments":[{"kind":"screenshot","mime":"image/jpeg","data_base64":"AAAA","text":null}]})", 1,
       ""},
      {R"({"attachments":[{"kind":"error_text","mime":null,"text":"boom","other":1}]})", 1, ""},
      {R"({"attachments":{}})", std::nullopt, "invalid type: map, expected a sequence"},
      {R"({"attachments":[{"mime":"image/png"}]})", std::nullopt, "missing field `kind`"},
      {R"({"attachments":[{"kind":"photo"}]})", std::nullopt,
       "unknown variant `photo`, expected `screenshot` or `error_text`"},
      {R"({"attachments":[{"kind":"screenshot","mime":"image/gif"}]})", std::nullopt,
       "unknown variant `image/gif`, expected `image/png` or `image/jpeg`"},
      {R"({"attachments":[{"kind":"screenshot","data_base64":7}]})", std::nullopt,
       "invalid type: integer `7`, expected a string"},
      {R"({"attachments":["x"]})", std::nullopt, "invalid type: string \"x\", expected struct Attachment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto read = parse_attachments_arg(nlohmann::json::parse(c.args));
    // Tests whether a count is present, not whether it is above zero: the cases with count 0 are
    // successes with an empty list.
    if (c.count) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->size(), *c.count);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
  const auto read = parse_attachments_arg(nlohmann::json::parse(
      R"({"attachments":[{"kind":"screenshot","mime":"image/jpeg","data_base64":"AAAA"}]})"));
  // The table compares only sizes, so this checks that the values land in the right fields and
  // that the absent text stays unset.
  EXPECT_EQ(read->at(0), (Attachment{.kind = AttachmentKind::screenshot,
                                     .mime = AttachmentMime::image_jpeg,
                                     .data_base64 = "AAAA"}));
}

}  // namespace
}  // namespace mendly::app::core::testing
