/*
 * Reads and writes the entries of a conversation as JSON, along with the session and conversation
 * records sent beside them. Reading takes two passes because an object may carry its kind
 * anywhere: the first pass finds the kind and keeps the other values as trees, the second converts
 * those trees with the field table for that kind. Entries may also come as arrays, with the kind
 * in first place. Writing appends to one shared string, where an object's first member is written
 * by hand and later ones bring their own comma.
 */
#include "mendly/app/core/session/entry.h"

#include <fmt/format.h>

#include <array>
#include <new>

#include "../record_fields.h"
#include "mendly/base/expected.h"
#include "mendly/base/json_tree.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core {

namespace {

namespace json = base::json;
using detail::append_member_key;
using detail::array_form_field;
using detail::FieldResult;
using detail::FieldSpec;
using detail::optional_field;
using detail::Presence;
using detail::required_field;
using json::Tree;

// One index serves three places: read_kind returns it, read_fields_entry switches on it, and
// write_entry uses the variant's index to look up the word. The order here must therefore match
// both the switch and the alternatives of the entry's variant.
constexpr std::array<std::string_view, 5> kEntryKinds{"user", "assistant", "call", "stop", "control"};

// In this and the following tables the row's position is the index handed to the matching lambda,
// and the order of values in the array form. The row count also goes into the error texts, so
// those follow the table by themselves.
constexpr std::array kEntryUserFields{required_field("id"), required_field("text"),
                                      optional_field("attachments")};
constexpr std::array kAssistantFields{required_field("id"), required_field("text"), required_field("done")};
constexpr std::array kStopFields{required_field("id"), required_field("state"), required_field("text"),
                                 required_field("done"), optional_field("changes")};
constexpr std::array kControlFields{required_field("id"), required_field("state"),
                                    array_form_field("permissions"), required_field("text"),
                                    required_field("done")};
constexpr std::array kNoteFields{required_field("kind"), required_field("bytes")};
constexpr std::array kChangeFields{required_field("call_id"), required_field("title"),
                                   array_form_field("undo_id"), required_field("text")};

// What remains of an entry once its kind has been taken out. Only one of the two lists is filled,
// and is_object tells which.
struct Content {
  bool is_object = true;
  Tree::Object members;
  Tree::Array values;
};

// Reads a nested record in either form and refuses anything else. With kNoteFields, N is 2, so the
// array form is described as "struct AttachmentNote with 2 elements".
template <std::size_t N>
FieldResult<void> read_record(const Tree& value, const std::array<FieldSpec, N>& fields,
                              std::string_view name, const detail::ConvertField& convert) {
  if (const auto* members = value.as_object()) return detail::read_object_fields(*members, fields, convert);
  if (const auto* values = value.as_array()) {
    return detail::read_array_fields(*values, fields, fmt::format("struct {} with {} elements", name, N),
                                     convert);
  }
  return std::unexpected(detail::invalid_type(value, fmt::format("struct {}", name)));
}

// The counterpart for the entry itself. The first pass has already settled that it is an object or
// an array, so no type error is needed here.
template <std::size_t N>
FieldResult<void> read_variant_fields(const Content& content, const std::array<FieldSpec, N>& fields,
                                      std::string_view name, const detail::ConvertField& convert) {
  if (content.is_object) return detail::read_object_fields(content.members, fields, convert);
  return detail::read_array_fields(
      content.values, fields, fmt::format("struct variant Entry::{} with {} elements", name, N), convert);
}

// Keeps the order of the elements. The first one that fails ends the read with its error, so the
// caller gets the full list or none of it, and an empty array gives an empty list.
template <typename T, typename ReadElement>
FieldResult<std::vector<T>> read_list(const Tree& value, ReadElement read_element) {
  const auto* elements = value.as_array();
  if (elements == nullptr) return std::unexpected(detail::invalid_type(value, "a sequence"));
  std::vector<T> list;
  list.reserve(elements->size());
  for (const auto& element : *elements) {
    MENDLY_TRY(auto item, read_element(element));
    list.push_back(std::move(item));
  }
  return list;
}

FieldResult<AttachmentNote> read_note(const Tree& value) {
  AttachmentNote note;
  MENDLY_TRY_VOID(read_record(value, kNoteFields, "AttachmentNote",
                              [&](std::size_t i, const Tree& v) -> FieldResult<void> {
                                // Index 0 is the kind and the only other row is the byte count. A
                                // third row in kNoteFields would need its own branch, or it would
                                // be read as bytes.
                                if (i == 0) {
                                  MENDLY_TRY(note.kind, read_entry_word<AttachmentKind>(v));
                                } else {
                                  MENDLY_TRY(note.bytes, detail::read_u64(v));
                                }
                                return {};
                              }));
  return note;
}

FieldResult<StopChange> read_change(const Tree& value) {
  StopChange change;
  MENDLY_TRY_VOID(
      read_record(value, kChangeFields, "StopChange", [&](std::size_t i, const Tree& v) -> FieldResult<void> {
        switch (i) {
          case 0: {
            MENDLY_TRY(change.call_id, detail::read_text(v));
            return {};
          }
          case 1: {
            MENDLY_TRY(change.title, detail::read_text(v));
            return {};
          }
          case 2: {
            // Null leaves undo_id empty, the same state in which write_change omits the member.
            if (v.is_null()) return {};
            MENDLY_TRY(change.undo_id, detail::read_i64(v));
            return {};
          }
          default: {
            MENDLY_TRY(change.text, detail::read_text(v));
            return {};
          }
        }
      }));
  return change;
}

// The second pass. Each branch fills a local through a lambda that captures it by reference, and
// wraps it in an entry only after every field has been read. kind comes from read_kind, so it is a
// position in kEntryKinds, and the default branch stands for index 4, control.
FieldResult<Entry> read_fields_entry(std::size_t kind, const Content& c) {
  switch (kind) {
    case 0: {
      Entry::User e;
      MENDLY_TRY_VOID(read_variant_fields(
          c, kEntryUserFields, "User", [&](std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0: {
                MENDLY_TRY(e.id, detail::read_text(v));
                return {};
              }
              case 1: {
                MENDLY_TRY(e.text, detail::read_text(v));
                return {};
              }
              // Index 2, attachments. Each element goes through read_note, so one bad note fails
              // the whole entry.
              default: {
                MENDLY_TRY(e.attachments, read_list<AttachmentNote>(v, read_note));
                return {};
              }
            }
          }));
      return Entry{std::move(e)};
    }
    case 1: {
      Entry::Assistant e;
      MENDLY_TRY_VOID(read_variant_fields(c, kAssistantFields, "Assistant",
                                          [&](std::size_t i, const Tree& v) -> FieldResult<void> {
                                            switch (i) {
                                              case 0: {
                                                MENDLY_TRY(e.id, detail::read_text(v));
                                                return {};
                                              }
                                              case 1: {
                                                MENDLY_TRY(e.text, detail::read_text(v));
                                                return {};
                                              }
                                              default: {
                                                MENDLY_TRY(e.done, detail::read_bool(v));
                                                return {};
                                              }
                                            }
                                          }));
      return Entry{std::move(e)};
    }
    case 2: {
      // Call entries have their own field table and converter; the overload is picked by the form
      // the first pass found. The span only views the collected values, which stay alive in the
      // content for the length of the call.
      auto call =
          c.is_object ? parse_call_entry(c.members) : parse_call_entry(std::span<const Tree>(c.values));
      if (!call) return std::unexpected(std::move(call).error());
      return Entry{std::move(*call)};
    }
    case 3: {
      Entry::Stop e;
      MENDLY_TRY_VOID(
          read_variant_fields(c, kStopFields, "Stop", [&](std::size_t i, const Tree& v) -> FieldResult<void> {
            switch (i) {
              case 0: {
                MENDLY_TRY(e.id, detail::read_text(v));
                return {};
              }
              case 1: {
                MENDLY_TRY(e.state, read_entry_word<StopState>(v));
                return {};
              }
              case 2: {
                MENDLY_TRY(e.text, detail::read_text(v));
                return {};
              }
              case 3: {
                MENDLY_TRY(e.done, detail::read_bool(v));
                return {};
              }
              // Index 4, changes, with each element read by read_change.
              default: {
                MENDLY_TRY(e.changes, read_list<StopChange>(v, read_change));
                return {};
              }
            }
          }));
      return Entry{std::move(e)};
    }
    default: {
      Entry::Control e;
      MENDLY_TRY_VOID(read_variant_fields(c, kControlFields, "Control",
                                          [&](std::size_t i, const Tree& v) -> FieldResult<void> {
                                            switch (i) {
                                              case 0: {
                                                MENDLY_TRY(e.id, detail::read_text(v));
                                                return {};
                                              }
                                              case 1: {
                                                MENDLY_TRY(e.state, read_entry_word<ControlState>(v));
                                                return {};
                                              }
                                              case 2: {
                                                // Null means no permissions were recorded and leaves
                                                // the member empty, while any other value must be
                                                // readable as permissions.
                                                if (v.is_null()) return {};
                                                MENDLY_TRY(e.permissions, read_permissions(v));
                                                return {};
                                              }
                                              case 3: {
                                                MENDLY_TRY(e.text, detail::read_text(v));
                                                return {};
                                              }
                                              default: {
                                                MENDLY_TRY(e.done, detail::read_bool(v));
                                                return {};
                                              }
                                            }
                                          }));
      return Entry{std::move(e)};
    }
  }
}

