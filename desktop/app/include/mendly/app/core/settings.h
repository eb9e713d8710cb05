#pragma once
// Settings: one row per key in the settings table, the value kept as JSON text. Reads decode
// after the lock is released; writes upsert the row with the time of the write.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/core/store.h"

namespace mendly::app::core {

// The keys the program uses; nothing else reads or writes the table.
namespace setting_keys {
inline constexpr std::string_view server_url = "server_url";
inline constexpr std::string_view language = "language";
inline constexpr std::string_view watch_on = "watch_on";
inline constexpr std::string_view watch = "watch";
inline constexpr std::string_view last_scan = "last_scan";
inline constexpr std::string_view open_at_login_wanted = "open_at_login.wanted";
inline constexpr std::string_view open_at_login_show_next_start = "open_at_login.show_next_start";
}  // namespace setting_keys

// "permission." followed by the group's name (printer, network, power, ...).
[[nodiscard]] std::string permission_setting_key(std::string_view group);

// The stored value as one JSON value of any kind; none when the key was never written.
[[nodiscard]] StoreResult<std::optional<nlohmann::json>> get_setting_json(Store& store, std::string_view key);
[[nodiscard]] StoreResult<std::optional<std::string>> get_setting_string(Store& store, std::string_view key);
[[nodiscard]] StoreResult<std::optional<bool>> get_setting_bool(Store& store, std::string_view key);

// A value already written as compact JSON text, stored as it is (a record whose member order is
// part of its form).
[[nodiscard]] StoreResult<void> set_setting_text(Store& store, std::string_view key,
                                                 std::string_view json_text);
[[nodiscard]] StoreResult<void> set_setting_json(Store& store, std::string_view key,
                                                 const nlohmann::json& value);
[[nodiscard]] StoreResult<void> set_setting_string(Store& store, std::string_view key,
                                                   std::string_view value);
[[nodiscard]] StoreResult<void> set_setting_bool(Store& store, std::string_view key, bool value);

}  // namespace mendly::app::core
