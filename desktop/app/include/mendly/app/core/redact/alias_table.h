#pragma once
// The alias map: the store's table `aliases`, where each private value of this PC sits next to
// the numbered token that leaves the device in its place (WIFI_3 for a network name). A value
// keeps its token for good: rows go only all together, with the account's history. Kinds are
// stored in lower case ("wifi", ..., "printer"); values are compared byte for byte, so Home and
// home are two values with two tokens.
//
// Every operation takes the store lock for its own statements only, so the session lock may be
// held around it. Failures are the store's errors, unchanged; none of them carries a value of the
// table, and nothing here logs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mendly/app/core/store.h"
#include "mendly/common/private_params.h"

namespace mendly::app::core::redact {

using common::AliasKind;

// The most digits a token's number may have.
inline constexpr std::size_t kAliasDigits = 6;

// One row of the table.
struct AliasRecord {
  AliasKind kind = AliasKind::wifi;
  std::string value;                    // the private text exactly as found
  std::string alias;                    // the token
  std::int64_t created_at = 0;          // Unix ms, 0 for a clock before 1970
  std::optional<std::string> shown;     // what the user sees instead of value (printers only)
  std::optional<std::int64_t> in_text;  // NULL: looked for in free texts too; 0: only at result paths

  friend bool operator==(const AliasRecord&, const AliasRecord&) = default;
};

// Whether a new row is left out of the search in free texts (in_text 0).
enum class NotInText { no, yes };
// Whether rows left out of free texts are left out of the list too.
enum class OnlyInText { no, yes };
// Whether a text is whole, or a token at its very end may still be growing.
enum class Complete { no, yes };

struct AliasPair {
  std::string value;
  std::string alias;

  friend bool operator==(const AliasPair&, const AliasPair&) = default;
};

struct PrinterAliasRow {
  std::string value;
  std::optional<std::string> shown;
  std::string alias;

  friend bool operator==(const PrinterAliasRow&, const PrinterAliasRow&) = default;
};

struct FoundAlias {
  AliasKind kind = AliasKind::wifi;
  std::string value;

  friend bool operator==(const FoundAlias&, const FoundAlias&) = default;
};

// The value's token of that kind, made when the value is new: the kind's prefix, "_" and the
// number of rows of the kind plus one, one lock held from the first look-up to the insertion so
// that no number is handed out twice. An existing row is returned as it is, whatever
// not_in_text says. Fails with "the alias map is full: every WIFI alias of 6 digits is taken"
// when the number would need a seventh digit.
[[nodiscard]] StoreResult<std::string> alias_for(Store& store, AliasKind kind, std::string_view value,
                                                 NotInText not_in_text = NotInText::no);

// (value, token) of every row of the kind, longest value first (in characters; equal lengths in
// the store's order); empty values are left out. OnlyInText::yes leaves out rows whose in_text is 0.
[[nodiscard]] StoreResult<std::vector<AliasPair>> aliases_of_kind(Store& store, AliasKind kind,
                                                                  OnlyInText only);

// Every printer row, in the store's order.
[[nodiscard]] StoreResult<std::vector<PrinterAliasRow>> printer_alias_rows(Store& store);

// The texts the screen-control mask hides: Wi-Fi values looked for in free texts, every user,
// host, serial and MAC value, printer values and their shown names; blank ones left out, each
// once, in ascending byte order.
[[nodiscard]] StoreResult<std::vector<std::string>> stored_private_values(Store& store);

// The printer's token (made when new, looked for in free texts), with the display name kept as
// what the user sees when, trimmed, it is not blank and differs from the name; a display name
// equal to the name clears it, a blank one leaves the row as it was.
[[nodiscard]] StoreResult<std::string> set_alias_shown(Store& store, std::string_view name,
                                                       std::string_view display_name);

// Puts a value that was left out of free texts back in: in_text 0 becomes NULL for the token.
[[nodiscard]] StoreResult<void> include_alias_in_text(Store& store, std::string_view token);

// The kind and value of the token's row; none for no row, or for a stored kind outside the six
// lower-case names.
[[nodiscard]] StoreResult<std::optional<FoundAlias>> lookup_alias(Store& store, std::string_view token);

// The text with every token that has a row replaced by what the user sees for it (the shown
// name when there is one, else the value); tokens without a row stay. With Complete::no a token
// that ends the text stays too: it may be the front of a longer one still arriving. The lock is
// taken once per token.
[[nodiscard]] StoreResult<std::string> lookup_alias_value(Store& store, std::string_view text,
                                                          Complete complete);

}  // namespace mendly::app::core::redact
