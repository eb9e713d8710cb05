/*
 * Keeps settings as JSON text in a SQLite table, one row per key. The typed getters go through
 * get_setting_json and the typed setters through set_setting_json, so both sides agree on the
 * encoding. A missing key gives an empty optional, while unreadable JSON or a value of the wrong
 * type is an error.
 */
#include "mendly/app/core/settings.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "json_text.h"

namespace mendly::app::core {

namespace {

// Only the row's text is read under the lock; decoding waits until it is released.
StoreResult<std::optional<std::string>> read_setting_text(Store& store, std::string_view key) {
  // Declared before the statement, so it is destroyed after it and the statement is gone by the
  // time the lock is released.
  auto held = store.lock();
  MENDLY_TRY(auto statement, held.connection().prepare("SELECT value FROM settings WHERE key = ?1"));
  MENDLY_TRY_VOID(statement.bind(1, key));
  MENDLY_TRY(const auto step, statement.step());
  // No row is a normal answer, not an error. One step is enough because the key is unique, which
  // the ON CONFLICT clause in write_setting_text also relies on.
  if (step == sqlite::StepResult::done) return std::optional<std::string>{};
  MENDLY_TRY(auto text, statement.column_text(0));
  return std::optional<std::string>{std::move(text)};
}

// Inserts the row or, if the key exists, replaces its value and time in the same statement. The
// name excluded stands for the row that could not be inserted, so writing a key twice leaves one
// row with the second value.
StoreResult<void> write_setting_text(Store& store, std::string_view key, std::string_view text) {
  auto held = store.lock();
  MENDLY_TRY(auto statement,
             held.connection().prepare("INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)"
                                       " ON CONFLICT (key) DO UPDATE SET value = excluded.value,"
                                       " updated_at = excluded.updated_at"));
  MENDLY_TRY_VOID(statement.bind(1, key));
  MENDLY_TRY_VOID(statement.bind(2, text));
  MENDLY_TRY_VOID(statement.bind(3, held.now_ms()));
  MENDLY_TRY_VOID(statement.run());
  return {};
}

}  // namespace

// The group "screen" gives the key "permission.screen".
std::string permission_setting_key(std::string_view group) {
  return fmt::format("permission.{}", group);
}

StoreResult<std::optional<nlohmann::json>> get_setting_json(Store& store, std::string_view key) {
  MENDLY_TRY(const auto text, read_setting_text(store, key));
  // Returns before decoding, which keeps a missing row apart from a stored JSON null; the latter
  // comes back as a filled optional holding null.
  if (!text) return std::optional<nlohmann::json>{};
  MENDLY_TRY(auto value, detail::decode_json_text(*text));
  return std::optional<nlohmann::json>{std::move(value)};
}

StoreResult<std::optional<std::string>> get_setting_string(Store& store, std::string_view key) {
  MENDLY_TRY(const auto value, get_setting_json(store, key));
  if (!value) return std::optional<std::string>{};
  // Nothing is converted: a stored number is an error that names the key and the type found, but
  // not the value.
  if (!value->is_string()) {
    return std::unexpected(
        StoreError::json(fmt::format("{} holds a {}, not a string", key, value->type_name())));
  }
  return std::optional<std::string>{value->get<std::string>()};
}

StoreResult<std::optional<bool>> get_setting_bool(Store& store, std::string_view key) {
  MENDLY_TRY(const auto value, get_setting_json(store, key));
  if (!value) return std::optional<bool>{};
  // The same strict rule applies here, so a stored 1 or "true" does not count as a boolean.
  if (!value->is_boolean()) {
    return std::unexpected(
        StoreError::json(fmt::format("{} holds a {}, not a boolean", key, value->type_name())));
  }
  return std::optional<bool>{value->get<bool>()};
}

// The text must already be valid JSON. It is stored as given, and a mistake would only show when a
// getter decodes it.
StoreResult<void> set_setting_text(Store& store, std::string_view key, std::string_view json_text) {
  return write_setting_text(store, key, json_text);
}

StoreResult<void> set_setting_json(Store& store, std::string_view key, const nlohmann::json& value) {
  // Encoding comes before the store is locked, so a value that cannot be encoded leaves the old
  // row untouched.
  MENDLY_TRY(const auto text, detail::encode_json_text(value));
  return write_setting_text(store, key, text);
}

// The value is wrapped as a JSON string, so dark is stored with its quotes and get_setting_string
// can read it back.
StoreResult<void> set_setting_string(Store& store, std::string_view key, std::string_view value) {
  return set_setting_json(store, key, nlohmann::json(std::string{value}));
}

StoreResult<void> set_setting_bool(Store& store, std::string_view key, bool value) {
  return set_setting_json(store, key, nlohmann::json(value));
}

}  // namespace mendly::app::core
