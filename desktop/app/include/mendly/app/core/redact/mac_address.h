#pragma once
// MAC addresses in any common notation (00:1A:2B:3C:4D:5E, 00-1a-2b-3c-4d-5e, 001a.2b3c.4d5e,
// 001A2B3C4D5E, 00 1a 2b 3c 4d 5e), each with one canonical form so that an adapter gets the same
// alias however it was written. The forms easily taken for something else (twelve hex digits in
// a row, six spaced pairs, three dotted groups of digits) count only where a word such as MAC or
// BSSID announces them, and hex groups that are part of a longer sequence (an IPv6 address) never.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/redact/regex.h"

namespace mendly::app::core::redact {

// The three expressions, exactly; compiled once per process on first use, with Unicode \b.
inline constexpr std::string_view MAC_ADDRESS_PATTERN =
    R"(\b(?:(?:[0-9A-Fa-f]{1,2}:){5}[0-9A-Fa-f]{1,2}|(?:[0-9A-Fa-f]{2}-){5}[0-9A-Fa-f]{2}|[0-9A-Fa-f]{4}\.[0-9A-Fa-f]{4}\.[0-9A-Fa-f]{4})\b)";
inline constexpr std::string_view BARE_MAC_PATTERN =
    R"(\b(?:[0-9A-Fa-f]{12}|[0-9A-Fa-f]{2}(?: [0-9A-Fa-f]{2}){5})\b)";
inline constexpr std::string_view MAC_CONTEXT_PATTERN =
    R"((?i)\b(?:mac|ether|ethernet|address|addr|hwaddr|bssid|physical)\b|(?:mac|ether|ethernet|hw|wifi|airport|bluetooth)addr|bssid)";

inline constexpr char MAC_SEPARATORS[] = {':', '-', '.'};
inline constexpr char BARE_MAC_SEPARATORS[] = {':', '-', '.', ' '};

// How far back, in bytes, a context word may stand.
inline constexpr std::size_t kMacContextWindow = 32;

struct MacMatch {
  std::size_t start = 0;
  std::size_t end = 0;    // exclusive
  std::string canonical;  // canonical_mac of the match

  friend bool operator==(const MacMatch&, const MacMatch&) = default;
};

// Every address found, ordered by start. Fails only when a search reaches a limit.
[[nodiscard]] RegexResult<std::vector<MacMatch>> find_mac_addresses(std::string_view text);

// True when the candidate [start, end) is only part of a longer sequence separated by `separator`:
// on either side, right beyond one separator, a run of one to four ASCII letters and digits that
// are all hex digits, or a second separator.
[[nodiscard]] bool extends_hex_run(std::string_view text, std::size_t start, std::size_t end,
                                   char separator) noexcept;

// True when a context word stands before the position on the same line, within the last 32 bytes
// (the window starting on a character boundary, its edges counting as word boundaries).
[[nodiscard]] RegexResult<bool> has_mac_context(std::string_view text, std::size_t position);

// The canonical text of an address that one of the two address expressions matched: six groups,
// ASCII-lower-cased, padded to two digits, joined by ':'.
[[nodiscard]] std::string canonical_mac(std::string_view found);

}  // namespace mendly::app::core::redact
