#pragma once
// A small IPP client: one Get-Printer-Attributes request for the supply markers, sent as an
// HTTP/1.1 POST over plain TCP, and the decoding of its answer. Every failure is silent (none);
// the exchange with one printer is bounded by one deadline and 256 KiB, and the decoders never
// trust a length field.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/platform/platform.h"

namespace mendly::app::functions {

namespace ipp_value {
struct Integer {
  std::int32_t value = 0;
  friend bool operator==(const Integer&, const Integer&) = default;
};
struct Text {
  std::string value;
  friend bool operator==(const Text&, const Text&) = default;
};
// Any other tag, or an integer whose value is not 4 bytes: it holds its place in the list.
struct Other {
  friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace ipp_value

using IppValue = std::variant<ipp_value::Integer, ipp_value::Text, ipp_value::Other>;

// The attributes of every group in one map; a name seen again appends to its list.
struct IppResponse {
  std::uint16_t status_code = 0;
  std::map<std::string, std::vector<IppValue>, std::less<>> attributes;
  friend bool operator==(const IppResponse&, const IppResponse&) = default;
};

inline constexpr std::size_t kIppReadMax = 262'144;
inline constexpr std::chrono::milliseconds kIppConnectMax{2'000};

void put_ipp_attribute(std::string& buffer, std::uint8_t value_tag, std::string_view name,
                       std::string_view value);
[[nodiscard]] std::string build_ipp_request(std::string_view printer_uri);
[[nodiscard]] std::optional<std::string> read_http_body(std::string_view response);
[[nodiscard]] std::optional<IppResponse> parse_ipp_response(std::string_view body);
[[nodiscard]] std::vector<std::string> ipp_texts(const IppResponse& response, std::string_view name);
[[nodiscard]] std::vector<std::optional<std::int32_t>> ipp_integers(const IppResponse& response,
                                                                   std::string_view name);

// Asks "/ipp/print", then "/ipp" on a fresh connection, all before `deadline`; name resolution
// is not covered by it.
[[nodiscard]] std::optional<IppResponse> ipp_get_printer_attributes(
    const platform::Platform& windows, std::string_view host, std::uint16_t port,
    std::chrono::steady_clock::time_point deadline);

}  // namespace mendly::app::functions