// Turns the kind word into its index, so "stop" gives 3. An unknown word has its error passed
// through the reader, as the lookup itself knows nothing of the position in the text.
json::ReadResult<std::size_t> read_kind(json::Reader& reader) {
  auto kind = reader.read_string("variant identifier");
  if (!kind) return std::unexpected(std::move(kind).error());
  auto index = detail::word_index(*kind, kEntryKinds);
  if (!index) return std::unexpected(reader.error(std::move(index).error()));
  return *index;
}

// The first pass, positioned like the reader's own errors.
json::ReadResult<std::pair<std::size_t, Content>> read_content_entry(json::Reader& reader) {
  // Only looks at the next character to choose the form; begin_object or begin_array is still
  // called on it below.
  const auto next = reader.peek();
  if (!next) return std::unexpected(reader.peek_error("EOF while parsing a value"));
  Content content;
  // Stays empty until a kind is seen, which is how the object form detects both a second kind and
  // a missing one.
  std::optional<std::size_t> kind;
  if (*next == '{') {
    MENDLY_TRY_VOID(reader.begin_object());
    while (true) {
      MENDLY_TRY(auto key, reader.next_key());
      if (!key) break;
      // The kind can stand at any place. For {"id":"a","kind":"stop"} the id is already stored in
      // members when the kind sets the index to 3.
      if (*key == "kind") {
        // Tested before the value is read, so a repeated kind fails whatever it holds, even when
        // both are the same.
        if (kind) return std::unexpected(reader.locate_in_object(json::ReadError{"duplicate field `kind`"}));
        MENDLY_TRY_VOID(reader.colon());
        MENDLY_TRY(kind, read_kind(reader));
        continue;
      }
      // Names aren't checked here, since the fields allowed depend on a kind that may not be known
      // yet. Values are kept as trees, with repeated keys included and in their order of arrival.
      MENDLY_TRY_VOID(reader.colon());
      MENDLY_TRY(auto value, json::read_tree(reader));
      content.members.push_back(json::TreeMember{std::move(*key), std::move(value)});
    }
    if (!kind) return std::unexpected(reader.locate_in_object(json::ReadError{"missing field `kind`"}));
    MENDLY_TRY_VOID(reader.end_object());
    return std::pair{*kind, std::move(content)};
  }
  // In the array form the kind has to come first and isn't kept among the values, so the rest line
  // up with the field table. ["user","u1","hi"] gives kind 0 and the values "u1" and "hi", which
  // are rows 0 and 1: id and text.
  if (*next == '[') {
    content.is_object = false;
    MENDLY_TRY_VOID(reader.begin_array());
    MENDLY_TRY(const bool has_kind, reader.next_element());
    // An empty array has no place for a kind and gets the same message as an object without one.
    if (!has_kind) return std::unexpected(reader.locate_in_array(json::ReadError{"missing field `kind`"}));
    MENDLY_TRY(kind, read_kind(reader));
    while (true) {
      MENDLY_TRY(const bool more, reader.next_element());
      if (!more) break;
      MENDLY_TRY(auto value, json::read_tree(reader));
      content.values.push_back(std::move(value));
    }
    MENDLY_TRY_VOID(reader.end_array());
    return std::pair{*kind, std::move(content)};
  }
  return std::unexpected(reader.invalid_type("internally tagged enum Entry"));
}

