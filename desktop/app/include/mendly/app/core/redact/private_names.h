#pragma once
// The PC's own private names prepared for one filtering: the account name, the profile folder,
// the computer names and the serial number, each in the form the filter looks for it. Built
// afresh for every text and every function run from the names read once at start-up; what cannot
// be prepared is left out. Never logged.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/redact/name_search.h"
#include "mendly/app/core/redact/regex.h"
#include "mendly/app/core/store.h"
#include "mendly/app/core/windows/own_names.h"

namespace mendly::app::core {
struct Core;
}

namespace mendly::app::core::redact {

// A computer name with the pattern it is looked for with; owns its copy of the name.
struct ComputerName {
  std::string name;
  NamePattern pattern;
};

// The account's full name, or one of its words, with the pattern it is looked for with.
struct FullNamePart {
  std::string text;
  NamePattern pattern;
};

struct SerialName {
  std::string text;
  SharedRegex expression;  // name_regex of the text
};

// The tokens one filtering has already had from the alias table, so that a value named in many
// strings of one result costs one look-up. A token never changes once made, and in_text only
// ever goes from 0 to NULL, so nothing here can go stale while the filtering runs.
struct SeenAliases {
  std::unordered_map<std::string, std::string> tokens;  // the kind's prefix, NUL and the value
  std::unordered_set<std::string> in_text;              // tokens whose in_text was cleared
};

struct PrivateNames {
  std::vector<ComputerName> computer_names;  // at most two, the longer first
  LocalNames local;                          // as given
  std::vector<SerialName> serials;  // serial_number, then other_serials; the longer first
  std::optional<NamePattern> user;  // of local.user_name
  // The full name as a whole, then each of its words of at least 3 bytes (the longer first);
  // empty without a full name.
  std::vector<FullNamePart> full_name;
  Store* store = nullptr;           // borrowed; outlives the names
  SharedRegex profile_path;         // none when there is no usable profile path
  SeenAliases seen;                 // empty when built
};

// alias_for (not in text: no) of the value, asked only the first time in this filtering.
[[nodiscard]] StoreResult<std::string> alias_of(PrivateNames& names, AliasKind kind, std::string_view value);

// The value's token through alias_of, with the value put back into free texts (include_alias_in_text)
// unless this filtering has done so already.
[[nodiscard]] StoreResult<std::string> alias_in_text(PrivateNames& names, AliasKind kind,
                                                     std::string_view value);

// How a name is looked for: none for an empty name; with an apostrophe form, Pieces (folded when
// may_fold and the rest is ASCII; a Pattern when may_fold and not); otherwise Exact without
// may_fold, Folded for ASCII, a Pattern beyond ASCII. A name whose expression cannot be built is
// looked for as Exact rather than not at all.
[[nodiscard]] std::optional<NamePattern> name_pattern(std::string_view name, bool may_fold);

// The next computer name from `cursor` on, with its pattern (folded unless it is a common word);
// names without a pattern are stepped over. None at the end.
[[nodiscard]] std::optional<ComputerName> next_computer_name_pattern(std::span<const std::string> names,
                                                                     std::size_t& cursor);

// Computer names of at least 3 bytes (one when both are the same, the longer first, the NetBIOS
// name first on equal length), every serial of at least 6 bytes, an account name of at least 3 bytes,
// the full name and its words of at least 3 bytes, and the profile path found with any run of slashes or backslashes between its parts. Never fails.
[[nodiscard]] PrivateNames add_private_names(const LocalNames& local, Store& store);

// The user's own names and every private value of the alias table, for the screen-control mask;
// fails with "Mendly could not read the names it keeps private: " and the store error's text.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> load_private_names(Core& core);

}  // namespace mendly::app::core::redact
