#pragma once
// The user's choice per group of changing functions: may the app make such a change on its own
// (auto), must it ask (ask), or never. Kept as settings "permission.<group>" holding the mode's
// name as a JSON string; a group never set is `ask`.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "mendly/app/core/session/session_words.h"
#include "mendly/app/core/store.h"

namespace mendly::app::core {

// The group named exactly (byte for byte) by the text, or none.
[[nodiscard]] std::optional<PermissionGroup> permission_group_index(std::string_view name) noexcept;
// A stored value other than one of the three mode names as a JSON string is a JSON StoreError.
[[nodiscard]] StoreResult<PermissionMode> permission_mode(Store& store, PermissionGroup group);
// The eight groups in order; the first error ends the walk with no partial list.
[[nodiscard]] StoreResult<std::vector<std::pair<PermissionGroup, PermissionMode>>> list_permission_modes(
    Store& store);
[[nodiscard]] StoreResult<void> set_permission_mode(Store& store, PermissionGroup group, PermissionMode mode);

}  // namespace mendly::app::core