// Errors from the first pass come from the reader. Those from the second are built from their text
// alone, because the trees are converted after the reader has moved past them.
json::ReadResult<Entry> read_entry(json::Reader& reader) {
  MENDLY_TRY(const auto content, read_content_entry(reader));
  auto entry = read_fields_entry(content.first, content.second);
  if (!entry) return std::unexpected(json::ReadError{std::move(entry).error()});
  return std::move(*entry);
}

void text_member(std::string& out, std::string_view name, std::string_view text) {
  append_member_key(out, name);
  json::append_string(out, text);
}

void bool_member(std::string& out, std::string_view name, bool value) {
  append_member_key(out, name);
  out += value ? "true" : "false";
}

void write_note(std::string& out, const AttachmentNote& note) {
  out += "{\"kind\":";
  json::append_string(out, name_of(note.kind));
  out += ",\"bytes\":";
  out += std::to_string(note.bytes);
  out.push_back('}');
}

// The call id comes first and takes no comma, and text_member adds one for each later member. An
// empty undo_id is left out, and the remaining members follow in the order of kChangeFields.
void write_change(std::string& out, const StopChange& change) {
  out += "{\"call_id\":";
  json::append_string(out, change.call_id);
  text_member(out, "title", change.title);
  if (change.undo_id) {
    append_member_key(out, "undo_id");
    out += std::to_string(*change.undo_id);
  }
  text_member(out, "text", change.text);
  out.push_back('}');
}

}  // namespace

