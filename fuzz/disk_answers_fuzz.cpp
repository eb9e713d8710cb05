// The disk's answers to the storage controls, as any bytes: every parser keeps to the bytes it
// was given. A temperature lies from -20 to 120 degrees, at most 16 operational states come from
// inside the answer, and an NVMe log is read only when all 512 of its bytes lie in the answer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/disk_health.h"

namespace functions = mendly::app::functions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (functions::parse_disk_bus_type(bytes)) MENDLY_FUZZ_CHECK(size >= 32);
  if (const auto celsius = functions::parse_disk_temperature(bytes)) {
    MENDLY_FUZZ_CHECK(*celsius >= -20 && *celsius <= 120);
  }
  if (const auto status = functions::parse_disk_management_status(bytes)) {
    MENDLY_FUZZ_CHECK(status->operational_states.size() <= 16);
    MENDLY_FUZZ_CHECK(status->operational_states.empty() ||
                      20 + 4 * status->operational_states.size() <= size);
  }
  if (functions::parse_nvme_health_log(bytes)) {
    const std::uint64_t offset = std::uint64_t{data[24]} | (std::uint64_t{data[25]} << 8) |
                                 (std::uint64_t{data[26]} << 16) | (std::uint64_t{data[27]} << 24);
    MENDLY_FUZZ_CHECK(offset + 8 + 512 <= size);
  }
  (void)functions::parse_predict_failure(bytes);
  return 0;
}
