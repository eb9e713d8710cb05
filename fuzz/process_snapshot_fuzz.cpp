// The process-record walk over any bytes, read as if the buffer lay at a fixed address and at one
// near the top of the address space. The walk ends; every entry has a process id other than 0
// and a name of valid UTF-8 that came from inside the buffer (at most half as many characters
// as the buffer has bytes).
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/base/text.h"

namespace functions = mendly::app::functions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const std::uint64_t address : {std::uint64_t{0x10000}, std::uint64_t{0xFFFF'FFFF'FFFF'0000}}) {
    const auto entries = functions::parse_process_records(bytes, address);
    // Records start at rising offsets, each with 256 bytes inside the buffer.
    MENDLY_FUZZ_CHECK(entries.size() <= (size < 256 ? 0 : size - 255));
    for (const auto& entry : entries) {
      MENDLY_FUZZ_CHECK(entry.pid != 0);
      MENDLY_FUZZ_CHECK(mendly::base::text::is_valid_utf8(entry.name));
      MENDLY_FUZZ_CHECK(entry.name == "System" || mendly::base::text::count_chars(entry.name) <= size / 2);
    }
  }
  return 0;
}
