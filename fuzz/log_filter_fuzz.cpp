// The log filter parser over any MENDLY_LOG text. It never fails; every level it answers is one
// of the filter levels, for targets named in the text and for the program's own ones.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/base/log.h"

namespace logging = mendly::base::log;

namespace {

void check_level(const logging::Filter& filter, std::string_view target) {
  const auto level = static_cast<int>(filter.level_for(target));
  MENDLY_FUZZ_CHECK(level >= static_cast<int>(logging::LevelFilter::off) &&
                    level <= static_cast<int>(logging::LevelFilter::debug));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view spec(reinterpret_cast<const char*>(data), size);
  const auto parsed = logging::Filter::parse(spec);

  for (const std::string_view target : {"", "mendly_common", "mendly_common::catalog_loader",
                                        "mendly_commons", "mendly_desktop_lib::core::auth"}) {
    check_level(parsed.filter, target);
  }
  // Each directive's own target, and its parent on a "::" boundary.
  std::string_view rest = spec;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view directive = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const std::string_view target = directive.substr(0, directive.find('='));
    check_level(parsed.filter, target);
    if (const std::size_t colons = target.rfind("::"); colons != std::string_view::npos) {
      check_level(parsed.filter, target.substr(0, colons));
    }
  }
  return 0;
}
