// mendly-catalog-tool: makes signing keys, signs catalog folders and front-end packages, and checks
// a catalog folder the way the programs load it. See mendly/catalog_tool/commands.h.
#include <cstdio>
#include <string_view>
#include <vector>

#include "mendly/base/time.h"
#include "mendly/catalog_tool/commands.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const mendly::base::RealClock clock;
  const auto result = mendly::catalog_tool::run_catalog_tool(args, clock);
  std::fwrite(result.out.data(), 1, result.out.size(), stdout);
  std::fwrite(result.err.data(), 1, result.err.size(), stderr);
  return result.exit_code;
}
