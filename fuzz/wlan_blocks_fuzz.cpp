// The WLAN service's blocks as any bytes: every parser reads only inside them, and a list comes
// back only when its item count fits the bytes, so no entry is ever read past the end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/network/wifi.h"

namespace functions = mendly::app::functions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto list = functions::parse_bss_list(bytes)) MENDLY_FUZZ_CHECK(8 + list->size() * 360 <= size);
  if (const auto list = functions::parse_available_networks(bytes)) MENDLY_FUZZ_CHECK(8 + list->size() * 628 <= size);
  if (const auto list = functions::parse_profile_names(bytes)) MENDLY_FUZZ_CHECK(8 + list->size() * 516 <= size);
  if (const auto connection = functions::parse_connection_attributes(bytes)) {
    MENDLY_FUZZ_CHECK(size >= 604);
    if (connection->network) MENDLY_FUZZ_CHECK(!connection->network->empty());
  }
  if (functions::parse_radio_state(bytes)) MENDLY_FUZZ_CHECK(size >= 772);
  if (size >= 4) {
    std::uint32_t f = 0;
    for (int i = 0; i < 4; ++i) f |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    if (const auto channel = functions::channel_number(f)) {
      // 5,000 to 5,004.999 MHz is channel 0 by the 5 GHz formula; every other channel is 1 or more.
      MENDLY_FUZZ_CHECK(*channel <= 233 && (*channel != 0 || (f >= 5'000'000 && f <= 5'004'999)));
      MENDLY_FUZZ_CHECK(functions::band_name(f) != "unknown");
    }
  }
  return 0;
}
