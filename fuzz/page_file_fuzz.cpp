// The page-file walk over any bytes, and the drive-string split over the same bytes read as
// UTF-16. The walk ends and counts at most one entry per 32 bytes (each entry's head lies inside
// the answer, and entries never overlap backwards); every drive root is non-empty UTF-8 text
// without a NUL.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/memory.h"
#include "mendly/app/functions/windows/volumes.h"
#include "mendly/base/text.h"

namespace functions = mendly::app::functions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::uint64_t pages = functions::page_file_pages_in_use(bytes);
  // Each entry counted starts at least one byte after the one before and has 32 bytes inside.
  const std::uint64_t most_entries = size < 32 ? 0 : size - 31;
  MENDLY_FUZZ_CHECK(pages <= most_entries * std::uint64_t{0xFFFFFFFF});

  std::vector<char16_t> units(size / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  for (const auto& root : functions::drive_roots(units)) {
    MENDLY_FUZZ_CHECK(!root.empty());
    MENDLY_FUZZ_CHECK(mendly::base::text::is_valid_utf8(root));
    MENDLY_FUZZ_CHECK(root.find('\0') == std::string::npos);
  }
  return 0;
}
