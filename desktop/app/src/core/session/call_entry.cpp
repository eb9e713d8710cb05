/*
 * Reads a call entry from a parsed JSON tree, given either as an object's members or as a bare
 * array of values, and writes one back as object members. Both parse functions share one field
 * table and one converter, which stores a value by its position in that table, so the two input
 * forms can't drift apart. The writer starts each member with a comma and adds no braces, so its
 * caller must open the object, write a first member and close the object afterwards. Optional
 * members that are empty are left out of the output, not written as null.
 */
#include "mendly/app/core/session/call_entry.h"

#include <array>

#include "../record_fields.h"
#include "mendly/base/expected.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core {

namespace {

namespace json = base::json;
using detail::FieldResult;
using detail::FieldSpec;
using detail::array_form_field;
using detail::Presence;
using detail::required_field;
using json::Tree;

// A row's position is the case number in converter(), from 0 for id to 16 for duration_ms, and
// also the place of its value in the array form. Moving, adding or removing a row means
// renumbering the cases there and changing the "17 elements" text in parse_call_entry.
constexpr std::array<FieldSpec, 17> kFields{required_field("id"),
                                            required_field("function"),
                                            required_field("title"),
                                            required_field("summary"),
                                            required_field("function_kind"),
                                            required_field("risk"),
                                            required_field("needs_admin"),
                                            array_form_field("permission_group"),
                                            required_field("params"),
                                            array_form_field("why"),
                                            array_form_field("undo"),
                                            required_field("phase"),
                                            array_form_field("blocked_reason"),
                                            array_form_field("result"),
                                            array_form_field("error"),
                                            array_form_field("undo_id"),
                                            array_form_field("duration_ms")};

// These rows are tied in the same way to the switch in read_undo: strategy is case 0 and aliases
// is case 4, which the default branch handles.
constexpr std::array<FieldSpec, 5> kUndoFields{required_field("strategy"),
                                               required_field("note"),
                                               {"note_windows", Presence::optional},
                                               {"data", Presence::optional},
                                               {"aliases", Presence::optional}};

// A value that isn't an object is refused. The first member that isn't text ends the read with its
// error, so a half-filled map never reaches the caller.
FieldResult<std::map<std::string, std::string>> read_aliases(const Tree& value) {
  const auto* members = value.as_object();
  if (members == nullptr) return std::unexpected(detail::invalid_type(value, "a map"));
  std::map<std::string, std::string> aliases;
  for (const auto& member : *members) {
    MENDLY_TRY(auto text, detail::read_text(member.value));
    aliases.insert_or_assign(member.key, std::move(text));  // a repeated key keeps the later value
  }
  return aliases;
}

// Null means the call has no undo and gives an empty optional. Otherwise the object and array
// forms both fill the same local through convert, and it is returned only once all fields have
// been read without error.
FieldResult<std::optional<common::Undo>> read_undo(const Tree& value) {
  if (value.is_null()) return std::optional<common::Undo>{};
  common::Undo undo;
  const detail::ConvertField convert = [&](std::size_t i, const Tree& v) -> FieldResult<void> {
    switch (i) {
      case 0: {
        MENDLY_TRY(undo.strategy, read_entry_undo_strategy(v));
        return {};
      }
      case 1: {
        MENDLY_TRY(undo.note, detail::read_text(v));
        return {};
      }
      case 2: {
        MENDLY_TRY(undo.note_windows, detail::read_optional_text(v));
        return {};
      }
      case 3:
        // Null clears the field instead of storing a JSON null, which would count as data being
        // present.
        if (v.is_null())
          undo.data.reset();
        else
          undo.data = json::to_json(v);
        return {};
      // Takes index 4, aliases. A further row in kUndoFields without its own case would end up
      // here and be read as aliases.
      default: {
        MENDLY_TRY(undo.aliases, read_aliases(v));
        return {};
      }
    }
  };
  if (const auto* members = value.as_object()) {
    MENDLY_TRY_VOID(detail::read_object_fields(*members, kUndoFields, convert));
  } else if (const auto* values = value.as_array()) {
    MENDLY_TRY_VOID(detail::read_array_fields(*values, kUndoFields, "struct Undo with 5 elements", convert));
  } else {
    return std::unexpected(detail::invalid_type(value, "struct Undo"));
  }
  return std::optional<common::Undo>{std::move(undo)};
}

FieldResult<std::optional<nlohmann::json>> read_optional_map_call_entry(const Tree& value) {
  if (value.is_null()) return std::optional<nlohmann::json>{};
  MENDLY_TRY(auto map, detail::read_map(value));
  return std::optional<nlohmann::json>{std::move(map)};
}

// Handles null itself, so the given reader is called only for a real value. For duration_ms, null
// gives an empty optional, while 250 goes to read_u64 and comes back as an optional holding 250.
template <typename T, typename Read>
FieldResult<std::optional<T>> optional_of(const Tree& value, Read read) {
  if (value.is_null()) return std::optional<T>{};
  MENDLY_TRY(auto got, read(value));
  return std::optional<T>{std::move(got)};
}

// The returned function keeps a reference to the entry, so the entry must outlive it. Both parse
// functions meet this by passing the converter straight into the read while their local entry is
// alive.
detail::ConvertField converter(CallEntry& e) {
  return [&e](std::size_t i, const Tree& v) -> FieldResult<void> {
    switch (i) {
      case 0: {
        MENDLY_TRY(e.id, detail::read_text(v));
        return {};
      }
      case 1: {
        MENDLY_TRY(e.function, detail::read_text(v));
        return {};
      }
      case 2: {
        MENDLY_TRY(e.title, detail::read_text(v));
        return {};
      }
      case 3: {
        MENDLY_TRY(e.summary, detail::read_text(v));
        return {};
      }
      case 4: {
        MENDLY_TRY(e.function_kind, read_entry_function_kind(v));
        return {};
      }
      case 5: {
        MENDLY_TRY(e.risk, read_entry_risk(v));
        return {};
      }
      case 6: {
        MENDLY_TRY(e.needs_admin, detail::read_bool(v));
        return {};
      }
      case 7: {
        MENDLY_TRY(e.permission_group, detail::read_optional_text(v));
        return {};
      }
      case 8: {
        MENDLY_TRY(e.params, detail::read_map(v));
        return {};
      }
      case 9: {
        MENDLY_TRY(e.why, detail::read_optional_text(v));
        return {};
      }
      case 10: {
        MENDLY_TRY(e.undo, read_undo(v));
        return {};
      }
      case 11: {
        MENDLY_TRY(e.phase, read_entry_word<CallPhase>(v));
        return {};
      }
      case 12: {
        MENDLY_TRY(e.blocked_reason, detail::read_optional_text(v));
        return {};
      }
      case 13: {
        MENDLY_TRY(e.result, read_optional_map_call_entry(v));
        return {};
      }
      case 14: {
        MENDLY_TRY(e.error, optional_of<ErrorInfo>(v, read_error_info));
        return {};
      }
      case 15: {
        MENDLY_TRY(e.undo_id, optional_of<std::int64_t>(v, detail::read_i64));
        return {};
      }
      // Index 16, duration_ms, the last row of kFields.
      default: {
        MENDLY_TRY(e.duration_ms, optional_of<std::uint64_t>(v, detail::read_u64));
        return {};
      }
    }
  };
}

// The key goes in without escaping, so it must be a plain name such as the literals used below.
// The key "risk" appends ,"risk": and leaves the value to the caller.
void field(std::string& out, std::string_view key) {
  out.push_back(',');
  out.push_back('"');
  out.append(key);
  out += "\":";
}

void text_field(std::string& out, std::string_view key, std::string_view text) {
  field(out, key);
  json::append_string(out, text);
}

}  // namespace

