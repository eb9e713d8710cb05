/*
 * Checks icons and menus, reporting what is wrong as an error value.
 */
#include "mendly/app/shell/tray.h"

#include <cstdint>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace mendly::app::shell {

base::Result<void> check_icon(const RgbaImage& icon) {
  // Widening one factor first makes the whole product 64-bit; a 32 x 32 icon, for example, needs
  // 4096 bytes.
  const auto expected = static_cast<std::uint64_t>(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) {
    return std::unexpected(
        base::Error{"invalid_icon", fmt::format("an icon of {} x {} pixels needs {} bytes, not {}",
                                                icon.width, icon.height, expected, icon.rgba.size())});
  }
  return {};
}

// Separators and quit entries carry no MenuItem and are skipped. The quit id is reserved, as a
// click is told apart by id alone.
base::Result<void> check_menu(const Menu& menu) {
  std::set<std::string_view> ids;
  for (const auto& entry : menu.entries) {
    const auto* item = std::get_if<MenuItem>(&entry);
    if (item == nullptr) continue;
    if (item->id.empty() || item->id == kQuitMenuItemId) {
      return std::unexpected(
          base::Error{"invalid_menu", fmt::format("the menu item id \"{}\" is not allowed", item->id)});
    }
    // The set holds views into the menu's own strings, so nothing is copied.
    if (!ids.insert(item->id).second) {
      return std::unexpected(
          base::Error{"invalid_menu", fmt::format("two menu items have the id \"{}\"", item->id)});
    }
  }
  return {};
}

}  // namespace mendly::app::shell
