// A stored conversation entry: any bytes. An entry that reads is written and read back to the
// same entry and the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/app/core/session/entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = mendly::app::core;
  const auto entry = core::parse_entry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entry) {
    MENDLY_FUZZ_CHECK(!entry.error().message.empty());
    return 0;
  }
  std::string written;
  core::write_entry(written, *entry);
  const auto again = core::parse_entry(written);
  MENDLY_FUZZ_CHECK(again.has_value() && *again == *entry);
  std::string rewritten;
  core::write_entry(rewritten, *again);
  MENDLY_FUZZ_CHECK(rewritten == written);
  return 0;
}
