/*
 * Reads a server message from JSON in two passes. The first finds the `type` tag and sets all
 * other values aside as trees, because in an object the tag may come after the members it governs.
 * The second converts those values into the fields of the variant the tag names. A message may be
 * an object with names or an array with the tag first and the fields in order. Errors of the first
 * pass are raised at the reader's position; those of the second carry only their text.
 */
#include "mendly/app/core/protocol/server_message.h"

#include <fmt/format.h>

#include <array>
#include <new>

#include "../record_fields.h"
#include "mendly/base/expected.h"
#include "mendly/base/json_tree.h"

namespace mendly::app::core {

namespace {

namespace json = base::json;
using detail::FieldResult;
using detail::FieldSpec;
using detail::optional_field;
using detail::Presence;
using detail::required_field;
using json::Tree;
using Message = ServerMessage;

// The position of a word here is the case number in read_fields_server_message, so both must be
// changed together.
constexpr std::array<std::string_view, 10> kTags{
    "hello_ok",     "error",        "problem_started", "assistant_text", "function_call",
    "call_proceed", "call_blocked", "problem_update",  "turn_stopped",   "control_request"};
constexpr std::string_view kExpectedMessage = "internally tagged enum ServerMessage";

// The members set aside in the first pass (object form), or the values after the tag.
struct Content {
  // Tells which of the two lists below was filled; the other stays empty.
  bool is_object = true;
  Tree::Object members;
  Tree::Array values;
};

template <typename E>
FieldResult<E> word(const Tree& value) {
  return read_entry_word<E>(value);
}

FieldResult<std::optional<std::vector<std::string>>> read_text_list(const Tree& value) {
  // null gives no list, while [] gives an empty one, and the two stay distinct.
  if (value.is_null()) return std::optional<std::vector<std::string>>{};
  const auto* elements = value.as_array();
  if (elements == nullptr) return std::unexpected(detail::invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(elements->size());
  for (const auto& element : *elements) {
    // One element that is not text fails the whole list; no partial list is returned.
    MENDLY_TRY(auto text, detail::read_text(element));
    texts.push_back(std::move(text));
  }
  return texts;
}

// null means no value; everything else has to pass read_map, whose error is passed on.
FieldResult<std::optional<nlohmann::json>> read_optional_map_server_message(const Tree& value) {
  if (value.is_null()) return std::optional<nlohmann::json>{};
  MENDLY_TRY(auto map, detail::read_map(value));
  return std::optional<nlohmann::json>{std::move(map)};
}

// Only null becomes none. An error from read_entry_word is returned as an error and not hidden as
// an absent value.
template <typename E>
FieldResult<std::optional<E>> read_optional_word(const Tree& value) {
  if (value.is_null()) return std::optional<E>{};
  MENDLY_TRY(auto w, read_entry_word<E>(value));
  return std::optional<E>{w};
}

// Fills one variant from the set-aside content. `fields` gives the names for the object form and
// the order for the array form, and `convert` receives the position in `fields`, so its cases must
// follow the same order. The first failing field ends the reading.
template <typename V, std::size_t N, typename Convert>
FieldResult<Message> read_variant(const Content& content, std::string_view name,
                                  const std::array<FieldSpec, N>& fields, Convert convert) {
  // Value-initialised before `each` captures it by reference; it may be moved out only after all
  // fields are read.
  V record{};
  const detail::ConvertField each = [&](std::size_t index, const Tree& value) {
    return convert(record, index, value);
  };
  if (content.is_object) {
    MENDLY_TRY_VOID(detail::read_object_fields(content.members, fields, each));
  } else {
    // N counts optional fields as well: HelloOk is described as having 7 elements although only 3
    // are required.
    const auto expected = fmt::format("struct variant ServerMessage::{} with {} elements", name, N);
    MENDLY_TRY_VOID(detail::read_array_fields(content.values, fields, expected, each));
  }
  return Message{std::move(record)};
}

// Each field conversion sets one member and answers its error.
#define FIELD(member, reader)        \
  do {                               \
    MENDLY_TRY(r.member, reader(v)); \
    return {};                       \
  } while (false)

// The second pass: the case numbers are positions in kTags, and `default` is the last one, 9,
// because read_tag yields only 0 to 9. In each inner switch the number is the position in the
// field array just above it and `default` is the last field. FIELD returns on success as well as
// on error, so no case falls through into the next. A new field needs its entry in the array and
// its case at the same position.
FieldResult<Message> read_fields_server_message(std::size_t tag, const Content& c) {
  switch (tag) {
    case 0:
      return read_variant<Message::HelloOk>(
          c, "HelloOk",
          std::array{required_field("protocol"), required_field("server_version"), required_field("user"),
                     optional_field("min_app_version"), optional_field("catalog_version"),
                     optional_field("resumed_problem_id"), optional_field("features")},
          [](Message::HelloOk& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            // Positions count from 0: 0 is protocol, 3 is min_app_version, and `default` takes 6,
            // features.
            switch (i) {
              case 0:
                FIELD(protocol, detail::read_i64);
              case 1:
                FIELD(server_version, detail::read_text);
              case 2:
                // The user is a record of its own and may again be an object or an array of one
                // field.
                FIELD(user, read_hello_ok_user);
              case 3:
                FIELD(min_app_version, detail::read_optional_text);
              case 4:
                FIELD(catalog_version, detail::read_optional_text);
              case 5:
                FIELD(resumed_problem_id, detail::read_optional_text);
              default:
                FIELD(features, read_text_list);
            }
          });
    // problem_id is optional, so an error need not belong to a problem. It stands before `fatal`,
    // so in the array form its place has to be filled for `fatal` to be the fourth value.
    case 1:
      return read_variant<Message::Error>(
          c, "Error",
          std::array{required_field("code"), required_field("message"), optional_field("problem_id"),
                     required_field("fatal")},
          [](Message::Error& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0:
                FIELD(code, word<ErrorCode>);
              case 1:
                FIELD(message, detail::read_text);
              case 2:
                FIELD(problem_id, detail::read_optional_text);
              default:
                FIELD(fatal, detail::read_bool);
            }
          });
    // The shortest variant shows the path: {"type":"problem_started","problem_id":"p1","seq":1}
    // has tag 2, position 0 sets problem_id and `default` sets seq. The array
    // ["problem_started","p1",1] gives the same message.
    case 2:
      return read_variant<Message::ProblemStarted>(
          c, "ProblemStarted", std::array{required_field("problem_id"), required_field("seq")},
          [](Message::ProblemStarted& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0:
                FIELD(problem_id, detail::read_text);
              default:
                FIELD(seq, detail::read_i64);
            }
          });
    // All five fields are required, so a message with `done` set still has to carry a delta.
    case 3:
      return read_variant<Message::AssistantText>(
          c, "AssistantText",
          std::array{required_field("problem_id"), required_field("seq"), required_field("message_id"),
                     required_field("delta"), required_field("done")},
          [](Message::AssistantText& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0:
                FIELD(problem_id, detail::read_text);
              case 1:
                FIELD(seq, detail::read_i64);
              case 2:
                FIELD(message_id, detail::read_text);
              case 3:
                FIELD(delta, detail::read_text);
              default:
                FIELD(done, detail::read_bool);
            }
          });
    // `why` is optional but comes before the required `approval`, so the array form needs
    // something in its place.
    case 4:
      return read_variant<Message::FunctionCall>(
          c, "FunctionCall",
          std::array{required_field("problem_id"), required_field("seq"), required_field("call_id"),
                     required_field("function"), required_field("params"), optional_field("why"),
                     required_field("approval")},
          [](Message::FunctionCall& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0:
                FIELD(problem_id, detail::read_text);
              case 1:
                FIELD(seq, detail::read_i64);
              case 2:
                FIELD(call_id, detail::read_text);
              case 3:
                FIELD(function, detail::read_text);
              case 4:
                // Goes to read_map directly, with no special case for null as in the `input` of a
                // control request; a call without parameters is meant to send an empty map.
                FIELD(params, detail::read_map);
              case 5:
                FIELD(why, detail::read_optional_text);
              default:
                FIELD(approval, read_approval);
            }
          });
    // Carries no more than the problem, its sequence number and the call it refers to.
    case 5:
      return read_variant<Message::CallProceed>(
          c, "CallProceed",
          std::array{required_field("problem_id"), required_field("seq"), required_field("call_id")},
          [](Message::CallProceed& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0:
                FIELD(problem_id, detail::read_text);
              case 1:
                FIELD(seq, detail::read_i64);
              default:
                FIELD(call_id, detail::read_text);
            }
          });
    case 6:
      return read_variant<Message::CallBlocked>(
          c, "CallBlocked",
          std::array{required_field("problem_id"), required_field("seq"), required_field("call_id"),
                     required_field("reason")},
          [](Message::CallBlocked& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0:
                FIELD(problem_id, detail::read_text);
              case 1:
                FIELD(seq, detail::read_i64);
              case 2:
                FIELD(call_id, detail::read_text);
              default:
                // The reason is read as a word of BlockedReason, the same enum that
                // blocked_reason_text turns back into text.
                FIELD(reason, word<BlockedReason>);
            }
          });
    case 7:
      return read_variant<Message::ProblemUpdate>(
          c, "ProblemUpdate",
          std::array{required_field("problem_id"), required_field("seq"), required_field("status"),
                     optional_field("title"), optional_field("summary")},
          [](Message::ProblemUpdate& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0:
                FIELD(problem_id, detail::read_text);
              case 1:
                FIELD(seq, detail::read_i64);
              case 2:
                // Unlike stored_problem_status, nothing here falls back to `ended`: a failed word
                // fails the message.
                FIELD(status, word<ProblemStatus>);
              case 3:
                FIELD(title, detail::read_optional_text);
              default:
                FIELD(summary, detail::read_optional_text);
            }
          });
    // seq and seen_seq are both numbers, so swapping them in the array form would go unnoticed;
    // the order is problem_id, seq, seen_seq.
    case 8:
      return read_variant<Message::TurnStopped>(
          c, "TurnStopped",
          std::array{required_field("problem_id"), required_field("seq"), required_field("seen_seq")},
          [](Message::TurnStopped& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0:
                FIELD(problem_id, detail::read_text);
              case 1:
                FIELD(seq, detail::read_i64);
              default:
                FIELD(seen_seq, detail::read_i64);
            }
          });
    // The other messages that require a problem_id also require a seq; this one has a request_id
    // instead, which the client's control_reply carries as well.
    default:
      return read_variant<Message::ControlRequest>(
          c, "ControlRequest",
          std::array{required_field("problem_id"), required_field("request_id"), required_field("op"),
                     optional_field("page"), optional_field("name"), optional_field("input"),
                     optional_field("outcome"), optional_field("message")},
          [](Message::ControlRequest& r, std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0:
                FIELD(problem_id, detail::read_text);
              case 1:
                FIELD(request_id, detail::read_text);
              case 2:
                FIELD(op, word<ControlOp>);
              case 3:
                FIELD(page, detail::read_optional_text);
              case 4:
                FIELD(name, detail::read_optional_text);
              case 5:
                // Optional as a whole: null leaves the input empty, while a value that is present
                // must be a map.
                FIELD(input, read_optional_map_server_message);
              case 6:
                FIELD(outcome, read_optional_word<ControlOutcome>);
              default:
                FIELD(message, detail::read_optional_text);
            }
          });
  }
}

