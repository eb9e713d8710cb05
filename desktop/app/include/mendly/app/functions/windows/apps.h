#pragma once
// SystemView: the Windows facts the app, browser and space tools read, behind one interface so
// their rules can be tested with facts made by hand. The standard view reads the PC's ports and
// keeps no state of its own.
//
// What callers rely on: reg_string gives a REG_SZ value's text trimmed of white space, none when
// the value is missing, unreadable or empty after trimming; reg_dword a REG_DWORD value; reg_subkeys
// the subkey names in enumeration order, empty when the key cannot be opened; program_files_dirs
// Program Files, then Program Files (x86), each when Windows names it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/platform.h"
#include "mendly/platform/registry.h"

namespace mendly::app::functions {

class SystemView {
 public:
  virtual ~SystemView() = default;
  [[nodiscard]] virtual std::optional<std::string> reg_string(platform::Hive hive, std::string_view key,
                                                              std::string_view name) const = 0;
  [[nodiscard]] virtual std::optional<std::uint32_t> reg_dword(platform::Hive hive, std::string_view key,
                                                               std::string_view name) const = 0;
  [[nodiscard]] virtual std::vector<std::string> reg_subkeys(platform::Hive hive, std::string_view key) const = 0;
  [[nodiscard]] virtual std::vector<std::string> program_files_dirs() const = 0;
};

class StandardSystemView final : public SystemView {
 public:
  explicit StandardSystemView(const platform::Platform& windows) : windows_(windows) {}

  std::optional<std::string> reg_string(platform::Hive hive, std::string_view key,
                                        std::string_view name) const override;
  std::optional<std::uint32_t> reg_dword(platform::Hive hive, std::string_view key,
                                         std::string_view name) const override;
  std::vector<std::string> reg_subkeys(platform::Hive hive, std::string_view key) const override;
  std::vector<std::string> program_files_dirs() const override;

 private:
  const platform::Platform& windows_;
};

}  // namespace mendly::app::functions
