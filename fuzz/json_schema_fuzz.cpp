// The JSON Schema validator compiling any schema text under its default limits, then validating
// fixed instances. Compiling and validating must end (pattern, depth and reference limits) and
// never throw; is_valid must agree with validate.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "mendly/base/json_reader.h"
#include "mendly/common/json_schema.h"

namespace json = mendly::base::json;
namespace json_schema = mendly::common::json_schema;

namespace {

// Every JSON type, numbers of all three classes, nesting, and strings for patterns and formats.
constexpr std::string_view kInstances[] = {
    R"({"name":"ana","count":3,"ratio":-2.5,"tags":["a","b","a"],"nested":{"on":true,"off":null,"deep":[[[[{}]]]]},"email":"ana@example.com","when":"2024-02-29T12:00:00Z"})",
    R"([0,-1,18446744073709551615,1e300,"","\u00e9\ud83d\ude00",false,null,{"":[]}])",
    R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!")",
};

std::vector<nlohmann::json> read_instances() {
  std::vector<nlohmann::json> values;
  for (const std::string_view text : kInstances) {
    auto value = json::parse_strict(text);
    MENDLY_FUZZ_CHECK(value.has_value());
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto schema = json::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!schema) return 0;
  const auto validator = json_schema::Validator::compile(*schema);
  if (!validator) {
    MENDLY_FUZZ_CHECK(!validator.error().empty());
    return 0;
  }
  static const std::vector<nlohmann::json> instances = read_instances();
  for (const auto& instance : instances) {
    const auto errors = validator->validate(instance);
    MENDLY_FUZZ_CHECK(validator->is_valid(instance) == errors.empty());
  }
  return 0;
}
