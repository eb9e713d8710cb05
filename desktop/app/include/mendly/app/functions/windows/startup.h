#pragma once
// The programs Windows starts when the user signs in: the Run keys, the Startup folders and the
// startup tasks of packaged apps, gathered as raw entries, named, grouped into apps
// (system.login_items), and switched on or off one app at a time (system.set_login_item) by their
// approval values, never by deleting anything. Reading never fails: a place that cannot be read
// gives no entries.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/registry.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/registry.h"

namespace mendly::app::functions {

// Where an entry was found, in the order they are gathered.
enum class StartupSource { UserRun, MachineRun, MachineRun32, UserStartupFolder, CommonStartupFolder, PackagedTask };

// MachineRun, MachineRun32 and CommonStartupFolder.
[[nodiscard]] bool startup_source_for_all_users(StartupSource source) noexcept;

struct StartupEntry {
  std::string name;  // the value's name, the file's name, or family/task id
  std::optional<std::string> command;        // a Run value's text, unexpanded
  std::optional<std::uint32_t> task_state;   // a packaged task's State
  bool enabled = true;
  StartupSource source = StartupSource::UserRun;
  friend bool operator==(const StartupEntry&, const StartupEntry&) = default;
};

struct StartupIdentity {
  std::string name;  // not cleaned; may be empty
  bool helper = false;
  friend bool operator==(const StartupIdentity&, const StartupIdentity&) = default;
};

struct StartupItem {
  std::string name;
  std::vector<std::size_t> entries;  // positions in the grouped entry list
  bool enabled = false;
  bool helper = false;
  bool all_users = false;
  friend bool operator==(const StartupItem&, const StartupItem&) = default;
};

using StartupNaming = std::function<StartupIdentity(const StartupEntry&)>;

// The values of <root>\...\Explorer\StartupApproved\<subkey>; empty when the key cannot be opened.
[[nodiscard]] std::vector<RegValue> read_startup_approved(const platform::Registry& registry, platform::Hive root,
                                                          std::string_view subkey);
// The approval rule: the first approved value named like the entry (ASCII case ignored) decides
// when it is REG_BINARY with a byte, by the lowest bit of that byte (0: enabled).
[[nodiscard]] bool startup_approved_enabled(std::span<const RegValue> approved, std::string_view name);

[[nodiscard]] std::vector<StartupEntry> collect_startup_entries(const platform::Platform& windows);
[[nodiscard]] std::vector<StartupItem> group_startup_entries(std::span<const StartupEntry> entries,
                                                             const StartupNaming& naming);
[[nodiscard]] std::string clean_startup_name(std::string_view text);
// {"items": [{"all_users"?, "enabled", "kind", "name"}]}.
[[nodiscard]] nlohmann::json list_login_items(const platform::Platform& windows);

// Naming an entry.
using StartupFileTest = std::function<bool(std::string_view path)>;
using StartupEnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
[[nodiscard]] std::optional<std::string> resolve_startup_program(std::string_view command,
                                                                 const StartupFileTest& is_file,
                                                                 const StartupEnvLookup& lookup,
                                                                 std::string_view windows_folder);
[[nodiscard]] bool path_is_file(const platform::Platform& windows, std::string_view path);
[[nodiscard]] std::optional<std::string> env_var_text(const platform::Platform& windows, std::string_view name);
[[nodiscard]] std::optional<std::string> updater_app_name(std::string_view command);
// The Windows folder of 1 to 259 UTF-16 units, else C:\Windows.
[[nodiscard]] std::string startup_windows_folder(const platform::Platform& windows);
[[nodiscard]] StartupIdentity identify_startup_command(const platform::Platform& windows,
                                                       const StartupEntry& entry);

// Names of packaged startup tasks.
[[nodiscard]] std::string packaged_task_name(const platform::Platform& windows, std::string_view entry_name);
[[nodiscard]] std::optional<std::string> parse_startup_tasks(std::string_view manifest, std::string_view task_id);
[[nodiscard]] std::optional<std::string> xml_attribute_value(std::string_view tag, std::string_view name);
[[nodiscard]] std::string decode_xml_entities(std::string_view text);
[[nodiscard]] std::vector<std::string> resource_name_candidates(std::string_view package,
                                                                std::string_view display_name);

// Changing an app's startup.
inline constexpr std::string_view kLoginItemNotFoundCode = "not_found";
inline constexpr std::string_view kLoginItemAllUsersCode = "all_users";
inline constexpr std::string_view kLoginItemPolicyCode = "policy";
inline constexpr std::string_view kLoginItemWriteFailedCode = "write_failed";
inline constexpr std::string_view kLoginItemNotChangedCode = "not_changed";

// The 12-byte StartupApproved record: 2 or 3, three zeros, the FILETIME (zero when enabling).
[[nodiscard]] std::array<std::uint8_t, 12> startup_approved_record(bool enabled, std::uint64_t file_time) noexcept;
[[nodiscard]] std::expected<std::vector<std::size_t>, ToolError> plan_login_item_change(
    std::span<const StartupEntry> entries, const StartupItem& item, bool wanted);
// Under HKEY_CURRENT_USER; `create` makes the key and its parents, else the key must exist.
[[nodiscard]] std::expected<void, ToolError> write_startup_value(platform::Registry& registry, std::string_view path,
                                                                 std::string_view value_name, platform::ValueType type,
                                                                 std::span<const std::uint8_t> data, bool create);
// {"changed", "enabled", "name"}: `changed` tells whether anything was written, so that the undo
// of a request that found the app already in its state changes nothing either.
// `note` hears {"changed": true} before the first entry is written.
[[nodiscard]] ToolResult set_login_item(const platform::Platform& windows, std::string_view name, bool enabled,
                                        const UndoNote& note = {});

[[nodiscard]] ToolResult run_system_login_items(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult run_system_set_login_item(const platform::Platform& windows, const nlohmann::json& params,
    const UndoNote& note = {});
[[nodiscard]] ToolResult undo_system_set_login_item(const platform::Platform& windows,
                                                    const nlohmann::json& undo_data);

}  // namespace mendly::app::functions
