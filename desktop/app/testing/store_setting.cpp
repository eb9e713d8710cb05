// mendly-store-setting: writes one setting into a program's store before the program starts, for
// tests that run the real program (the browser tests point server_url at their devservice this
// way; the program itself takes no address from its environment).
//
//   mendly-store-setting <store file> <key> <value as JSON>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/app/core/settings.h"
#include "mendly/app/core/store.h"
#include "mendly/base/json_reader.h"

int main(int argc, char** argv) {
  using namespace mendly;
  if (argc != 4) {
    std::fputs("usage: mendly-store-setting <store file> <key> <value as JSON>\n", stderr);
    return 2;
  }
  const auto value = base::json::parse_strict(argv[3]);
  if (!value) {
    std::fputs(fmt::format("the value is no JSON: {}\n", value.error().to_text()).c_str(), stderr);
    return 2;
  }
  auto store = app::core::open_store(argv[1]);
  if (!store) {
    std::fputs(fmt::format("the store could not be opened: {}\n", store.error().text()).c_str(), stderr);
    return 1;
  }
  if (auto set = app::core::set_setting_json(*store, argv[2], *value); !set) {
    std::fputs(fmt::format("the setting could not be written: {}\n", set.error().text()).c_str(), stderr);
    return 1;
  }
  return 0;
}