// Writes nothing at all for an empty list, not even the key. This pairs with kStopFields, where
// changes is an optional field. Otherwise it starts with a comma, so a member must already stand
// before it.
void write_changes_field(std::string& out, std::span<const StopChange> changes) {
  if (changes.empty()) return;
  append_member_key(out, "changes");
  out.push_back('[');
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_change(out, changes[i]);
  }
  out.push_back(']');
}

void write_control_permissions(std::string& out, const Permissions& permissions) {
  write_permissions(out, permissions);
}

// The kind opens the object, which lets every member after it start with a comma, including those
// from write_call_entry_members. The word is found by the variant's index, while the members are
// chosen by type.
void write_entry(std::string& out, const Entry& entry) {
  out += "{\"kind\":\"";
  out += kEntryKinds[entry.value.index()];
  out.push_back('"');
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Entry::User>) {
          text_member(out, "id", e.id);
          text_member(out, "text", e.text);
          // An empty list is left out, as the user fields allow; the reader then leaves the
          // entry's attachments as they were created.
          if (!e.attachments.empty()) {
            append_member_key(out, "attachments");
            out.push_back('[');
            for (std::size_t i = 0; i < e.attachments.size(); ++i) {
              if (i > 0) out.push_back(',');
              write_note(out, e.attachments[i]);
            }
            out.push_back(']');
          }
        } else if constexpr (std::is_same_v<E, Entry::Assistant>) {
          text_member(out, "id", e.id);
          text_member(out, "text", e.text);
          bool_member(out, "done", e.done);
        } else if constexpr (std::is_same_v<E, CallEntry>) {
          write_call_entry_members(out, e);
        } else if constexpr (std::is_same_v<E, Entry::Stop>) {
          text_member(out, "id", e.id);
          text_member(out, "state", name_of(e.state));
          text_member(out, "text", e.text);
          bool_member(out, "done", e.done);
          write_changes_field(out, e.changes);
        } else {
          text_member(out, "id", e.id);
          text_member(out, "state", name_of(e.state));
          // Permissions sit between state and text, in the order of kControlFields, and are
          // skipped when there are none.
          if (e.permissions) {
            append_member_key(out, "permissions");
            write_control_permissions(out, *e.permissions);
          }
          text_member(out, "text", e.text);
          bool_member(out, "done", e.done);
        }
      },
      entry.value);
  out.push_back('}');
}

