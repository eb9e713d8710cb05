#pragma once
// The records of catalog.json: the catalog, its functions and their implementation and undo
// records, and parse_catalog, the one reader of the document in both programs.
//
// What callers rely on:
// - parse_catalog reads the bytes strictly (no byte-order mark, nothing after the document,
//   nesting below 128 levels, a known member given twice refused) and gives the first fault as a
//   ReadError whose message is fixed (see the tests) and whose position is where reading stopped.
//   Records are accepted by member name or as an array of their fields in field order; unknown
//   members are skipped; enumeration words come as a string or as {"word": null}.
// - Nothing of a document that fails is kept. Nothing else is checked here: format, signature,
//   scripts and the Windows form are the loader's.
// - functions keep the document's order; a lookup by id takes the first equal id.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/base/json_reader.h"

namespace mendly::common {

enum class FunctionKind { check, action, ui };
enum class Risk { none, low, medium, high };
enum class Platform { macos, windows };
enum class UndoStrategy { snapshot, inverse, holding_folder, none };

// The JSON names ("check", "holding-folder", ...).
[[nodiscard]] std::string_view function_kind_name(FunctionKind kind) noexcept;
[[nodiscard]] std::string_view risk_name(Risk risk) noexcept;
[[nodiscard]] std::string_view platform_name(Platform platform) noexcept;
[[nodiscard]] std::string_view undo_strategy_name(UndoStrategy strategy) noexcept;

// Exact, case-sensitive matches of the JSON names; the error is the "unknown variant" message.
[[nodiscard]] std::expected<FunctionKind, std::string> function_kind_from_str(std::string_view name);
[[nodiscard]] std::expected<Risk, std::string> risk_from_str(std::string_view name);
[[nodiscard]] std::expected<Platform, std::string> platform_from_str(std::string_view name);
[[nodiscard]] std::expected<UndoStrategy, std::string> undo_strategy_from_str(std::string_view name);
// The same over raw bytes; invalid UTF-8 in the word is shown as U+FFFD in the message only.
[[nodiscard]] std::expected<FunctionKind, std::string> function_kind_from_bytes(std::string_view bytes);
[[nodiscard]] std::expected<Risk, std::string> risk_from_bytes(std::string_view bytes);

struct BuiltinImpl {
  friend bool operator==(const BuiltinImpl&, const BuiltinImpl&) = default;
};
struct ScriptImpl {
  std::string file;    // relative to the catalog's scripts_base; checked by the loader
  std::string sha256;  // any text here; compared as exact text with sha256_hex of the file
  friend bool operator==(const ScriptImpl&, const ScriptImpl&) = default;
};
using Impl = std::variant<BuiltinImpl, ScriptImpl>;
using ImplMap = std::map<Platform, Impl>;

struct Undo {
  UndoStrategy strategy = UndoStrategy::none;
  std::string note;
  std::optional<std::string> note_windows;
  std::optional<nlohmann::json> data;          // JSON null reads as absent
  std::map<std::string, std::string> aliases;  // member name to "wifi" / "printer", unchecked here
  friend bool operator==(const Undo&, const Undo&) = default;
};

struct CatalogFunction {
  std::string id;
  FunctionKind kind = FunctionKind::check;
  std::string title;
  std::string summary;
  std::optional<std::string> title_windows;
  std::optional<std::string> summary_windows;
  std::vector<Platform> platforms;
  Risk risk = Risk::none;
  bool needs_admin = false;
  std::optional<bool> needs_admin_windows;
  std::optional<std::string> permission_group;
  nlohmann::json params;                         // any JSON value, null included
  std::optional<nlohmann::json> params_windows;  // an object when present
  std::map<std::string, std::string> aliases;
  nlohmann::json returns;
  std::optional<Undo> undo;
  std::optional<std::string> verify;
  std::uint32_t timeout_sec = 0;
  std::optional<ImplMap> impl;  // absent, null and {} all mean: no implementation anywhere
  friend bool operator==(const CatalogFunction&, const CatalogFunction&) = default;
};

struct Catalog {
  std::uint32_t format = 0;
  std::string version;
  std::vector<CatalogFunction> functions;
  // Set by the loader, unique among the catalogs this process loaded and never reused; 0 for a
  // catalog made in memory. A loaded catalog is not changed afterwards, so the schema cache can
  // know one of its schemas again by this and the schema's address. Not part of the content.
  std::uint64_t identity = 0;
  friend bool operator==(const Catalog& a, const Catalog& b) {
    return a.format == b.format && a.version == b.version && a.functions == b.functions;
  }
};

[[nodiscard]] base::json::ReadResult<Catalog> parse_catalog(std::string_view bytes) noexcept;

// The implementation entry of a platform, or nullptr.
[[nodiscard]] const Impl* impl_for(const CatalogFunction& function, Platform platform) noexcept;

// The first function whose id equals `id` byte for byte, or nullptr.
[[nodiscard]] const CatalogFunction* find_catalog_function(const Catalog& catalog,
                                                           std::string_view id) noexcept;

// An Undo as the call entries carry it: "strategy", "note", then "note_windows" and "data" when
// present and "aliases" when not empty (its members in name order).
[[nodiscard]] std::string write_undo(const Undo& undo);
// Reads an Undo back with the catalog's rules (a whole document holding one undo record).
[[nodiscard]] base::json::ReadResult<Undo> parse_undo(std::string_view text) noexcept;

}  // namespace mendly::common
