// The closed word sets of the protocol and the conversation records, and their two small
// records: every word written and read back, and the readers' tables (input text -> value or the
// exact error text) for a service message or a stored entry, a command argument, and the store.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/session/session_words.h"
#include "mendly/base/json_tree.h"

namespace mendly::app::core {
namespace {

// Parses the text into the tree that the entry readers take. It uses EXPECT because a fatal
// assertion cannot stand in a function that returns a value; after a failed parse the caller goes
// on with an empty tree.
base::json::Tree tree_of(std::string_view text) {
  base::json::Reader reader(text);
  auto tree = base::json::read_tree(reader);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? std::move(*tree) : base::json::Tree{};
}

// The value's word, or the error text.
template <typename E>
std::string entry_word(std::string_view text) {
  const auto read = read_entry_word<E>(tree_of(text));
  // The prefix keeps a refusal apart from a word, so one string can stand for both outcomes in the
  // tables.
  return read ? std::string{name_of(*read)} : "error: " + read.error();
}

// The counterpart of entry_word for command arguments, which are read from an nlohmann value and
// not from a tree. Malformed JSON throws out of parse here, so the inputs in the table have to be
// well formed even where the word is wrong.
template <typename E>
std::string argument_word(std::string_view text) {
  const auto read = read_argument_word<E>(nlohmann::json::parse(text));
  return read ? std::string{name_of(*read)} : "error: " + read.error();
}

// Takes each position of the word list as an enum value, writes it as its word and reads that back
// in three ways. This relies on the enumerators being numbered from 0 in the order of the list.
template <typename E>
void expect_every_word_round_trips() {
  // The list sets the bounds, so an enumerator numbered past its end is not visited by this loop.
  for (std::size_t index = 0; index < WordList<E>::words.size(); ++index) {
    const auto value = static_cast<E>(index);
    const std::string_view word = name_of(value);
    SCOPED_TRACE(word);
    EXPECT_EQ(value_of<E>(word), value);
    // The word is put between quotes without escaping, which holds as long as no word contains a
    // quote or a backslash.
    EXPECT_EQ(read_entry_word<E>(tree_of("\"" + std::string{word} + "\"")), value);
    // Builds a JSON string value directly from the word; nothing is parsed, so no quotes are added
    // here.
    EXPECT_EQ(read_argument_word<E>(nlohmann::json(word)), value);
  }
}

// A new word set needs its own line here, since nothing goes through the enums by itself.
TEST(ProtocolWords, EveryWordIsWrittenAndReadBack) {
  expect_every_word_round_trips<ErrorCode>();
  expect_every_word_round_trips<ProblemStatus>();
  expect_every_word_round_trips<BlockedReason>();
  expect_every_word_round_trips<ControlOp>();
  expect_every_word_round_trips<ControlOutcome>();
  expect_every_word_round_trips<ProblemSource>();
  expect_every_word_round_trips<UserEventKind>();
  expect_every_word_round_trips<EndReason>();
  expect_every_word_round_trips<CallPhase>();
  expect_every_word_round_trips<ControlState>();
  expect_every_word_round_trips<StopState>();
  expect_every_word_round_trips<AttachmentKind>();
  expect_every_word_round_trips<AttachmentMime>();
  expect_every_word_round_trips<PermissionGroup>();
  expect_every_word_round_trips<PermissionMode>();
  // These two are spelled out because enumerator and word differ: auto is a keyword of C++ and a
  // slash cannot stand in an identifier. A round trip alone would still pass if both directions
  // agreed on a wrong spelling.
  EXPECT_EQ(name_of(PermissionMode::auto_), "auto");
  EXPECT_EQ(name_of(AttachmentMime::image_jpeg), "image/jpeg");
}

// The end of the error for an unknown status, in the order the error lists the words. A new,
// renamed or moved status has to be changed here too.
constexpr std::string_view kStatusWords =
    "one of `diagnosing`, `waiting_for_user`, `fixing`, `verifying`, `fixed`, `not_fixed`, `refused`, "
    "`ended`";

// Words inside a service message or a stored entry: a string, or an object with exactly the word
// as its one member whose value is null or {}.
TEST(ProtocolWords, ServiceAndEntryReadingRule) {
  struct Case {
    const char* note;
    // Already a string when the table is built, which lets cases of different enum types share one
    // table.
    std::string got;
    std::string want;
  };
  // The key is judged as a word: "paused" with null is an unknown variant, while "fixed" with a
  // filled object fails on its value. No member and two members give the same error. The number 3
  // is refused and not used as an index into the words. The error text depends on the size of the
  // set: two words are joined by "or", more are listed after "one of".
  const Case cases[] = {
      {"a word", entry_word<ProblemStatus>(R"("fixed")"), "fixed"},
      {"case matters", entry_word<ProblemStatus>(R"("Fixed")"),
       fmt::format("error: unknown variant `Fixed`, expected {}", kStatusWords)},
      {"nothing is trimmed", entry_word<ProblemStatus>(R"(" fixed")"),
       fmt::format("error: unknown variant ` fixed`, expected {}", kStatusWords)},
      {"one member, null", entry_word<ProblemStatus>(R"({"fixed":null})"), "fixed"},
      {"one member, {}", entry_word<ProblemStatus>(R"({"fixed":{}})"), "fixed"},
      {"one member with members", entry_word<ProblemStatus>(R"({"fixed":{"a":1}})"),
       "error: invalid type: map, expected unit"},
      {"one member, true", entry_word<StopState>(R"({"stopped":true})"),
       "error: invalid type: boolean `true`, expected unit"},
      {"an unknown key", entry_word<ProblemStatus>(R"({"paused":null})"),
       fmt::format("error: unknown variant `paused`, expected {}", kStatusWords)},
      {"no member", entry_word<ProblemStatus>("{}"),
       "error: invalid value: map, expected map with a single key"},
      {"two members", entry_word<ProblemStatus>(R"({"fixed":null,"ended":null})"),
       "error: invalid value: map, expected map with a single key"},
      {"a number is no position", entry_word<ProblemStatus>("3"),
       "error: invalid type: integer `3`, expected string or map"},
      {"null", entry_word<ErrorCode>("null"), "error: invalid type: null, expected string or map"},
      {"a list", entry_word<CallPhase>(R"(["ok"])"), "error: invalid type: sequence, expected string or map"},
      {"four words", entry_word<ControlOp>(R"("scroll")"),
       "error: unknown variant `scroll`, expected one of `begin`, `screenshot`, `action`, `end`"},
      {"two words", entry_word<BlockedReason>(R"("x")"),
       "error: unknown variant `x`, expected `not_allowed` or `server_error`"},
      {"two words of an attachment", entry_word<AttachmentKind>(R"("photo")"),
       "error: unknown variant `photo`, expected `screenshot` or `error_text`"},
      {"an outcome", entry_word<ControlOutcome>(R"({"took_over":{}})"), "took_over"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(c.got, c.want);
  }
}

// Command arguments: the same, but only null as the member's value; a mime may be null itself.
TEST(ProtocolWords, ArgumentReadingRule) {
  struct Case {
    const char* note;
    std::string got;
    std::string want;
  };
  // The same {"word":{}} that passes in a stored entry fails here with "expected unit". A null in
  // place of the whole word is refused by this general reader, whatever the word set.
  const Case cases[] = {
      {"one member, null", argument_word<ProblemSource>(R"({"bar":null})"), "bar"},
      {"one member, {}", argument_word<ProblemSource>(R"({"bar":{}})"),
       "error: invalid type: map, expected unit"},
      {"a kind as an object", argument_word<AttachmentKind>(R"({"screenshot":null})"), "screenshot"},
      {"a kind as an object with {}", argument_word<AttachmentKind>(R"({"screenshot":{}})"),
       "error: invalid type: map, expected unit"},
      {"a required word as null", argument_word<UserEventKind>("null"),
       "error: invalid type: null, expected string or map"},
      {"a group as null", argument_word<PermissionGroup>("null"),
       "error: invalid type: null, expected string or map"},
      {"a group in capitals", argument_word<PermissionGroup>(R"("Printer")"),
       "error: unknown variant `Printer`, expected one of `printer`, `network`, `power`, `cleanup`, `apps`, "
       "`devices`, "
       "`system`, `settings`"},
      {"a mode", argument_word<PermissionMode>(R"("auto")"), "auto"},
      {"three reasons", argument_word<EndReason>(R"("closed")"),
       "error: unknown variant `closed`, expected one of `user_closed`, `new_problem`, `app_quit`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(c.got, c.want);
  }

  // nullptr becomes a JSON null. The result has two layers: the outer one says that the reading
  // succeeded, the inner optional that there is no mime.
  const auto none = read_attachment_mime_argument(nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt) << "null: no mime";
  const auto jpeg = read_attachment_mime_argument("image/jpeg");
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(*jpeg, AttachmentMime::image_jpeg);
  // A type outside the set is an error and must not turn into "no mime", which would hide from the
  // caller that something was sent.
  const auto gif = read_attachment_mime_argument("image/gif");
  ASSERT_FALSE(gif.has_value());
  EXPECT_EQ(gif.error(), "unknown variant `image/gif`, expected `image/png` or `image/jpeg`");
}

// The store's column: an exact word, or ended for anything else.
TEST(ProtocolWords, StoredStatusAndBlockedReason) {
  // This reader is the strict one and reports an unknown word; stored_problem_status below takes
  // the same kind of text but has no error to give.
  EXPECT_EQ(problem_status_from_text("fixed"), ProblemStatus::fixed);
  EXPECT_EQ(problem_status_from_text("paused").error(),
            fmt::format("unknown variant `paused`, expected {}", kStatusWords));
  struct Case {
    const char* stored;
    ProblemStatus status;
  };
  // "Fixed" shows that case counts here as well: it becomes ended, not fixed. A stored text is
  // therefore never mended, only matched or replaced.
  const Case cases[] = {
      {"waiting_for_user", ProblemStatus::waiting_for_user},
      {"paused", ProblemStatus::ended},
      {"", ProblemStatus::ended},
      {"Fixed", ProblemStatus::ended},
  };
  for (const auto& c : cases) {
    // For the empty text the trace is blank, so a failure without a visible text belongs to that
    // case.
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(stored_problem_status(c.stored), c.status);
  }
  EXPECT_EQ(blocked_reason_text(BlockedReason::not_allowed), "not_allowed");
  EXPECT_EQ(blocked_reason_text(BlockedReason::server_error), "server_error");
}

// The two records of service messages and the two of stored entries.
TEST(ProtocolWords, SmallRecords) {
  // As in the tables above, each result is brought to one string first, so four record types with
  // different fields fit the same table.
  struct Case {
    const char* note;
    std::string got;
    std::string want;
  };
  // Each of these four lambdas reads one record type and puts its fields into a short text, or the
  // error after "error: ". A field that a lambda leaves out would go unchecked.
  const auto user = [](std::string_view text) {
    const auto read = read_hello_ok_user(tree_of(text));
    return read ? read->email : "error: " + read.error();
  };
  const auto approval = [](std::string_view text) {
    const auto read = read_approval(tree_of(text));
    return read ? std::string{read->required ? "required" : "not required"} : "error: " + read.error();
  };
  const auto error_info = [](std::string_view text) {
    const auto read = read_error_info(tree_of(text));
    return read ? read->code + ": " + read->message : "error: " + read.error();
  };
  // Prints screen first and accessibility second, as true or false. The case below sends them in
  // the opposite order and differing in value, so mixing up the two fields would show.
  const auto permissions = [](std::string_view text) {
    const auto read = read_permissions(tree_of(text));
    return read ? fmt::format("{} {}", read->screen, read->accessibility) : "error: " + read.error();
  };
  // A record may also come as a list with its fields by position: one value for a user, two for an
  // error. A list that is too short gets an error naming the struct, one that is too long gets "2
  // elements in sequence". Unknown members are skipped, but a known one given twice is refused,
  // even if both values are good.
  const Case cases[] = {
      {"a user with an unknown member", user(R"({"name":"x","email":"a@b"})"), "a@b"},
      {"an empty user", user("{}"), "error: missing field `email`"},
      {"email twice", user(R"({"email":"a","email":"b"})"), "error: duplicate field `email`"},
      {"a user as a number", user("1"),
       "error: invalid type: integer `1`, expected struct ServerMessageHelloOkUser"},
      {"a user as its one field", user(R"(["a@b"])"), "a@b"},
      {"an approval", approval(R"({"required":false,"x":[1]})"), "not required"},
      {"required as a text", approval(R"({"required":"yes"})"),
       R"(error: invalid type: string "yes", expected a boolean)"},
      {"an approval as a text", approval(R"("yes")"),
       R"(error: invalid type: string "yes", expected struct Approval)"},
      {"an error as two texts", error_info(R"(["declined","You chose not to do this."])"),
       "declined: You chose not to do this."},
      {"an error with a further member", error_info(R"({"message":"m","code":"c","x":null})"), "c: m"},
      {"an error without its message", error_info(R"({"code":"c"})"), "error: missing field `message`"},
      {"code twice", error_info(R"({"code":"c","code":"d","message":"m"})"), "error: duplicate field `code`"},
      {"one value", error_info(R"(["c"])"),
       "error: invalid length 1, expected struct ErrorInfo with 2 elements"},
      {"three values", error_info(R"(["c","m","x"])"),
       "error: invalid length 3, expected 2 elements in sequence"},
      {"a code as a number", error_info(R"({"code":1,"message":"m"})"),
       "error: invalid type: integer `1`, expected a string"},
      {"an error as a text", error_info(R"("c")"),
       R"(error: invalid type: string "c", expected struct ErrorInfo)"},
      {"permissions", permissions(R"({"accessibility":false,"screen":true})"), "true false"},
      {"a screen as a text", permissions(R"({"screen":"y","accessibility":true})"),
       R"(error: invalid type: string "y", expected a boolean)"},
      {"permissions of one value", permissions("[true]"),
       "error: invalid length 1, expected struct Permissions with 2 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace mendly::app::core
