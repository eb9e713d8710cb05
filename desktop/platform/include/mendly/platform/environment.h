#pragma once
// Environment: the variables of the running program's own process, as Windows gives them to it.
//
// What callers rely on: names compare without letter case (Path and PATH are one variable);
// get() gives nothing for a variable that is not set and "" for one set to the empty text;
// variables() lists every variable once, in the block's order. Values are UTF-8; the script
// runner copies from here, never from the host's environment.
//
// Win32 backend: GetEnvironmentVariableW (size query, then the value), GetEnvironmentStringsW +
// FreeEnvironmentStringsW.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendly::platform {

class Environment {
 public:
  virtual ~Environment() = default;

  [[nodiscard]] virtual std::optional<std::string> get(std::string_view name) const = 0;
  [[nodiscard]] virtual std::vector<std::pair<std::string, std::string>> variables() const = 0;
};

}  // namespace mendly::platform
