// The catalog document decoder. It reads field by field over the strict reader's cursor and
// reports faults exactly as the reader our catalogs were first written against (serde_json with
// derived records) does: its messages, and the position where each one is placed. That shape
// explains the locate_in_object/locate_in_array calls: a record-level fault (missing or
// duplicate field, wrong length) is placed after the record's reader has closed it.
#include <fmt/format.h>

#include <array>
#include <bitset>
#include <new>

#include "mendly/base/expected.h"
#include "mendly/common/catalog.h"

namespace mendly::common {
namespace {

using base::json::Number;
using base::json::Reader;
using base::json::ReadError;
using base::json::ReadResult;
using Ok = std::monostate;

// The message alone is filled in here; the position is added later by locate_in_object,
// locate_in_array or the final locate in read_document, whichever the fault reaches first on its
// way out.
ReadError unplaced(std::string message) {
  return ReadError{std::move(message)};
}
ReadError missing_field(std::string_view name) {
  return unplaced(fmt::format("missing field `{}`", name));
}
ReadError duplicate_field(std::string_view name) {
  return unplaced(fmt::format("duplicate field `{}`", name));
}

// serde's description of a value that was read whole.
std::string describe(const nlohmann::json& v) {
  using V = nlohmann::json::value_t;
  // The default branch takes what JSON text has no form for, such as nlohmann's binary and
  // discarded kinds, so it is a fallback and not a case that parsed values are expected to reach.
  switch (v.type()) {
    case V::null:
      return "null";
    case V::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case V::number_unsigned:
      return base::json::describe_unsigned(v.get<std::uint64_t>());
    case V::number_integer:
      return base::json::describe_signed(v.get<std::int64_t>());
    case V::number_float:
      return base::json::describe_float(v.get<double>());
    case V::string:
      return base::json::describe_string(v.get_ref<const std::string&>());
    case V::array:
      return "sequence";
    case V::object:
      return "map";
    default:
      return "value";
  }
}

ReadResult<std::string> read_text(Reader& r) {
  return r.read_string("a string");
}

// A null is taken as an empty optional instead of a fault. Anything else goes to read_text and
// must be a string, so a number here still reports "expected a string".
ReadResult<std::optional<std::string>> read_optional_text(Reader& r) {
  MENDLY_TRY(const bool null, r.take_null());
  if (null) return std::optional<std::string>{};
  MENDLY_TRY(auto text, read_text(r));
  return std::optional<std::string>{std::move(text)};
}

ReadResult<std::optional<bool>> read_optional_bool(Reader& r) {
  MENDLY_TRY(const bool null, r.take_null());
  if (null) return std::optional<bool>{};
  MENDLY_TRY(const bool value, r.read_bool());
  return std::optional<bool>{value};
}

// The number arrives as one of three alternatives and each has its own outcome. An unsigned
// 4294967295 is accepted, while 4294967296 is an invalid value. The signed alternative is refused
// as an invalid value whatever it holds, and a double is refused as an invalid type even when its
// value is whole.
ReadResult<std::uint32_t> read_u32(Reader& r) {
  MENDLY_TRY(const Number number, r.read_number("u32"));
  if (const auto* u = std::get_if<std::uint64_t>(&number)) {
    if (*u <= UINT32_MAX) return static_cast<std::uint32_t>(*u);
    return std::unexpected(
        r.error(fmt::format("invalid value: {}, expected u32", base::json::describe_unsigned(*u))));
  }
  if (const auto* i = std::get_if<std::int64_t>(&number)) {
    return std::unexpected(
        r.error(fmt::format("invalid value: {}, expected u32", base::json::describe_signed(*i))));
  }
  return std::unexpected(r.error(
      fmt::format("invalid type: {}, expected u32", base::json::describe_float(std::get<double>(number)))));
}

// Used for free-form values, where a name repeated inside an object keeps its last value. The
// records differ: read_record treats a repeated known name as a fault.
ReadResult<nlohmann::json> read_any(Reader& r) {
  return r.read_value(base::json::DuplicateKeys::keep_last);
}

// Rule E: "word" or {"word": null}.
template <typename E>
ReadResult<E> read_enum(Reader& r, std::expected<E, std::string> (*from_str)(std::string_view)) {
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next == '"') {
    MENDLY_TRY(const auto word, r.read_string());
    // from_str returns only a message, so r.error has to give it a position here, once the word
    // itself has been read.
    auto value = from_str(word);
    if (!value) return std::unexpected(r.error(std::move(value).error()));
    return *value;
  }
  if (*next != '{') return std::unexpected(r.peek_error("expected value"));
  MENDLY_TRY(Ok begun, r.begin_object());
  (void)begun;
  // The name is read as a plain string and not through next_key, so an empty object is a fault
  // here instead of an object with no members.
  MENDLY_TRY(const auto word, r.read_string("variant identifier"));
  auto value = from_str(word);
  if (!value) return std::unexpected(r.error(std::move(value).error()));
  MENDLY_TRY(Ok colon, r.colon());
  MENDLY_TRY(Ok unit, r.read_null("unit"));
  (void)colon;
  (void)unit;
  const auto after = r.peek();
  // Exactly one member is allowed. `after` is empty at the end of input and then compares unequal
  // to '}', so the two returns below tell a second member, as in {"low": null, "x": null}, from a
  // text that stops early.
  if (after == '}') {
    MENDLY_TRY(Ok closed, r.end_object());
    (void)closed;
    return *value;
  }
  if (after) return std::unexpected(r.error("expected value"));
  return std::unexpected(r.error("EOF while parsing an object"));
}

// A JSON array, each element read by `element`.
template <typename T, typename F>
ReadResult<std::vector<T>> read_sequence(Reader& r, F&& element) {
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next != '[') return std::unexpected(r.invalid_type("a sequence"));
  MENDLY_TRY(Ok begun, r.begin_array());
  (void)begun;
  std::vector<T> out;
  while (true) {
    auto more = r.next_element();
    // `more` is tested twice for different things: `!more` means the reader failed, `!*more` means
    // the array has no further element. Swapping or merging the tests would turn a syntax fault
    // into a normal end.
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
    auto value = element(r);
    // Faults of next_element are returned as they are. An element's own fault passes through
    // locate_in_array first, since it may still lack a position.
    if (!value) return std::unexpected(r.locate_in_array(std::move(value).error()));
    out.push_back(std::move(*value));
  }
  MENDLY_TRY(Ok closed, r.end_array());
  (void)closed;
  return out;
}

