// The strict JSON reader over any bytes. A document it accepts must survive being written
// compactly and read again: the same value (number classes included), the same text a second
// time, and the pull parser's skip_value must pass over it as well.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "mendly/base/json_equal.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"

namespace json = mendly::base::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse_strict(text);
  if (!value) {
    MENDLY_FUZZ_CHECK(value.error().has_position());
    return 0;
  }

  json::Reader skipper(text);
  MENDLY_FUZZ_CHECK(skipper.skip_value().has_value());
  MENDLY_FUZZ_CHECK(skipper.finish().has_value());

  const std::string written = json::write_compact(*value);
  const auto again = json::parse_strict(written);
  MENDLY_FUZZ_CHECK(again.has_value());
  MENDLY_FUZZ_CHECK(json::values_equal(*value, *again));
  MENDLY_FUZZ_CHECK(json::write_compact(*again) == written);
  return 0;
}
