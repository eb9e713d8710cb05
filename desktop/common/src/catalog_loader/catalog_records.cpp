/*
 * Translates the catalog's enums to and from their names, finds functions and their per-platform
 * implementations, and writes an undo record as JSON. Each enum has one table that serves both
 * directions, so the names accepted on input and those written out cannot drift apart. The
 * from_str functions are also what the catalog decoder calls for enum words and platform keys, and
 * their error text becomes part of its messages. The lookups return pointers into the caller's
 * catalog and copy nothing.
 */
#include <fmt/format.h>

#include <array>
#include <utility>

#include "mendly/base/json_writer.h"
#include "mendly/base/text.h"
#include "mendly/common/catalog.h"

namespace mendly::common {
namespace {

template <typename E, std::size_t N>
using NameTable = std::array<std::pair<E, std::string_view>, N>;

// The order of the entries is the order in which expected_names lists them, so rearranging a table
// changes the error text.
constexpr NameTable<FunctionKind, 3> kKinds{
    {{FunctionKind::check, "check"}, {FunctionKind::action, "action"}, {FunctionKind::ui, "ui"}}};
constexpr NameTable<Risk, 4> kRisks{
    {{Risk::none, "none"}, {Risk::low, "low"}, {Risk::medium, "medium"}, {Risk::high, "high"}}};
constexpr NameTable<Platform, 2> kPlatforms{{{Platform::macos, "macos"}, {Platform::windows, "windows"}}};
constexpr NameTable<UndoStrategy, 4> kStrategies{{{UndoStrategy::snapshot, "snapshot"},
                                                  {UndoStrategy::inverse, "inverse"},
                                                  {UndoStrategy::holding_folder, "holding-folder"},
                                                  {UndoStrategy::none, "none"}}};

// serde's list of expected names: "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
template <typename E, std::size_t N>
std::string expected_names(const NameTable<E, N>& table) {
  // N is known at compile time, so each table gets one form: kPlatforms gives "`macos` or
  // `windows`", kRisks starts with "one of `none`, `low`".
  if constexpr (N == 2) {
    return fmt::format("`{}` or `{}`", table[0].second, table[1].second);
  } else {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i != 0) out += ", ";
      out += fmt::format("`{}`", table[i].second);
    }
    return out;
  }
}

template <typename E, std::size_t N>
std::expected<E, std::string> from_name(const NameTable<E, N>& table, std::string_view name) {
  for (const auto& [value, text] : table) {
    if (text == name) return value;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, expected_names(table)));
}

// A value outside the table gives an empty view. Otherwise the view refers to a string literal and
// stays valid for the life of the program.
template <typename E, std::size_t N>
std::string_view to_name(const NameTable<E, N>& table, E value) noexcept {
  for (const auto& [v, text] : table) {
    if (v == value) return text;
  }
  return {};
}

template <typename E, std::size_t N>
std::expected<E, std::string> from_bytes(const NameTable<E, N>& table, std::string_view bytes) {
  // The raw bytes are tried first. The second lookup is there for its message, which then quotes
  // readable text even if the bytes were not valid UTF-8.
  auto found = from_name(table, bytes);
  if (found) return found;
  return from_name(table, base::text::decode_utf8_lossy(bytes));
}

}  // namespace

std::string_view function_kind_name(FunctionKind kind) noexcept {
  return to_name(kKinds, kind);
}
std::string_view risk_name(Risk risk) noexcept {
  return to_name(kRisks, risk);
}
std::string_view platform_name(Platform platform) noexcept {
  return to_name(kPlatforms, platform);
}
std::string_view undo_strategy_name(UndoStrategy strategy) noexcept {
  return to_name(kStrategies, strategy);
}

std::expected<FunctionKind, std::string> function_kind_from_str(std::string_view name) {
  return from_name(kKinds, name);
}
std::expected<Risk, std::string> risk_from_str(std::string_view name) {
  return from_name(kRisks, name);
}
std::expected<Platform, std::string> platform_from_str(std::string_view name) {
  return from_name(kPlatforms, name);
}
std::expected<UndoStrategy, std::string> undo_strategy_from_str(std::string_view name) {
  return from_name(kStrategies, name);
}
std::expected<FunctionKind, std::string> function_kind_from_bytes(std::string_view bytes) {
  return from_bytes(kKinds, bytes);
}
std::expected<Risk, std::string> risk_from_bytes(std::string_view bytes) {
  return from_bytes(kRisks, bytes);
}

// Null covers two cases: the function has no impl map, or the map lacks this platform. The pointer
// lives as long as that map entry.
const Impl* impl_for(const CatalogFunction& function, Platform platform) noexcept {
  if (!function.impl) return nullptr;
  const auto it = function.impl->find(platform);
  return it == function.impl->end() ? nullptr : &it->second;
}

// A linear search that returns the first match, so a later function with the same id is not
// reachable through it.
const CatalogFunction* find_catalog_function(const Catalog& catalog, std::string_view id) noexcept {
  for (const auto& function : catalog.functions) {
    if (function.id == id) return &function;
  }
  return nullptr;
}

// strategy and note are written unconditionally, as parse_undo requires both. The other members
// appear only when they hold something.
std::string write_undo(const Undo& undo) {
  base::json::ObjectWriter out;
  out.field("strategy", undo_strategy_name(undo.strategy)).field("note", undo.note);
  if (undo.note_windows) out.field("note_windows", *undo.note_windows);
  if (undo.data) out.field("data", *undo.data);
  if (!undo.aliases.empty()) {
    nlohmann::json aliases = nlohmann::json::object();
    for (const auto& [name, kind] : undo.aliases) aliases[name] = kind;
    out.field("aliases", aliases);
  }
  return std::move(out).finish();
}

}  // namespace mendly::common