// A JSON object of name to value; a repeated name keeps the later value.
template <typename Map, typename F>
ReadResult<Map> read_map(Reader& r, F&& value_of) {
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next != '{') return std::unexpected(r.invalid_type("a map"));
  MENDLY_TRY(Ok begun, r.begin_object());
  (void)begun;
  Map out;
  while (true) {
    MENDLY_TRY(auto key, r.next_key());
    // An empty key means that the object has no more members. The closing brace is still unread at
    // this point, which is why end_object follows the loop.
    if (!key) break;
    MENDLY_TRY(Ok colon, r.colon());
    (void)colon;
    auto value = value_of(r);
    if (!value) return std::unexpected(r.locate_in_object(std::move(value).error()));
    // insert_or_assign is what makes the later value win; emplace would keep the first one.
    out.insert_or_assign(std::move(*key), std::move(*value));
  }
  MENDLY_TRY(Ok closed, r.end_object());
  (void)closed;
  return out;
}

// There is no take_null step here, so a member read this way may be left out of a record but may
// not be null: "aliases": null fails with an invalid type.
ReadResult<std::map<std::string, std::string>> read_text_map(Reader& r) {
  return read_map<std::map<std::string, std::string>>(r, read_text);
}

// A record read by member name or as an array of its fields in order. `read_field(i)` reads
// field i into the record; `required` marks the fields a document must give; `names` are the
// member names. On success every required field was read.
template <std::size_t N, typename ReadField>
ReadResult<Ok> read_record(Reader& r, std::string_view record, const std::array<std::string_view, N>& names,
                           const std::bitset<N>& required, ReadField&& read_field) {
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next == '{') {
    MENDLY_TRY(Ok begun, r.begin_object());
    (void)begun;
    // One bit per known field, used twice: to refuse a second occurrence while members are read,
    // and to find the missing fields once the object has ended.
    std::bitset<N> seen;
    while (true) {
      MENDLY_TRY(auto key, r.next_key());
      if (!key) break;
      // N is one past the last field and stands for a name that is not in `names`. It must be
      // tested before `seen` is indexed, because bitset::test throws when the position is out of
      // range.
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == *key) {
          index = i;
          break;  // the names are distinct
        }
      }
      // The repeated name is refused before its colon and value are read, so a bad second value is
      // not what gets reported.
      if (index != N && seen.test(index))
        return std::unexpected(r.locate_in_object(duplicate_field(names[index])));
      MENDLY_TRY(Ok colon, r.colon());
      (void)colon;
      // An unknown member is ignored, but its value still has to be consumed to reach the next
      // key. Unknown names have no bit in `seen`, so repeating one is not a fault.
      if (index == N) {
        MENDLY_TRY(Ok skipped, r.skip_value());
        (void)skipped;
        continue;
      }
      // The bit records that the name occurred, not what it held. An optional field given as null
      // therefore counts as seen, and giving it again is a duplicate.
      seen.set(index);
      auto done = read_field(index, r);
      if (!done) return std::unexpected(r.locate_in_object(std::move(done).error()));
    }
    // The scan follows the order of `names`, so when several required fields are absent the first
    // in that order is reported, wherever the gaps are in the text.
    for (std::size_t i = 0; i < N; ++i) {
      if (required.test(i) && !seen.test(i))
        return std::unexpected(r.locate_in_object(missing_field(names[i])));
    }
    MENDLY_TRY(Ok closed, r.end_object());
    (void)closed;
    return Ok{};
  }
  if (*next == '[') {
    MENDLY_TRY(Ok begun, r.begin_array());
    (void)begun;
    for (std::size_t i = 0; i < N; ++i) {
      MENDLY_TRY(const bool more, r.next_element());
      if (!more) {
        // The array may stop early if none of the fields from i onwards is required. For Undo,
        // ["none", "x"] ends at i = 2 and is accepted, because fields 2 to 4 are optional.
        // ["none"] ends at i = 1, where note is required, and gives "invalid length 1, expected
        // struct Undo with 5 elements".
        for (std::size_t k = i; k < N; ++k) {
          if (required.test(k)) {
            return std::unexpected(r.locate_in_array(
                unplaced(fmt::format("invalid length {}, expected {} with {} elements", i, record, N))));
          }
        }
        break;
      }
      auto done = read_field(i, r);
      if (!done) return std::unexpected(r.locate_in_array(std::move(done).error()));
    }
    // After N fields the loop does not ask for another element, so anything beyond them is left
    // for end_array to deal with.
    MENDLY_TRY(Ok closed, r.end_array());
    (void)closed;
    return Ok{};
  }
  // Neither an object nor an array was found, and `record` serves as the expected type in the
  // message. Callers therefore pass it in full, as in "struct Undo".
  return std::unexpected(r.invalid_type(record));
}

