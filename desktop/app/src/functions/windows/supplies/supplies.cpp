/*
 * Reports ink, toner and similar supplies for the installed printers as JSON. For each printer
 * that is not virtual it looks for a network address, asks that address over IPP, and turns the
 * marker lists of the answer into entries with kind, color, percent and state. A printer that has
 * no address or does not answer is still listed, marked as not reported, so only a failure to list
 * the printers makes the whole call fail.
 */
#include "mendly/app/functions/windows/supplies/supplies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <variant>

#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/functions/windows/printers/printer_ports.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
namespace text = base::text;
namespace kind = printer_connection_kind;

constexpr std::int32_t kSupplyLowDefault = 15;
constexpr std::int32_t kSupplyHighDefault = 90;
// IPP's "not known, but some remains".
constexpr std::int32_t kSupplyLevelSomeLeft = -3;

// Marker lists may differ in length, so a missing entry yields the fallback instead of a read past
// the end.
template <typename T>
T entry_or(const std::vector<T>& list, std::size_t i, T fallback) {
  return i < list.size() ? list[i] : fallback;
}

// A list that is too short and an entry that is not an integer both come out as none.
std::optional<std::int32_t> level_at(const std::vector<std::optional<std::int32_t>>& list, std::size_t i) {
  return i < list.size() ? list[i] : std::nullopt;
}

// Where to ask a printer for its markers: a TCP/IP queue's host, or the host of a WSD device's
// location; nothing else has an address.
std::optional<std::string> supply_address(const platform::Platform& windows, const InstalledPrinter& printer) {
  const PrinterConnection connection = printer_connection(windows, printer);
  if (const auto* network = std::get_if<kind::Network>(&connection)) return network->host;
  if (std::holds_alternative<kind::Wsd>(connection)) {
    const auto location = printer_device_location(windows, printer.name);
    if (!location) return std::nullopt;
    if (auto host = url_host(*location)) return host->host;
  }
  return std::nullopt;
}

}  // namespace

// The "waste-" prefix is tested first, so "waste-toner" is waste and not toner. The match is
// case-sensitive, and an empty type falls through to "other".
std::string_view supply_kind(std::string_view marker_type) {
  if (marker_type.size() >= 6 && marker_type.starts_with("waste-")) return "waste";
  if (marker_type == "toner" || marker_type == "toner-cartridge") return "toner";
  if (marker_type == "ink" || marker_type == "ink-ribbon" || marker_type == "ink-cartridge") return "ink";
  if (marker_type == "opc" || marker_type == "drum") return "drum";
  return "other";
}

std::string_view supply_color(std::string_view marker_color) {
  const std::string upper = text::ascii_uppercase(marker_color);
  if (upper == "#000000") return "black";
  if (upper == "#00FFFF") return "cyan";
  if (upper == "#FF00FF") return "magenta";
  if (upper == "#FFFF00") return "yellow";
  // More than one color code in a single value means a multi-color cartridge: "#00FFFF#FF00FF" has
  // 14 characters and a second "#" at index 7, so it is "color". The length test comes first and
  // rules out front() on an empty string.
  if (text::count_chars(upper) > 7 && upper.front() == '#' && upper.find('#', 1) != std::string::npos) {
    return "color";
  }
  return "other";
}

// Keeps letters, digits and a few marks, so "Toner: Black*" becomes "Toner Black". The first trim
// keeps outer blanks from using up the 40 characters; the second removes a blank left at the cut.
std::string clean_marker_name(std::string_view name) {
  constexpr std::string_view kKeptMarks = " ._()+&/-";
  const std::string lossy = text::decode_utf8_lossy(name);
  std::string kept;
  std::string_view rest = lossy;
  while (!rest.empty()) {
    const auto decoded = text::decode_utf8_char(rest);
    // At least one byte is taken each round, so the loop always ends.
    const std::string_view bytes = rest.substr(0, std::max<std::size_t>(decoded.length, 1));
    // The range test must come before the cast to char: U+202E would be cut to 0x2E and pass as a
    // full stop.
    const bool keep = text::is_alphabetic(decoded.value) || text::is_numeric(decoded.value) ||
                      (decoded.value < 0x80 && kKeptMarks.find(static_cast<char>(decoded.value)) !=
                                                        std::string_view::npos);
    if (keep) kept.append(bytes);
    rest.remove_prefix(bytes.size());
  }
  return std::string(text::trim_text(text::take_chars(text::trim_text(kept), 40)));
}

