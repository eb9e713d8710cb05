// catalog.json over any bytes. A catalog that reads writes each function's undo record the way
// the call entries carry it, and that text reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/common/catalog.h"

namespace common = mendly::common;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto catalog = common::parse_catalog(bytes);
  if (!catalog) {
    MENDLY_FUZZ_CHECK(!catalog.error().message.empty());
    return 0;
  }
  for (const auto& function : catalog->functions) {
    MENDLY_FUZZ_CHECK(common::find_catalog_function(*catalog, function.id) != nullptr);
    if (!function.undo) continue;
    const std::string written = common::write_undo(*function.undo);
    const auto undo = common::parse_undo(written);
    MENDLY_FUZZ_CHECK(undo.has_value());
    MENDLY_FUZZ_CHECK(*undo == *function.undo);
  }
  return 0;
}