// --- impl ------------------------------------------------------------------------------------

enum class ImplVariant { builtin, script };

// The tag is accepted as a plain string only. The {"word": null} form that read_enum allows is not
// available here.
ReadResult<ImplVariant> read_impl_tag(Reader& r) {
  MENDLY_TRY(const auto word, r.read_string("variant identifier"));
  if (word == "builtin") return ImplVariant::builtin;
  if (word == "script") return ImplVariant::script;
  return std::unexpected(r.error(fmt::format("unknown variant `{}`, expected `builtin` or `script`", word)));
}

// Does for a value already held in memory what read_text does on the reader. The cursor has moved
// on by then, so the fault carries no position.
ReadResult<std::string> text_of(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(unplaced(fmt::format("invalid type: {}, expected a string", describe(value))));
}

// One Impl: "type" may stand anywhere among the members, so everything is read before the
// variant is built; faults of the variant's own fields come without a position, as the
// enclosing map places them.
ReadResult<Impl> read_impl(Reader& r) {
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  std::optional<ImplVariant> tag;
  if (*next == '{') {
    // Members are kept as a list of pairs and not as a JSON object, so that repeated names
    // survive. The script branch needs them to refuse a second "file" or "sha256".
    std::vector<std::pair<std::string, nlohmann::json>> rest;
    MENDLY_TRY(Ok begun, r.begin_object());
    (void)begun;
    while (true) {
      MENDLY_TRY(auto key, r.next_key());
      if (!key) break;
      // The tag itself is checked for repetition during the loop, before the variant is known, and
      // so this fault is placed at once, unlike those of the script's fields.
      if (*key == "type" && tag) return std::unexpected(r.locate_in_object(duplicate_field("type")));
      MENDLY_TRY(Ok colon, r.colon());
      (void)colon;
      if (*key == "type") {
        MENDLY_TRY(tag, read_impl_tag(r));
      } else {
        MENDLY_TRY(auto value, read_any(r));
        rest.emplace_back(std::move(*key), std::move(value));
      }
    }
    if (!tag) return std::unexpected(r.locate_in_object(missing_field("type")));
    MENDLY_TRY(Ok closed, r.end_object());
    (void)closed;
    // For a builtin the other members are dropped unexamined, so {"type": "builtin", "file": 1} is
    // accepted. They must still be valid JSON, since read_any has already read them.
    if (*tag == ImplVariant::builtin) return Impl{BuiltinImpl{}};
    std::optional<std::string> file, sha256;
    for (const auto& [name, value] : rest) {
      // `slot` points at the local that the name belongs to, or is null for a name that is
      // neither, which is skipped. A filled slot means the name occurred before.
      std::optional<std::string>* slot = name == "file" ? &file : name == "sha256" ? &sha256 : nullptr;
      if (!slot) continue;
      if (*slot) return std::unexpected(duplicate_field(name));
      MENDLY_TRY(auto text, text_of(value));
      *slot = std::move(text);
    }
    // Testing `file` first fixes which name is reported when both are absent.
    if (!file) return std::unexpected(missing_field("file"));
    if (!sha256) return std::unexpected(missing_field("sha256"));
    return Impl{ScriptImpl{std::move(*file), std::move(*sha256)}};
  }
  if (*next == '[') {
    std::vector<nlohmann::json> rest;
    MENDLY_TRY(Ok begun, r.begin_array());
    (void)begun;
    MENDLY_TRY(const bool any, r.next_element());
    // In array form the tag must be the first element, so an empty array counts as a missing
    // "type" and not as a wrong length.
    if (!any) return std::unexpected(r.locate_in_array(missing_field("type")));
    MENDLY_TRY(tag, read_impl_tag(r));
    while (true) {
      MENDLY_TRY(const bool more, r.next_element());
      if (!more) break;
      MENDLY_TRY(auto value, read_any(r));
      rest.push_back(std::move(value));
    }
    MENDLY_TRY(Ok closed, r.end_array());
    (void)closed;
    if (*tag == ImplVariant::builtin) {
      // The tag is not part of `rest`, so it is not counted: ["builtin"] passes, and ["builtin",
      // 1] reports "invalid length 1, expected 0 elements in sequence".
      if (!rest.empty())
        return std::unexpected(
            unplaced(fmt::format("invalid length {}, expected 0 elements in sequence", rest.size())));
      return Impl{BuiltinImpl{}};
    }
    ScriptImpl script;
    // Element 0 is the file and element 1 the sha256. With ["script", "a"] the loop reads "a" and
    // then stops at i = 1 with "invalid length 1". A wrong type in element 0 is reported before a
    // missing element 1.
    for (std::size_t i = 0; i < 2; ++i) {
      if (i >= rest.size()) {
        return std::unexpected(unplaced(
            fmt::format("invalid length {}, expected struct variant Impl::Script with 2 elements", i)));
      }
      MENDLY_TRY(auto text, text_of(rest[i]));
      (i == 0 ? script.file : script.sha256) = std::move(text);
    }
    // Surplus elements are tested last, after both texts were converted, so a wrong type among the
    // first two takes precedence. Three values after the tag give "invalid length 3".
    if (rest.size() > 2) {
      return std::unexpected(
          unplaced(fmt::format("invalid length {}, expected 2 elements in sequence", rest.size())));
    }
    return Impl{std::move(script)};
  }
  return std::unexpected(r.invalid_type("internally tagged enum Impl"));
}