#undef FIELD

// The tag: a string naming one of the ten variants, positioned where it fails.
json::ReadResult<std::size_t> read_tag(json::Reader& reader) {
  // Called with the reader just before the tag's value; a value that is not a string fails here.
  auto tag = reader.read_string("variant identifier");
  if (!tag) return std::unexpected(std::move(tag).error());
  auto index = detail::word_index(*tag, kTags);
  // The string has been consumed by now, so an unknown word is reported at the position after it.
  if (!index) return std::unexpected(reader.error(std::move(index).error()));
  return *index;
}

// The first pass: the tag and the members or values set aside, all positioned.
json::ReadResult<std::pair<std::size_t, Content>> read_content_server_message(json::Reader& reader) {
  // Only looks at the next character, so that begin_object or begin_array can still consume it.
  const auto next = reader.peek();
  if (!next) return std::unexpected(reader.peek_error("EOF while parsing a value"));
  Content content;
  std::optional<std::size_t> tag;
  if (*next == '{') {
    MENDLY_TRY_VOID(reader.begin_object());
    while (true) {
      // An empty key marks the end of the members; the closing brace itself is taken later by
      // end_object.
      MENDLY_TRY(auto key, reader.next_key());
      if (!key) break;
      if (*key == "type") {
        // A second `type` is refused at its key, before its value is read, so it cannot replace
        // the first tag.
        if (tag) return std::unexpected(reader.locate_in_object(json::ReadError{"duplicate field `type`"}));
        MENDLY_TRY_VOID(reader.colon());
        MENDLY_TRY(tag, read_tag(reader));
        continue;
      }
      MENDLY_TRY_VOID(reader.colon());
      // Members are stored in the order of the text, with unknown and repeated names kept. Judging
      // them is left to the second pass, since the tag may not be known yet.
      MENDLY_TRY(auto value, json::read_tree(reader));
      content.members.push_back(json::TreeMember{std::move(*key), std::move(value)});
    }
    // Checked only after the last member, because the tag may stand anywhere in the object.
    if (!tag) return std::unexpected(reader.locate_in_object(json::ReadError{"missing field `type`"}));
    MENDLY_TRY_VOID(reader.end_object());
    return std::pair{*tag, std::move(content)};
  }
  if (*next == '[') {
    // Array form: the first element must be the tag, and what follows is matched to fields by
    // position.
    content.is_object = false;
    MENDLY_TRY_VOID(reader.begin_array());
    MENDLY_TRY(const bool has_tag, reader.next_element());
    // An empty array has no element that could be the tag, so it gets the same message as an
    // object without one.
    if (!has_tag) return std::unexpected(reader.locate_in_array(json::ReadError{"missing field `type`"}));
    MENDLY_TRY(tag, read_tag(reader));
    while (true) {
      MENDLY_TRY(const bool more, reader.next_element());
      if (!more) break;
      MENDLY_TRY(auto value, json::read_tree(reader));
      content.values.push_back(std::move(value));
    }
    MENDLY_TRY_VOID(reader.end_array());
    return std::pair{*tag, std::move(content)};
  }
  // Neither an object nor an array, such as a bare number or string.
  return std::unexpected(reader.invalid_type(kExpectedMessage));
}

