#pragma once
// Reading the RFC 3339 UTC times that clients put in signed requests.
#include <cstdint>
#include <optional>
#include <string_view>

namespace mendly::devservice {

// "2026-01-02T03:04:05Z" or with a fraction of any length ("...05.123Z"), in UTC only ("Z", "z",
// "+00:00" or "-00:00"); gives Unix milliseconds, the fraction cut to milliseconds.
[[nodiscard]] std::optional<std::int64_t> parse_utc_millis(std::string_view text);

}  // namespace mendly::devservice
