/*
 * Converts JSON values into the enums and small records of a session entry, and writes the two
 * records back as JSON text. Enum words pass through read_with, which takes the word lookup as a
 * parameter, while records pass through read_pair, which hands each field to a callback by index.
 * Failures travel up as plain text in std::expected, so a caller gets either a complete value or a
 * message.
 */
#include "mendly/app/core/session/session_words.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "../record_fields.h"
#include "mendly/base/expected.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core {

namespace {

using base::json::Tree;
using detail::FieldResult;
using detail::FieldSpec;
using detail::Presence;

// The order matters: the callback in read_error_info stores index 0 as the code and the other
// index as the message.
constexpr std::array<FieldSpec, 2> kErrorInfoFields{
    {{"code", Presence::required}, {"message", Presence::required}}};
constexpr std::array<FieldSpec, 2> kPermissionsFields{
    {{"screen", Presence::required}, {"accessibility", Presence::required}}};

// The entry word rule over a lookup that is not a WordList (the catalog's).
template <typename E, typename Lookup>
std::expected<E, std::string> read_with(const Tree& value, Lookup lookup) {
  // A word may come as "x", as {"x": null} or as {"x": {}}, and all three give the same result.
  if (const auto* text = value.as_string()) return lookup(*text);
  const auto* members = value.as_object();
  if (members == nullptr) return std::unexpected(detail::invalid_type(value, "string or map"));
  // Rejects an empty map as well as one with several keys, so front() below has an element to
  // return.
  if (members->size() != 1)
    return std::unexpected(std::string("invalid value: map, expected map with a single key"));
  const auto& only = members->front();
  // The key is looked up before its content is checked, so an unknown word is reported first even
  // when the content is wrong too.
  MENDLY_TRY(const E word, lookup(only.key));
  const auto* inner = only.value.as_object();
  // The word carries no data, so {"x": 1} and {"x": {"a": 1}} are both errors.
  if (!only.value.is_null() && (inner == nullptr || !inner->empty())) {
    return std::unexpected(detail::invalid_type(only.value, "unit"));
  }
  return word;
}

// Accepts a record as an object, matched by field name, or as an array, matched by position. The
// name is used only in error texts.
template <typename Record>
FieldResult<void> read_pair(const Tree& value, std::span<const FieldSpec> fields, std::string_view name,
                            const detail::ConvertField& convert) {
  if (const auto* members = value.as_object()) return detail::read_object_fields(*members, fields, convert);
  if (const auto* values = value.as_array()) {
    return detail::read_array_fields(*values, fields, fmt::format("struct {} with 2 elements", name),
                                     convert);
  }
  return std::unexpected(detail::invalid_type(value, fmt::format("struct {}", name)));
}

}  // namespace

// Null means no type was given and yields an empty optional, while an unknown word is still an
// error.
std::expected<std::optional<AttachmentMime>, std::string> read_attachment_mime_argument(
    const nlohmann::json& value) {
  if (value.is_null()) return std::optional<AttachmentMime>{};
  MENDLY_TRY(const auto mime, read_argument_word<AttachmentMime>(value));
  return std::optional<AttachmentMime>{mime};
}

std::expected<common::FunctionKind, std::string> read_entry_function_kind(const Tree& value) {
  return read_with<common::FunctionKind>(value, common::function_kind_from_str);
}

std::expected<common::Risk, std::string> read_entry_risk(const Tree& value) {
  return read_with<common::Risk>(value, common::risk_from_str);
}

std::expected<common::UndoStrategy, std::string> read_entry_undo_strategy(const Tree& value) {
  return read_with<common::UndoStrategy>(value, common::undo_strategy_from_str);
}

// Appends to out without clearing it, so the caller can build a larger document around it. Both
// values go through append_string because they are free text that may need escaping.
void write_error_info(std::string& out, const ErrorInfo& error) {
  out += "{\"code\":";
  base::json::append_string(out, error.code);
  out += ",\"message\":";
  base::json::append_string(out, error.message);
  out.push_back('}');
}

// The first piece opens the object and the second closes it, so the two must stay together and in
// this order.
void write_permissions(std::string& out, const Permissions& permissions) {
  out += permissions.screen ? "{\"screen\":true" : "{\"screen\":false";
  out += permissions.accessibility ? ",\"accessibility\":true}" : ",\"accessibility\":false}";
}

// The callback fills the local record through a reference. It is returned only after read_pair
// succeeds, so a half-read record does not get out.
std::expected<ErrorInfo, std::string> read_error_info(const Tree& value) {
  ErrorInfo error;
  MENDLY_TRY_VOID(read_pair<ErrorInfo>(value, kErrorInfoFields, "ErrorInfo",
                                       [&](std::size_t i, const Tree& v) -> FieldResult<void> {
                                         MENDLY_TRY(auto text, detail::read_text(v));
                                         (i == 0 ? error.code : error.message) = std::move(text);
                                         return {};
                                       }));
  return error;
}

std::expected<Permissions, std::string> read_permissions(const Tree& value) {
  Permissions permissions;
  // Index 0 is the screen flag, as in kPermissionsFields; swapping the fields there would swap the
  // two permissions here.
  MENDLY_TRY_VOID(read_pair<Permissions>(value, kPermissionsFields, "Permissions",
                                         [&](std::size_t i, const Tree& v) -> FieldResult<void> {
                                           MENDLY_TRY(const bool flag, detail::read_bool(v));
                                           (i == 0 ? permissions.screen : permissions.accessibility) = flag;
                                           return {};
                                         }));
  return permissions;
}

}  // namespace mendly::app::core