// An empty span gives [], so the result is a valid array in any case. No comma or key is added
// here, which leaves the function usable both as a member's value and on its own.
void write_entries(std::string& out, std::span<const Entry> entries) {
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_entry(out, entries[i]);
  }
  out.push_back(']');
}

// Begins with a comma, so it belongs after at least one member of an object that the caller has
// opened and will close.
void write_entries_field(std::string& out, std::span<const Entry> entries) {
  append_member_key(out, "entries");
  write_entries(out, entries);
}

void write_session_info(std::string& out, const SessionInfo& info) {
  out += "{\"email\":";
  json::append_string(out, info.email);
  text_member(out, "server_version", info.server_version);
  bool_member(out, "can_stop", info.can_stop);
  out.push_back('}');
}

// The earlier entries are written even when there are none, as an empty array, whereas a missing
// title drops its member.
void write_conversation_view(std::string& out, const ConversationView& view) {
  out += "{\"id\":";
  json::append_string(out, view.id);
  if (view.title) text_member(out, "title", *view.title);
  append_member_key(out, "earlier");
  write_entries(out, view.earlier);
  append_member_key(out, "problems");
  out += std::to_string(view.problems);
  append_member_key(out, "started_at");
  out += std::to_string(view.started_at);
  out.push_back('}');
}

// Running out of memory is returned as a read error because nothing may be thrown out of a
// noexcept function. Any other exception isn't caught here and would end the program.
json::ReadResult<Entry> parse_entry(std::string_view text) noexcept {
  try {
    json::Reader reader(text);
    return read_entry(reader);
  } catch (const std::bad_alloc&) {
    return std::unexpected(json::ReadError{"out of memory"});
  }
}

// All or nothing: the first entry that fails returns its error and the ones read before it are
// dropped. [] gives an empty list.
json::ReadResult<std::vector<Entry>> parse_entries(std::string_view text) noexcept {
  try {
    json::Reader reader(text);
    const auto next = reader.peek();
    // An empty peek also differs from '[', so the end of the text lands in this branch too. It is
    // told apart inside, where it gets the EOF error instead of a complaint about the type.
    if (next != '[') {
      if (!next) return std::unexpected(reader.peek_error("EOF while parsing a value"));
      return std::unexpected(reader.invalid_type("a sequence"));
    }
    MENDLY_TRY_VOID(reader.begin_array());
    std::vector<Entry> entries;
    while (true) {
      MENDLY_TRY(const bool more, reader.next_element());
      if (!more) break;
      MENDLY_TRY(auto entry, read_entry(reader));
      entries.push_back(std::move(entry));
    }
    MENDLY_TRY_VOID(reader.end_array());
    MENDLY_TRY_VOID(reader.finish());
    return entries;
  } catch (const std::bad_alloc&) {
    return std::unexpected(json::ReadError{"out of memory"});
  }
}

}  // namespace mendly::app::core
