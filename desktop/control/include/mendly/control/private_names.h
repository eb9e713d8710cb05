#pragma once
// Private names in screenshots: which texts that Settings shows name the user, the account, the
// computer, an e-mail address or a network hardware address, and where Settings shows them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/control/geometry.h"

namespace mendly::platform {
class Identity;
}

namespace mendly::control {

class SettingsFinder;

struct IdentityNames {
  std::optional<std::string> primary;  // the full name, else the account name
  std::vector<std::string> names;
  friend bool operator==(const IdentityNames&, const IdentityNames&) = default;
};

// The words of the primary, the account name and the computer's DNS host name; what cannot be
// read is left out.
[[nodiscard]] IdentityNames local_identity_names(const platform::Identity& identity);

// Unicode lower case, with the typographic apostrophes U+2018 and U+2019 as "'".
[[nodiscard]] std::string normalize_name_text(std::string_view text);
// The trimmed name (3 characters or more) in the text, not inside a longer word.
[[nodiscard]] bool contains_whole_name(std::string_view text, std::string_view name);
// 2: the text is exactly the primary name; 1: it contains a name, an e-mail address or a network
// hardware address; 0: none of them.
[[nodiscard]] int private_name_match(const IdentityNames& names, std::string_view text);

// The names normalized once, for matching many texts.
struct PreparedNames {
  std::optional<std::string> primary;
  std::vector<std::string> names;
};
[[nodiscard]] PreparedNames prepare_names(const IdentityNames& names);
[[nodiscard]] int prepared_name_match(const PreparedNames& names, std::string_view text);

struct NameReadLimits {
  std::size_t max_elements = 6000;
  std::chrono::nanoseconds max_time = std::chrono::milliseconds(1500);
  std::chrono::milliseconds transaction_timeout{1500};
  double neighbour_width = 600, neighbour_height = 100;  // at 100 % scaling
};

inline constexpr std::string_view kNoUiAutomation = "UI Automation is not there to read Settings for names";
inline constexpr std::string_view kTooMuchToRead = "Settings has too much to read for names in time";

// The screen rectangles of every element of the Settings windows whose texts show a private name,
// in the order found; or the message that stops the capture.
[[nodiscard]] std::expected<std::vector<DisplayRect>, std::string> read_settings_names(
    SettingsFinder& finder, const IdentityNames& names, const NameReadLimits& limits = {});

}  // namespace mendly::control