json::ReadResult<ServerMessage> read_message(json::Reader& reader) {
  // The whole value is read before any field is converted, so a syntax error late in the text is
  // reported ahead of a wrong field near its start.
  MENDLY_TRY(const auto content, read_content_server_message(reader));
  auto message = read_fields_server_message(content.first, content.second);
  // The trees hold no position the error could use, so only its text is passed on.
  if (!message) return std::unexpected(json::ReadError{std::move(message).error()});
  return std::move(*message);
}

}  // namespace

// Reads one message and does not look at what follows it; parse_server_frame is the one to use
// when the message must be the whole text.
json::ReadResult<ServerMessage> parse_server_message(std::string_view text) noexcept {
  try {
    json::Reader reader(text);
    return read_message(reader);
  } catch (const std::bad_alloc&) {
    // The function is noexcept, so running out of memory has to become an ordinary error here; any
    // other exception would end the process.
    return std::unexpected(json::ReadError{"out of memory"});
  }
}

json::ReadResult<ServerMessage> parse_server_frame(std::string_view text) noexcept {
  try {
    json::Reader reader(text);
    MENDLY_TRY(auto message, read_message(reader));
    // The step that sets this function apart: finish checks the rest of the text after the
    // message, and its error discards a message that was otherwise read well.
    MENDLY_TRY_VOID(reader.finish());
    return message;
  } catch (const std::bad_alloc&) {
    return std::unexpected(json::ReadError{"out of memory"});
  }
}

}  // namespace mendly::app::core
