#pragma once
// The Settings pages that the service names by key, each an ms-settings: address.
#include <optional>
#include <string_view>

namespace mendly::control {

// The address of a page key: the key must equal a table key exactly (case-sensitive, untrimmed).
[[nodiscard]] std::optional<std::string_view> settings_page_uri(std::string_view key) noexcept;

}  // namespace mendly::control
