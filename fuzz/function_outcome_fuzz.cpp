// A function outcome as it comes back from the helper or a script: any bytes, read strictly, then
// as an outcome. An outcome that reads gives the same outcome again from both of its JSON forms.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "mendly/base/json_reader.h"
#include "mendly/common/function_outcome.h"

namespace common = mendly::common;
namespace json = mendly::base::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = json::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const auto outcome = common::parse_function_outcome(*value);
  if (!outcome) {
    MENDLY_FUZZ_CHECK(!outcome.error().empty());
    return 0;
  }
  (void)common::outcome_debug_text(*outcome);

  const std::string written = common::write_function_outcome(*outcome);
  const auto written_value = json::parse_strict(written);
  MENDLY_FUZZ_CHECK(written_value.has_value());
  const auto from_text = common::parse_function_outcome(*written_value);
  MENDLY_FUZZ_CHECK(from_text.has_value() && *from_text == *outcome);

  const auto from_value = common::parse_function_outcome(common::outcome_to_json(*outcome));
  MENDLY_FUZZ_CHECK(from_value.has_value() && *from_value == *outcome);

  if (const auto* ok = outcome->ok()) {
    const nlohmann::json limited = common::limit_result_size(ok->result);
    MENDLY_FUZZ_CHECK(limited.is_object());
  }
  return 0;
}