// Written out instead of using read_map because the keys become Platform values. The whole map may
// be null, which gives an empty optional.
ReadResult<std::optional<ImplMap>> read_impl_map(Reader& r) {
  MENDLY_TRY(const bool null, r.take_null());
  if (null) return std::optional<ImplMap>{};
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next != '{') return std::unexpected(r.invalid_type("a map"));
  MENDLY_TRY(Ok begun, r.begin_object());
  (void)begun;
  ImplMap out;
  while (true) {
    MENDLY_TRY(auto key, r.next_key());
    if (!key) break;
    // The key is converted before its colon is read, and an unknown platform is a fault, not a
    // member to skip as in read_record.
    auto platform = platform_from_str(*key);
    if (!platform) return std::unexpected(r.error(std::move(platform).error()));
    MENDLY_TRY(Ok colon, r.colon());
    (void)colon;
    auto impl = read_impl(r);
    // This is the enclosing map that gives a position to the faults read_impl returns without one,
    // such as a missing "file".
    if (!impl) return std::unexpected(r.locate_in_object(std::move(impl).error()));
    out.insert_or_assign(*platform, std::move(*impl));
  }
  MENDLY_TRY(Ok closed, r.end_object());
  (void)closed;
  return std::optional<ImplMap>{std::move(out)};
}