// Entry i of every marker list describes the same supply. Names and levels are required, and
// without either there are no entries; the other lists may be short or missing.
std::vector<json> printer_supplies(std::string_view printer, const IppResponse& response) {
  std::vector<json> out;
  const auto names = ipp_texts(response, "marker-names");
  const auto levels = ipp_integers(response, "marker-levels");
  if (names.empty() || levels.empty()) return out;
  const auto types = ipp_texts(response, "marker-types");
  const auto colors = ipp_texts(response, "marker-colors");
  const auto lows = ipp_integers(response, "marker-low-levels");
  const auto highs = ipp_integers(response, "marker-high-levels");

  const std::size_t count = std::min(names.size(), kSupplyMarkersMax);
  for (std::size_t i = 0; i < count; ++i) {
    // The temporary string is gone after this statement, but the returned view points at a
    // literal, so it stays valid.
    const std::string_view kind_word = supply_kind(entry_or<std::string>(types, i, {}));
    const std::string_view color = supply_color(entry_or<std::string>(colors, i, {}));
    const auto level = level_at(levels, i);
    json percent = nullptr;
    std::string_view state = "unknown";
    if (!level) {
      // No level given for this marker.
    } else if (*level < 0 || *level > 100) {
      // Outside 0 to 100 there is no percentage to show, so percent stays null: -3 gives "ok",
      // while -1 or 101 gives "unknown".
      state = *level == kSupplyLevelSomeLeft ? "ok" : "unknown";
    } else if (kind_word == "waste") {
      percent = *level;
      // For waste the level says how full the container is, so high is bad: with the default, 90
      // is "full" and 89 is "ok". This branch comes before the zero test, so an empty container is
      // "ok" and not "empty".
      state = *level >= level_at(highs, i).value_or(kSupplyHighDefault) ? "full" : "ok";
    } else if (*level == 0) {
      percent = 0;
      state = "empty";
    } else {
      percent = *level;
      // The threshold itself counts as low: with the default, 15 is "low" and 16 is "ok".
      state = *level > level_at(lows, i).value_or(kSupplyLowDefault) ? "ok" : "low";
    }
    out.push_back(json{{"color", color},
                       {"kind", kind_word},
                       {"name", clean_marker_name(names[i])},
                       {"percent", std::move(percent)},
                       {"printer", printer},
                       {"state", state}});
  }
  return out;
}

ToolResult read_printer_supplies(const platform::Platform& windows, const SupplyLimits& limits) {
  const auto printers = list_printers(windows);
  if (!printers) return std::unexpected(spooler_error(windows));

  json listed = json::array();
  json supplies = json::array();
  std::size_t asked = 0;
  for (const InstalledPrinter& printer : *printers) {
    // Virtual printers do not count towards the cap, but printers without an address do.
    if (asked == kSupplyPrintersMax) break;
    if (is_virtual_printer(printer.name, printer.driver)) continue;
    ++asked;
    std::vector<json> entries;
    if (const auto address = supply_address(windows, printer)) {
      // Set anew for each printer, so a slow one cannot use up the time of those after it.
      const auto deadline = std::chrono::steady_clock::now() + limits.per_printer;
      if (const auto response = ipp_get_printer_attributes(windows, *address, kIppPort, deadline)) {
        entries = printer_supplies(printer.name, *response);
      }
    }
    // "reported" reflects the printer's own answer, even when the cap below leaves out some or all
    // of its entries.
    listed.push_back(json{{"printer", printer.name}, {"reported", !entries.empty()}});
    for (auto& entry : entries) {
      if (supplies.size() < kSupplyEntriesMax) supplies.push_back(std::move(entry));
    }
  }
  return json{{"printers", std::move(listed)}, {"supplies", std::move(supplies)}};
}

// Takes no parameters into account and runs with the default limits.
ToolResult run_printer_supplies(const platform::Platform& windows, const json& /*params*/) {
  return read_printer_supplies(windows, SupplyLimits{});
}

}  // namespace mendly::app::functions
