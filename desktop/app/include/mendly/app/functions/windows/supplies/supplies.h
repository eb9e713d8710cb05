#pragma once
// printer.supplies: the ink, toner, drum and waste levels of the first installed network
// printers, asked over IPP one printer after another on the calling thread.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/supplies/ipp_client.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

inline constexpr std::size_t kSupplyPrintersMax = 4;
inline constexpr std::size_t kSupplyMarkersMax = 8;
inline constexpr std::size_t kSupplyEntriesMax = 10;
inline constexpr std::uint16_t kIppPort = 631;

struct SupplyLimits {
  std::chrono::milliseconds per_printer{4'000};
};

[[nodiscard]] std::string_view supply_kind(std::string_view marker_type);
[[nodiscard]] std::string_view supply_color(std::string_view marker_color);
[[nodiscard]] std::string clean_marker_name(std::string_view name);
[[nodiscard]] std::vector<nlohmann::json> printer_supplies(std::string_view printer, const IppResponse& response);
[[nodiscard]] ToolResult read_printer_supplies(const platform::Platform& windows, const SupplyLimits& limits = {});
// The adapter: no parameters.
[[nodiscard]] ToolResult run_printer_supplies(const platform::Platform& windows, const nlohmann::json& params);

}  // namespace mendly::app::functions