// --- undo ------------------------------------------------------------------------------------

ReadResult<Undo> read_undo_record(Reader& r) {
  // The position of a name here is also its case number in read_field, its bit in the required
  // mask and its place in the array form. Reordering the names means changing all of these
  // together.
  static constexpr std::array<std::string_view, 5> kNames{"strategy", "note", "note_windows", "data",
                                                          "aliases"};
  Undo undo;
  const auto read_field = [&undo](std::size_t i, Reader& rr) -> ReadResult<Ok> {
    switch (i) {
      case 0: {
        MENDLY_TRY(undo.strategy, read_enum(rr, undo_strategy_from_str));
        break;
      }
      case 1: {
        MENDLY_TRY(undo.note, read_text(rr));
        break;
      }
      case 2: {
        MENDLY_TRY(undo.note_windows, read_optional_text(rr));
        break;
      }
      case 3: {
        // read_any would accept null and store a JSON null. Taking it first leaves `data` empty
        // instead, and write_undo then omits the member.
        MENDLY_TRY(const bool null, rr.take_null());
        if (null) {
          undo.data.reset();
        } else {
          MENDLY_TRY(undo.data, read_any(rr));
        }
        break;
      }
      // The default is field 4, aliases; read_record passes no index of 5 or more.
      default: {
        MENDLY_TRY(undo.aliases, read_text_map(rr));
        break;
      }
    }
    return Ok{};
  };
  // The mask 0b00011 sets bits 0 and 1, so strategy and note are required and the other three may
  // be absent.
  MENDLY_TRY(Ok done, read_record<5>(r, "struct Undo", kNames, std::bitset<5>{0b00011}, read_field));
  (void)done;
  return undo;
}

// Allows null for the undo of a function. parse_undo calls read_undo_record directly, so a
// document that is just null is refused there.
ReadResult<std::optional<Undo>> read_undo(Reader& r) {
  MENDLY_TRY(const bool null, r.take_null());
  if (null) return std::optional<Undo>{};
  MENDLY_TRY(auto undo, read_undo_record(r));
  return std::optional<Undo>{std::move(undo)};
}

// --- functions and the document --------------------------------------------------------------

constexpr std::array<std::string_view, 19> kFunctionFields{"id",
                                                           "kind",
                                                           "title",
                                                           "summary",
                                                           "title_windows",
                                                           "summary_windows",
                                                           "platforms",
                                                           "risk",
                                                           "needs_admin",
                                                           "needs_admin_windows",
                                                           "permission_group",
                                                           "params",
                                                           "params_windows",
                                                           "aliases",
                                                           "returns",
                                                           "undo",
                                                           "verify",
                                                           "timeout_sec",
                                                           "impl"};

// id, kind, title, summary, platforms, risk, params, returns, timeout_sec.
constexpr std::bitset<19> kFunctionRequired{0b010'0100'1000'1100'1111};

