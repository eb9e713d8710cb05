// A front-end package's manifest.json over any bytes. A manifest that reads writes back (as the
// release tooling writes it) to a text that reads as the same record, and a path the store calls
// safe never names a parent folder, a root or a drive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "mendly/app/shell/ui_package.h"

namespace shell = mendly::app::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto manifest = shell::parse_ui_manifest(bytes);
  if (!manifest) {
    MENDLY_FUZZ_CHECK(!manifest.error().message.empty());
    return 0;
  }
  nlohmann::json files = nlohmann::json::array();
  for (const auto& file : manifest->files) {
    files.push_back({{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}});
    if (!shell::is_safe_package_path(file.path)) continue;
    const std::string_view path = file.path;
    MENDLY_FUZZ_CHECK(path.front() != '/' && path.find(':') == std::string_view::npos);
    MENDLY_FUZZ_CHECK(path != ".." && !path.starts_with("../") &&
                      path.find("/../") == std::string_view::npos && !path.ends_with("/.."));
  }
  const nlohmann::json written{{"format", manifest->format},
                               {"version", manifest->version},
                               {"min_core", manifest->min_core},
                               {"files", files}};
  const auto again = shell::parse_ui_manifest(written.dump());
  MENDLY_FUZZ_CHECK(again.has_value());
  MENDLY_FUZZ_CHECK(*again == *manifest);
  return 0;
}
