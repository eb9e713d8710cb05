#pragma once
// The tray icon (notification area) and its menu.
//
// What callers rely on:
// - Icons are straight (not premultiplied) RGBA, top row first, 4 bytes a pixel; an image whose
//   byte count is not width x height x 4, or that is empty, is refused with "invalid_icon".
// - Menus are plain values; the backend builds the native menu when the menu is set, and that
//   is where a bad menu fails (two items with one id: "invalid_menu").
// - The predefined quit item ends the application (Shell::quit(0)) after the menu handler has
//   been told its id, kQuitMenuItemId.
// - Tray operations may be called from any thread; handlers run on the main-loop thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/base/expected.h"

namespace mendly::app::shell {

class Shell;

struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

enum class Enabled { yes, no };

struct MenuItem {
  std::string id;
  std::string text;
  Enabled enabled = Enabled::yes;
  std::optional<std::string> accelerator{};  // display form, e.g. "Ctrl+Q"; none for most items

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuSeparator {
  friend bool operator==(const MenuSeparator&, const MenuSeparator&) = default;
};

// The shell's own quit entry: only its text is ours.
struct QuitMenuItem {
  std::string text;

  friend bool operator==(const QuitMenuItem&, const QuitMenuItem&) = default;
};

inline constexpr std::string_view kQuitMenuItemId = "mendly.shell.quit";

using MenuEntry = std::variant<MenuItem, MenuSeparator, QuitMenuItem>;

struct Menu {
  std::vector<MenuEntry> entries;

  friend bool operator==(const Menu&, const Menu&) = default;
};

// What every backend checks before it shows an icon or builds a menu: "invalid_icon" for an
// image whose byte count is not width x height x 4 or that is empty; "invalid_menu" for an empty
// id, the quit item's id, or two items with one id.
[[nodiscard]] base::Result<void> check_icon(const RgbaImage& icon);
[[nodiscard]] base::Result<void> check_menu(const Menu& menu);

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

enum class TrayIconEventKind { click, double_click, enter, move, leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  MouseButton button = MouseButton::left;      // click and double_click only
  ButtonState button_state = ButtonState::up;  // click only

  friend bool operator==(const TrayIconEvent&, const TrayIconEvent&) = default;
};

// The id of the chosen menu entry.
using TrayMenuHandler = std::function<void(Shell&, std::string_view item_id)>;
using TrayIconHandler = std::function<void(Shell&, const TrayIconEvent&)>;

enum class IconAsTemplate { no, yes };  // macOS template images; other systems ignore it
enum class MenuOnLeftClick { no, yes };

struct TrayIconSpec {
  std::string id{};  // later found again with Shell::tray(id)
  RgbaImage icon{};
  IconAsTemplate icon_as_template = IconAsTemplate::no;
  std::string tooltip{};
  Menu menu{};
  MenuOnLeftClick menu_on_left_click = MenuOnLeftClick::yes;
  TrayMenuHandler on_menu{};
  TrayIconHandler on_icon_event{};
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  [[nodiscard]] virtual const std::string& id() const noexcept = 0;
  // Replaces the whole menu; on failure the old one stays.
  [[nodiscard]] virtual base::Result<void> set_menu(Menu menu) = 0;
  // Replaces the image; on failure the old one stays.
  [[nodiscard]] virtual base::Result<void> set_icon(RgbaImage icon) = 0;
};

}  // namespace mendly::app::shell