// Case numbers follow kFunctionFields, and kFunctionRequired uses the same numbers as bits counted
// from the right. Its lowest group 1111 covers fields 0 to 3, and its top group 010 covers 18 to
// 16 and sets only bit 17, timeout_sec. A field inserted in the middle shifts the names, the mask,
// the cases and the array form alike.
ReadResult<CatalogFunction> read_function(Reader& r) {
  CatalogFunction f;
  const auto read_field = [&f](std::size_t i, Reader& rr) -> ReadResult<Ok> {
    switch (i) {
      case 0: {
        MENDLY_TRY(f.id, read_text(rr));
        break;
      }
      case 1: {
        MENDLY_TRY(f.kind, read_enum(rr, function_kind_from_str));
        break;
      }
      case 2: {
        MENDLY_TRY(f.title, read_text(rr));
        break;
      }
      case 3: {
        MENDLY_TRY(f.summary, read_text(rr));
        break;
      }
      case 4: {
        MENDLY_TRY(f.title_windows, read_optional_text(rr));
        break;
      }
      case 5: {
        MENDLY_TRY(f.summary_windows, read_optional_text(rr));
        break;
      }
      case 6: {
        // An empty list or a platform named twice is kept as written; nothing here removes
        // duplicates or asks for at least one entry.
        MENDLY_TRY(f.platforms,
                   read_sequence<Platform>(rr, [](Reader& e) { return read_enum(e, platform_from_str); }));
        break;
      }
      case 7: {
        MENDLY_TRY(f.risk, read_enum(rr, risk_from_str));
        break;
      }
      // This field may be left out but not set to null, in contrast to needs_admin_windows below,
      // whose optional can be empty.
      case 8: {
        MENDLY_TRY(f.needs_admin, rr.read_bool());
        break;
      }
      case 9: {
        MENDLY_TRY(f.needs_admin_windows, read_optional_bool(rr));
        break;
      }
      case 10: {
        MENDLY_TRY(f.permission_group, read_optional_text(rr));
        break;
      }
      // The member must be present, but its shape is not checked: read_any takes any JSON value.
      // `returns` is handled in the same way.
      case 11: {
        MENDLY_TRY(f.params, read_any(rr));
        break;
      }
      // Stricter than params: only null or an object is accepted. Reading through read_map rejects
      // other types with "a map", and a repeated name keeps its last value at the top level as
      // well as inside the values.
      case 12: {
        MENDLY_TRY(const bool null, rr.take_null());
        if (null) {
          f.params_windows.reset();
          break;
        }
        MENDLY_TRY(auto members, read_map<nlohmann::json::object_t>(rr, read_any));
        f.params_windows = nlohmann::json(std::move(members));
        break;
      }
      case 13: {
        MENDLY_TRY(f.aliases, read_text_map(rr));
        break;
      }
      case 14: {
        MENDLY_TRY(f.returns, read_any(rr));
        break;
      }
      case 15: {
        MENDLY_TRY(f.undo, read_undo(rr));
        break;
      }
      case 16: {
        MENDLY_TRY(f.verify, read_optional_text(rr));
        break;
      }
      case 17: {
        MENDLY_TRY(f.timeout_sec, read_u32(rr));
        break;
      }
      // The default is field 18, impl, the one field after the last required one. An array of 18
      // elements is therefore complete and leaves impl out.
      default: {
        MENDLY_TRY(f.impl, read_impl_map(rr));
        break;
      }
    }
    return Ok{};
  };
  MENDLY_TRY(Ok done,
             read_record<19>(r, "struct CatalogFunction", kFunctionFields, kFunctionRequired, read_field));
  (void)done;
  return f;
}

// All three fields are required. The format number is only checked to fit a u32 and is not
// compared with a supported value, and function ids are not checked for repetition.
ReadResult<Catalog> read_catalog(Reader& r) {
  static constexpr std::array<std::string_view, 3> kNames{"format", "version", "functions"};
  Catalog catalog;
  const auto read_field = [&catalog](std::size_t i, Reader& rr) -> ReadResult<Ok> {
    switch (i) {
      case 0: {
        MENDLY_TRY(catalog.format, read_u32(rr));
        break;
      }
      case 1: {
        MENDLY_TRY(catalog.version, read_text(rr));
        break;
      }
      default: {
        MENDLY_TRY(catalog.functions, read_sequence<CatalogFunction>(rr, read_function));
        break;
      }
    }
    return Ok{};
  };
  MENDLY_TRY(Ok done, read_record<3>(r, "struct Catalog", kNames, std::bitset<3>{0b111}, read_field));
  (void)done;
  return catalog;
}

// Shared frame of the two entry points. Only bad_alloc becomes an error value; because the
// function is noexcept, another exception type would terminate the program, so the readers report
// faults through ReadResult and do not throw.
template <typename T>
ReadResult<T> read_document(std::string_view bytes, ReadResult<T> (*read)(Reader&)) noexcept {
  try {
    Reader reader(bytes);
    auto value = read(reader);
    // Last stop for a fault that no enclosing object or array has placed. It needs the same
    // reader, whose cursor still shows where reading stopped.
    if (!value) return std::unexpected(reader.locate(std::move(value).error()));
    // finish runs after a complete value was read and can still fail the document, so the value is
    // returned only once it has succeeded.
    MENDLY_TRY(Ok finished, reader.finish());
    (void)finished;
    return value;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadError{"out of memory"});
  }
}

}  // namespace

ReadResult<Catalog> parse_catalog(std::string_view bytes) noexcept {
  return read_document(bytes, read_catalog);
}

// Reads what write_undo writes: the members that function leaves out when empty are the ones not
// required here.
ReadResult<Undo> parse_undo(std::string_view text) noexcept {
  return read_document(text, read_undo_record);
}

}  // namespace mendly::common
