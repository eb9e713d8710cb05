#include "mendly/app/core/redact/result_redaction.h"

#include <nlohmann/json.hpp>

#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/redact/text_redaction.h"
#include "mendly/base/expected.h"

namespace mendly::app::core::redact {
namespace {

constexpr std::string_view kAnySegment = "*";

// printer.list: each printer's name becomes its token, and its display name, when it has one,
// the same token, with the display name kept in the alias table for the windows to show.
StoreResult<void> alias_listed_printers(PrivateNames& names, nlohmann::json& result) {
  if (!result.is_object()) return {};
  const auto printers = result.find("printers");
  if (printers == result.end() || !printers->is_array()) return {};
  for (nlohmann::json& printer : *printers) {
    if (!printer.is_object()) continue;
    const auto name = printer.find("name");
    if (name == printer.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    const auto display_name = printer.find("display_name");
    const std::string shown = display_name != printer.end() && display_name->is_string()
                                  ? display_name->get_ref<const std::string&>()
                                  : std::string();
    MENDLY_TRY(std::string token, set_alias_shown(*names.store, name->get_ref<const std::string&>(), shown));
    if (display_name != printer.end()) *display_name = token;
    *name = std::move(token);
  }
  return {};
}

}  // namespace

FilterResult<void> redact_function_result(PrivateNames& names, std::string_view function_id,
                                          nlohmann::json& result) {
  ResultPathRules rules;
  for (const auto& [table, kind] :
       {std::pair{WIFI_NAME_PATHS, AliasKind::wifi}, std::pair{PRINTER_NAME_PATHS, AliasKind::printer}}) {
    for (PathSegments& segments : result_paths(table, function_id)) {
      MENDLY_TRY_VOID(alias_at_path(names, result, segments, kind));
      rules.aliased_paths.push_back(std::move(segments));
    }
  }
  if (function_id == kPrinterListFunction) {
    MENDLY_TRY_VOID(alias_listed_printers(names, result));
    // Whatever the result holds, the walk leaves these members alone, also where the rule
    // skipped a printer.
    rules.aliased_paths.push_back(path_segments(kPrinterListNamePath));
    rules.aliased_paths.push_back(path_segments(kPrinterListDisplayNamePath));
  }
  rules.model_paths = result_paths(MODEL_PATHS, function_id);
  rules.app_paths = result_paths(APP_PATHS, function_id);
  // Read after the names at the paths were aliased, so that those are among them.
  MENDLY_TRY(const auto wifi_names, known_wifi_names(*names.store));
  MENDLY_TRY(const auto printer_names, known_printer_names(*names.store));
  return redact_json_value(names, result, wifi_names, printer_names, rules);
}

FilterResult<void> redact_json_value(PrivateNames& names, nlohmann::json& value,
                                     std::span<const KnownName> wifi_names,
                                     std::span<const KnownName> printer_names, const ResultPathRules& rules) {
  if (has_exhausted(rules.aliased_paths)) return {};
  if (value.is_string()) {
    NameMatching matching;
    if (has_exhausted(rules.app_paths)) {
      matching.match_printer_names = false;
      matching.match_wifi_names = false;
    } else if (has_exhausted(rules.model_paths)) {
      matching.match_printer_names = false;
    }
    std::string& text = value.get_ref<std::string&>();
    MENDLY_TRY(std::string filtered, find_private_values(names, text, wifi_names, printer_names, matching));
    text = std::move(filtered);
    return {};
  }
  if (value.is_array()) {
    const ResultPathRules below = rules.empty() ? ResultPathRules{} : match_result_paths(rules, kAnySegment);
    for (nlohmann::json& element : value) {
      MENDLY_TRY_VOID(redact_json_value(names, element, wifi_names, printer_names, below));
    }
    return {};
  }
  if (value.is_object()) {
    // The object's members are kept in ascending byte order of their keys.
    for (auto member = value.begin(); member != value.end(); ++member) {
      const ResultPathRules below =
          rules.empty() ? ResultPathRules{} : match_result_paths(rules, member.key());
      MENDLY_TRY_VOID(redact_json_value(names, member.value(), wifi_names, printer_names, below));
    }
  }
  return {};
}

StoreResult<void> alias_at_path(PrivateNames& names, nlohmann::json& value,
                                std::span<const std::string_view> segments, AliasKind kind) {
  if (segments.empty()) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return {};
    // Named as a network or printer here, so looked for in free texts from now on.
    MENDLY_TRY(std::string token, alias_in_text(names, kind, value.get_ref<const std::string&>()));
    value = std::move(token);
    return {};
  }
  const std::string_view segment = segments.front();
  const auto rest = segments.subspan(1);
  if (segment == kAnySegment) {
    if (!value.is_array()) return {};
    for (nlohmann::json& element : value) MENDLY_TRY_VOID(alias_at_path(names, element, rest, kind));
    return {};
  }
  if (!value.is_object()) return {};
  const auto member = value.find(segment);
  if (member == value.end()) return {};
  return alias_at_path(names, *member, rest, kind);
}

common::FunctionOutcome redact_outcome_message(PrivateNames& names, common::FunctionOutcome outcome) {
  auto* error = std::get_if<common::ErrorOutcome>(&outcome.value());
  if (error == nullptr) return outcome;
  auto filtered = redact_text(names, error->message);
  // Never the message in the clear, and nothing logged that could carry it.
  error->message = filtered ? std::move(*filtered) : std::string("error");
  return outcome;
}

}  // namespace mendly::app::core::redact
