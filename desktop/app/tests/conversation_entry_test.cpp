/*
 * Checks the JSON form of conversation entries in both directions and how it behaves in the
 * database. Entries are written and parsed back, and the output is compared byte for byte, so
 * member order and left-out members are part of the contract. The reader accepts more forms than
 * the writer produces, such as arrays and members in another order, and refuses the rest with
 * fixed error texts. The last tests go through the store, where one unreadable entry fails the
 * whole conversation and an invalid byte in a result is replaced when saved.
 */
#include <gtest/gtest.h>

#include <string>

#include "mendly/app/core/conversations.h"
#include "mendly/app/core/session/entry.h"
#include "tests/store_fixture.h"

namespace mendly::app::core {
namespace {

// write_entry() appends to the string it is given, so each call starts from an empty one.
std::string written(const Entry& entry) {
  std::string out;
  write_entry(out, entry);
  return out;
}

// Fills every member, including ones that would hardly occur together, such as an error in the
// phase ok. The params are given as b before a and z before y to show that keys come out sorted.
// The duration of 0 and the undo id of -1 show that such values are written and not taken for
// absent.
CallEntry full_call() {
  return CallEntry{.id = "c1",
                   .function = "printer.clear_queue",
                   .title = "Clear the queue",
                   .summary = "Removes stuck jobs.",
                   .function_kind = common::FunctionKind::action,
                   .risk = common::Risk::medium,
                   .needs_admin = true,
                   .permission_group = "printer",
                   .params = nlohmann::json{{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}},
                   .why = "The queue is stuck.",
                   .undo = common::Undo{.strategy = common::UndoStrategy::inverse,
                                        .note = "Jobs come back.",
                                        .data = nlohmann::json{{"k", 1}},
                                        .aliases = {{"name", "printer"}}},
                   .phase = CallPhase::ok,
                   .blocked_reason = "not_allowed",
                   .result = nlohmann::json{{"removed", 2}},
                   .error = ErrorInfo{"e", "m"},
                   .undo_id = -1,
                   .duration_ms = 0};
}

TEST(ConversationEntry, EveryKindRoundTripsToTheSameBytes) {
  // Covers the edges of each kind: quotes, a newline and a non-ASCII letter in the text, an empty
  // text, an attachment of 0 bytes, a change with and without an undo id, and control with and
  // without permissions.
  const Entry entries[] = {
      Entry{Entry::User{
          "u_1", "help \"me\"\n é", {{AttachmentKind::screenshot, 30}, {AttachmentKind::error_text, 0}}}},
      Entry{Entry::User{"u_2", "", {}}},
      Entry{Entry::Assistant{"a1", "Let me look.", true}},
      Entry{full_call()},
      Entry{CallEntry{.id = "c2", .function = "f", .title = "t", .summary = "s"}},
      Entry{Entry::Stop{"stop_1",
                        StopState::superseded,
                        "Stopped.",
                        true,
                        {{"c1", "Cleared", 7, "t"}, {"c2", "x", {}, "u"}}}},
      Entry{Entry::Control{"k1", ControlState::working, Permissions{true, false}, "Using the mouse", false}},
      Entry{Entry::Control{"k2", ControlState::took_over, std::nullopt, "", true}},
  };
  for (const auto& entry : entries) {
    const auto text = written(entry);
    SCOPED_TRACE(text);
    auto read = parse_entry(text);
    ASSERT_TRUE(read.has_value()) << read.error().to_text();
    // Equality shows that nothing was lost in reading; the byte comparison after it shows that
    // writing the parsed entry again changes nothing.
    EXPECT_EQ(*read, entry);
    EXPECT_EQ(written(*read), text);
  }
}

TEST(ConversationEntry, WritesMembersInOrderAndLeavesOutWhatIsAbsent) {
  // Plain members appear even at their defaults, as in "risk":"none", "params":{} and
  // "done":false. Unset optionals and an empty attachments list are left out altogether, not
  // written as null or [].
  const std::pair<Entry, std::string> cases[] = {
      {Entry{CallEntry{.id = "c", .function = "f", .title = "t", .summary = "s"}},
       R"({"kind":"call","id":"c","function":"f","title":"t","summary":"s","function_kind":"check","risk":"none","needs_admin":false,"params":{},"phase":"awaiting_approval"})"},
      {Entry{full_call()},
       R"({"kind":"call","id":"c1","function":"printer.clear_queue","title":"Clear the queue","summary":"Removes stuck jobs.","function_kind":"action","risk":"medium","needs_admin":true,"permission_group":"printer","params":{"a":{"y":2,"z":1},"b":1},"why":"The queue is stuck.","undo":{"strategy":"inverse","note":"Jobs come back.","data":{"k":1},"aliases":{"name":"printer"}},"phase":"ok","blocked_reason":"not_allowed","result":{"removed":2},"error":{"code":"e","message":"m"},"undo_id":-1,"duration_ms":0})"},
      {Entry{Entry::User{"u_1", "hi", {}}}, R"({"kind":"user","id":"u_1","text":"hi"})"},
      {Entry{Entry::Stop{"s", StopState::stopping, "t", false, {{"c", "x", {}, "y"}}}},
       R"({"kind":"stop","id":"s","state":"stopping","text":"t","done":false,"changes":[{"call_id":"c","title":"x","text":"y"}]})"},
      {Entry{Entry::Control{"k", ControlState::permissions, std::nullopt, "t", false}},
       R"({"kind":"control","id":"k","state":"permissions","text":"t","done":false})"},
  };
  for (const auto& [entry, want] : cases) EXPECT_EQ(written(entry), want);

  std::string view;
  // The empty list and the zero count are written although neither was set here, unlike the
  // optional members of an entry.
  write_conversation_view(view, ConversationView{.id = "v", .started_at = 5});
  EXPECT_EQ(view, R"({"id":"v","earlier":[],"problems":0,"started_at":5})");
  std::string info;
  write_session_info(info, SessionInfo{"a@b", "1.2", false});
  EXPECT_EQ(info, R"({"email":"a@b","server_version":"1.2","can_stop":false})");
}

TEST(ConversationEntry, ReadsTheWiderForms) {
  // Stops after needs_admin, so each case supplies the params and everything after them.
  const std::string call_head =
      R"({"kind":"call","id":"c","function":"f","title":"t","summary":"s","function_kind":"check","risk":"none","needs_admin":false,)";
  struct Case {
    const char* note;
    std::string text;
    Entry want;
  };
  // Several spellings below must all give this entry, so an explicit null has to read the same as
  // a member that is left off.
  const CallEntry plain{
      .id = "c", .function = "f", .title = "t", .summary = "s", .phase = CallPhase::running};
  // In the array form the kind comes first and the members follow in writing order. The kind is
  // not counted: the call array holds 18 items, which makes 17 values. A variant may also be an
  // object with one key, whose value is null or empty.
  const Case cases[] = {
      {"kind last, extra member", R"({"id":"u","text":"t","extra":{"a":[]},"kind":"user"})",
       Entry{Entry::User{"u", "t", {}}}},
      {"array form, attachments left off", R"(["user","u","t"])", Entry{Entry::User{"u", "t", {}}}},
      {"phase as {running: null}", call_head + R"("params":{},"phase":{"running":null},"why":null})",
       Entry{plain}},
      {"phase as {running: {}}", call_head + R"("params":{},"phase":{"running":{}}})", Entry{plain}},
      {"17 values with nulls",
       R"(["call","c","f","t","s","check","none",false,null,{},null,null,"running",null,null,null,null,null])",
       Entry{plain}},
      {"undo as a two-value array, strategy as an object",
       call_head + R"("params":{},"phase":"running","undo":[{"inverse":null},"n"]})",
       Entry{CallEntry{.id = "c",
                       .function = "f",
                       .title = "t",
                       .summary = "s",
                       .undo = common::Undo{.strategy = common::UndoStrategy::inverse, .note = "n"},
                       .phase = CallPhase::running}}},
      {"error as an array, undo_id null in a change",
       R"({"kind":"stop","id":"s","state":"stopped","text":"t","done":true,"changes":[["c","x",null,"y"]]})",
       Entry{Entry::Stop{"s", StopState::stopped, "t", true, {{"c", "x", {}, "y"}}}}},
      {"control permissions null", R"(["control","k","done",null,"t",true])",
       Entry{Entry::Control{"k", ControlState::done, std::nullopt, "t", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto read = parse_entry(c.text);
    ASSERT_TRUE(read.has_value()) << read.error().to_text();
    EXPECT_EQ(*read, c.want);
  }
}

TEST(ConversationEntry, RefusesWithTheExactText) {
  // Unlike the head in the test above, this one already includes the params, so the cases begin at
  // the phase.
  const std::string call_head =
      R"({"kind":"call","id":"c","function":"f","title":"t","summary":"s","function_kind":"check","risk":"none","needs_admin":false,"params":{},)";
  // Errors met while looking for the kind carry a position: in {"kind":"message"} the value's
  // closing quote is column 17. Errors in the members carry none. Too few values are reported with
  // the number found and the full type, too many with the number expected. 9223372036854775808 is
  // one above the largest i64, and 1e3 is refused as a floating point number although it is whole.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"kind":"message"})",
       "unknown variant `message`, expected one of `user`, `assistant`, `call`, `stop`, `control` at line 1 "
       "column 17"},
      {R"({"kind":"user","kind":"user"})", "duplicate field `kind` at line 1 column 21"},
      {R"({"id":"u"})", "missing field `kind` at line 1 column 10"},
      {"3", "invalid type: integer `3`, expected internally tagged enum Entry at line 1 column 1"},
      {R"({"kind":"assistant","id":"a","text":"t"})", "missing field `done`"},
      {R"({"kind":"user"})", "missing field `id`"},
      {R"({"kind":"user","id":"u","text":"t","attachments":null})",
       "invalid type: null, expected a sequence"},
      {R"({"kind":"user","id":"u","text":"t","attachments":[{"kind":"photo","bytes":1}]})",
       "unknown variant `photo`, expected `screenshot` or `error_text`"},
      {R"({"kind":"user","id":"u","text":"t","attachments":[{"kind":"screenshot","bytes":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"stop","id":"s","state":{"stopped":true},"text":"t","done":true})",
       "invalid type: boolean `true`, expected unit"},
      {R"(["assistant","a"])", "invalid length 1, expected struct variant Entry::Assistant with 3 elements"},
      {R"(["user","u","t",[],1])", "invalid length 4, expected 3 elements in sequence"},
      {call_head + R"("phase":"Running"})",
       "unknown variant `Running`, expected one of `awaiting_approval`, `awaiting_answer`, `approved`, "
       "`running`, `ok`, "
       "`error`, `denied`, `blocked`, `timeout`, `stopped`"},
      {call_head + R"("phase":4})", "invalid type: integer `4`, expected string or map"},
      {call_head + R"("phase":{"ok":null,"error":null}})",
       "invalid value: map, expected map with a single key"},
      {call_head + R"("phase":"ok","undo_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {call_head + R"("phase":"ok","duration_ms":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {call_head + R"("phase":"ok","id":"x"})", "duplicate field `id`"},
      {call_head + R"("phase":"ok","undo":["snapshot"]})",
       "invalid length 1, expected struct Undo with 5 elements"},
      {call_head + R"("phase":"ok","undo":{"strategy":"Snapshot","note":"n"}})",
       "unknown variant `Snapshot`, expected one of `snapshot`, `inverse`, `holding-folder`, `none`"},
      {call_head + R"("phase":"ok","undo":{"strategy":"none","note":"n","aliases":null}})",
       "invalid type: null, expected a map"},
      {call_head + R"("phase":"ok","error":{"code":"c"}})", "missing field `message`"},
      {call_head + R"("phase":"ok","error":{"code":"c","code":"d","message":"m"}})",
       "duplicate field `code`"},
      {R"({"kind":"control","id":"k","state":"done","permissions":{"screen":"y","accessibility":true},"text":"t","done":true})",
       R"(invalid type: string "y", expected a boolean)"},
      {R"(["call","c","f","t","s","check","none",false,null,{},null,null,"running",null,null,null,null])",
       "invalid length 16, expected struct CallEntry with 17 elements"},
      {R"(["call","c","f","t","s","check","none",false,null,{},null,null,"running",null,null,null,null,null,null])",
       "invalid length 18, expected 17 elements in sequence"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto read = parse_entry(text);
    ASSERT_FALSE(read.has_value());
    // The whole text is compared, so any change of wording, quoting or list order in the parser
    // shows up here.
    EXPECT_EQ(read.error().to_text(), want);
  }
}

class StoredEntries : public testing::StoreTest {};

TEST_F(StoredEntries, OneBadElementRefusesTheWholeConversation) {
  // The rows are inserted as raw SQL because the entry writer would not produce such text. In the
  // first, a good entry stands before the bad one; in the second, the array is complete but
  // something follows it.
  raw("INSERT INTO conversations (id, started_at, updated_at, status, problems, entries) VALUES"
      " ('bad', 1, 5, 'fixed', 1, "
      "'[{\"kind\":\"user\",\"id\":\"u\",\"text\":\"t\"},{\"kind\":\"message\"}]'),"
      " ('tail', 1, 5, 'fixed', 1, '[] x')");
  auto read = store_read_conversation(store(), "bad");
  // The good first entry is not returned on its own: the read fails as a whole. Columns count from
  // the start of the stored array. The bracket, the first entry and the comma take 37 characters,
  // and the unknown kind ends 17 further on, at 54.
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(),
            "bad JSON in the database: unknown variant `message`, expected one of `user`, `assistant`, "
            "`call`, `stop`, "
            "`control` at line 1 column 54");
  auto tail = store_read_conversation(store(), "tail");
  ASSERT_FALSE(tail.has_value());
  // The array ends at column 2, and the stray x after the space is column 4.
  EXPECT_EQ(tail.error().text(), "bad JSON in the database: trailing characters at line 1 column 4");
}

TEST_F(StoredEntries, AnInvalidByteInAResultIsSavedAndReadBack) {
  auto call = full_call();
  // nlohmann's dump throws on this value; the entry writer replaces the byte.
  call.result = nlohmann::json{{"name", std::string("Drucker \xff")}};
  StoredConversation conversation{.id = "c", .started_at = 1, .updated_at = 2, .entries = {Entry{call}}};
  // Saving must succeed despite the bad byte; a writer that threw or refused here would lose the
  // whole conversation.
  ASSERT_TRUE(store_save_conversation(store(), conversation).has_value());
  auto read = store_read_conversation(store(), "c");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  // Two layers are checked: the outer one says whether the read worked, the inner one whether a
  // conversation with this id was found.
  ASSERT_TRUE(read->has_value());
  const auto& back = std::get<CallEntry>((*read)->entries.at(0).value);
  // The result differs from what was saved: the single byte FF comes back as the three bytes EF BF
  // BD, the UTF-8 form of the replacement character U+FFFD.
  EXPECT_EQ(back.result, (nlohmann::json{{"name", "Drucker \xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace mendly::app::core
