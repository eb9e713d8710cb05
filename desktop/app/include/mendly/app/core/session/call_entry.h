#pragma once
// The conversation line of one function call that the service asked for, with its own copy of
// the function's undo rule. Written compactly, members in field order, optional members left out
// (never null); read back from the store by parse_entry, which hands the members here.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "mendly/app/core/session/session_words.h"
#include "mendly/base/json_tree.h"
#include "mendly/common/catalog.h"

namespace mendly::app::core {

struct CallEntry {
  std::string id;
  std::string function;
  std::string title;
  std::string summary;
  common::FunctionKind function_kind = common::FunctionKind::check;
  common::Risk risk = common::Risk::none;
  bool needs_admin = false;
  std::optional<std::string> permission_group;  // held as text, not matched against the groups
  nlohmann::json params = nlohmann::json::object();
  std::optional<std::string> why;
  std::optional<common::Undo> undo;
  CallPhase phase = CallPhase::awaiting_approval;
  std::optional<std::string> blocked_reason;  // held as text
  std::optional<nlohmann::json> result;
  std::optional<ErrorInfo> error;
  std::optional<std::int64_t> undo_id;
  std::optional<std::uint64_t> duration_ms;

  friend bool operator==(const CallEntry&, const CallEntry&) = default;
};

// The members after `kind`, each preceded by a comma.
void write_call_entry_members(std::string& out, const CallEntry& entry);
// ,"undo":{...} with the catalog's form (common::write_undo).
void write_undo_field(std::string& out, const common::Undo& undo);
// ,"params":{...} with its keys sorted at every depth.
void write_params_field(std::string& out, const nlohmann::json& params);

// The members of an entry other than `kind`, or the 17 values after the tag.
[[nodiscard]] std::expected<CallEntry, std::string> parse_call_entry(const base::json::Tree::Object& members);
[[nodiscard]] std::expected<CallEntry, std::string> parse_call_entry(
    std::span<const base::json::Tree> values);

}  // namespace mendly::app::core
