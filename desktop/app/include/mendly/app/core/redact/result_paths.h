#pragma once
// Where the result of a function holds what: Wi-Fi network names and printer names, which become
// tokens of their kind whatever they look like; device models, filtered without matching printer
// names; app ids and names, filtered without matching printer or Wi-Fi names. A path such as
// "/printers/*/model" is split at "/" (leading ones dropped); "*" follows every array element,
// any other segment the object member of that key.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mendly::app::core::redact {

struct ResultPathRow {
  std::string_view function_id;
  std::span<const std::string_view> paths;
};

// The four tables; a function may be in several, rows and paths are used in their order.
extern const std::span<const ResultPathRow> WIFI_NAME_PATHS;
extern const std::span<const ResultPathRow> PRINTER_NAME_PATHS;
extern const std::span<const ResultPathRow> MODEL_PATHS;
extern const std::span<const ResultPathRow> APP_PATHS;

// printer.list's "name" and "display_name" members, handled by a rule of their own.
inline constexpr std::string_view kPrinterListFunction = "printer.list";
inline constexpr std::string_view kPrinterListNamePath = "/printers/*/name";
inline constexpr std::string_view kPrinterListDisplayNamePath = "/printers/*/display_name";

// The segments of a path not yet followed.
using PathSegments = std::vector<std::string_view>;

// "/printers/*/model" gives printers, *, model.
[[nodiscard]] PathSegments path_segments(std::string_view path);

// Where next_result_path stands in a table.
struct ResultPathCursor {
  std::size_t row = 0;
  std::size_t path = 0;
};

// The segments of the next path that the table lists for the function id (compared byte for
// byte), or none after the last.
[[nodiscard]] std::optional<PathSegments> next_result_path(std::span<const ResultPathRow> table,
                                                           std::string_view function_id,
                                                           ResultPathCursor& cursor);
// All of them, in order.
[[nodiscard]] std::vector<PathSegments> result_paths(std::span<const ResultPathRow> table,
                                                     std::string_view function_id);

// The rules carried down the walk of a result, each entry the rest of a path still applying.
struct ResultPathRules {
  std::vector<PathSegments> model_paths;
  std::vector<PathSegments> app_paths;
  std::vector<PathSegments> aliased_paths;  // values already replaced by tokens: left alone

  [[nodiscard]] bool empty() const noexcept {
    return model_paths.empty() && app_paths.empty() && aliased_paths.empty();
  }
};

// An entry is exhausted at a value when it has no segments left there.
[[nodiscard]] bool has_exhausted(std::span<const PathSegments> entries) noexcept;

// The rules below one walked segment (an object member's key, or "*" for an array element):
// entries with a segment left whose first equals it byte for byte, that segment removed.
[[nodiscard]] ResultPathRules match_result_paths(const ResultPathRules& rules, std::string_view segment);

}  // namespace mendly::app::core::redact