void write_undo_field(std::string& out, const common::Undo& undo) {
  field(out, "undo");
  // Appended as it stands because write_undo gives finished JSON; append_string would turn it into
  // a quoted string.
  out += common::write_undo(undo);
}

void write_params_field(std::string& out, const nlohmann::json& params) {
  field(out, "params");
  json::append_compact(out, params);
}

// Members come out in the order of kFields. write_entry calls this after it has written the kind
// member, which is what makes the leading comma of "id" valid.
void write_call_entry_members(std::string& out, const CallEntry& e) {
  text_field(out, "id", e.id);
  text_field(out, "function", e.function);
  text_field(out, "title", e.title);
  text_field(out, "summary", e.summary);
  text_field(out, "function_kind", common::function_kind_name(e.function_kind));
  text_field(out, "risk", common::risk_name(e.risk));
  field(out, "needs_admin");
  out += e.needs_admin ? "true" : "false";
  if (e.permission_group) text_field(out, "permission_group", *e.permission_group);
  write_params_field(out, e.params);
  if (e.why) text_field(out, "why", *e.why);
  if (e.undo) write_undo_field(out, *e.undo);
  text_field(out, "phase", name_of(e.phase));
  if (e.blocked_reason) text_field(out, "blocked_reason", *e.blocked_reason);
  if (e.result) {
    field(out, "result");
    json::append_compact(out, *e.result);
  }
  if (e.error) {
    field(out, "error");
    write_error_info(out, *e.error);
  }
  // The test is for presence, not for the value, so an id of 0 is still written. The same goes for
  // a duration of 0 below.
  if (e.undo_id) {
    field(out, "undo_id");
    out += std::to_string(*e.undo_id);
  }
  if (e.duration_ms) {
    field(out, "duration_ms");
    out += std::to_string(*e.duration_ms);
  }
}

// A failed field returns its error and drops the partly filled entry.
std::expected<CallEntry, std::string> parse_call_entry(const Tree::Object& members) {
  CallEntry entry;
  MENDLY_TRY_VOID(detail::read_object_fields(members, kFields, converter(entry)));
  return entry;
}

// Takes the values in the order of kFields, without the entry's kind, which read_content_entry has
// already taken off the front.
std::expected<CallEntry, std::string> parse_call_entry(std::span<const Tree> values) {
  CallEntry entry;
  MENDLY_TRY_VOID(
      detail::read_array_fields(values, kFields, "struct CallEntry with 17 elements", converter(entry)));
  return entry;
}

}  // namespace mendly::app::core
