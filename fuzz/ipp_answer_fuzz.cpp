// A printer's answer to Get-Printer-Attributes as it arrives: the HTTP framing (chunked or not)
// and the IPP attributes under it, then the supply entries made of them. Everything ends; a body
// is never longer than the answer; a printer gives at most 8 entries, each with a percent from
// 0 to 100 or null.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/supplies/ipp_client.h"
#include "mendly/app/functions/windows/supplies/supplies.h"

namespace functions = mendly::app::functions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto body = functions::read_http_body(bytes);
  if (body) MENDLY_FUZZ_CHECK(body->size() <= bytes.size());
  // The bytes as an IPP body themselves, and the body the framing gave.
  for (const std::string* ipp : {&bytes, body ? &*body : nullptr}) {
    if (ipp == nullptr) continue;
    const auto response = functions::parse_ipp_response(*ipp);
    if (!response) continue;
    const auto entries = functions::printer_supplies("P", *response);
    MENDLY_FUZZ_CHECK(entries.size() <= functions::kSupplyMarkersMax);
    for (const auto& entry : entries) {
      const auto& percent = entry["percent"];
      MENDLY_FUZZ_CHECK(percent.is_null() || (percent.get<int>() >= 0 && percent.get<int>() <= 100));
    }
  }
  return 0;
}
