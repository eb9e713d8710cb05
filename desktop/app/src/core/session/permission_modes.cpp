/*
 * Stores the user's permission mode for a group as a JSON string in the settings table and reads
 * it back. A group with nothing stored counts as `ask`, while a stored value that is not a string
 * or not a known mode is an error for the caller to handle. Positions in the group word list are
 * cast straight to the enum, so the two must keep the same order.
 */
#include "mendly/app/core/session/permission_modes.h"

#include <nlohmann/json.hpp>

#include "../record_fields.h"
#include "mendly/app/core/settings.h"
#include "mendly/base/expected.h"

namespace mendly::app::core {

namespace {

// The settings upsert, as the permission modes have always written it.
constexpr const char* kUpsertMode =
    "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

// The quotes make the word a JSON string, which permission_mode insists on. Nothing is escaped, so
// the mode names must not contain quotes or backslashes.
std::string mode_json_text(PermissionMode mode) {
  std::string text = "\"";
  text += name_of(mode);
  text += '"';
  return text;
}

}  // namespace

std::optional<PermissionGroup> permission_group_index(std::string_view name) noexcept {
  const auto& words = WordList<PermissionGroup>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == name) return static_cast<PermissionGroup>(i);
  }
  return std::nullopt;
}

StoreResult<PermissionMode> permission_mode(Store& store, PermissionGroup group) {
  MENDLY_TRY(const auto stored, get_setting_json(store, permission_setting_key(name_of(group))));
  if (!stored) return PermissionMode::ask;
  if (!stored->is_string())
    return std::unexpected(StoreError::json(detail::invalid_type(*stored, "a string")));
  auto mode = value_of<PermissionMode>(stored->get_ref<const std::string&>());
  if (!mode) return std::unexpected(StoreError::json(std::move(mode).error()));
  return *mode;
}

// Gives the modes in word list order. One group that cannot be read fails the whole list.
StoreResult<std::vector<std::pair<PermissionGroup, PermissionMode>>> list_permission_modes(Store& store) {
  std::vector<std::pair<PermissionGroup, PermissionMode>> modes;
  modes.reserve(WordList<PermissionGroup>::words.size());
  for (std::size_t i = 0; i < WordList<PermissionGroup>::words.size(); ++i) {
    const auto group = static_cast<PermissionGroup>(i);
    MENDLY_TRY(const auto mode, permission_mode(store, group));
    modes.emplace_back(group, mode);
  }
  return modes;
}

StoreResult<void> set_permission_mode(Store& store, PermissionGroup group, PermissionMode mode) {
  const std::string key = permission_setting_key(name_of(group));
  const std::string value = mode_json_text(mode);
  // The guard lives until the method returns, so preparing, binding and running happen under one
  // lock.
  auto held = store.lock();
  MENDLY_TRY(auto statement, held.connection().prepare(kUpsertMode));
  MENDLY_TRY_VOID(statement.bind(1, std::string_view{key}));
  MENDLY_TRY_VOID(statement.bind(2, std::string_view{value}));
  MENDLY_TRY_VOID(statement.bind(3, held.now_ms()));
  MENDLY_TRY_VOID(statement.run());
  return {};
}

}  // namespace mendly::app::core
