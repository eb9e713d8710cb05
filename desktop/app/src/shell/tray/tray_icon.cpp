/*
 * Puts the program's icon and menu in the tray and acts on clicks there. The menu is built and
 * checked first, then handed to the shell with two handlers: one picks an action by item id, the
 * other shows the main window on a left click. Later changes of language or attention level find
 * the icon again by kTrayId, so they do nothing while there is no tray.
 */
#include "mendly/app/shell/tray/tray_icon.h"

#include <string>
#include <utility>

#include "mendly/app/config/app_context.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/shell/quick_bar/quick_bar.h"
#include "mendly/app/shell/tray/main_window.h"
#include "mendly/base/log.h"

namespace mendly::app::shell {
namespace {

constexpr std::string_view kTrayIconLog = "mendly_desktop_lib::shell::tray";
// Plain text beside the label; the shortcut itself is registered by the quick bar.
constexpr std::string_view kQuickBarKeys = "  Alt+Space";

}  // namespace

base::Result<Menu> tray_menu_items() {
  const core::UiTexts& texts = core::ui_texts();
  const std::string address(kSupportAddress);
  Menu menu;
  menu.entries.reserve(6);
  menu.entries.emplace_back(MenuItem{.id = std::string(kTrayOpenItem), .text = std::string(texts.tray_open)});
  menu.entries.emplace_back(MenuItem{.id = std::string(kTrayQuickItem),
                                     .text = std::string(texts.tray_quick_bar) + std::string(kQuickBarKeys)});
  menu.entries.emplace_back(MenuSeparator{});
  menu.entries.emplace_back(
      MenuItem{.id = std::string(kTrayContactItem), .text = core::fill_text(texts.tray_contact, {address})});
  menu.entries.emplace_back(MenuSeparator{});
  menu.entries.emplace_back(QuitMenuItem{.text = std::string(texts.tray_quit)});
  // Both the first menu and each rebuilt one pass this check before a shell gets them.
  MENDLY_TRY_VOID(check_menu(menu));
  return menu;
}

// The menu handler keeps a share of the opener, so it lives as long as the handler does. It must
// not be null: the handler dereferences it for every item, not just the contact one.
base::Result<std::shared_ptr<TrayIcon>> setup_tray(Shell& app, std::shared_ptr<core::UrlOpener> opener) {
  MENDLY_TRY(Menu menu, tray_menu_items());
  TrayIconSpec spec{
      .id = std::string(kTrayId),
      .icon = draw_tray_icon(0),
      .icon_as_template = IconAsTemplate::no,
      .tooltip = std::string(kProductName),
      .menu = std::move(menu),
      .menu_on_left_click = MenuOnLeftClick::no,
      .on_menu = [opener = std::move(opener)](
                     Shell& shell, std::string_view item_id) { tray_menu_handler(shell, item_id, *opener); },
      .on_icon_event = tray_icon_handler,
  };
  return app.create_tray(std::move(spec));
}

// An id that matches none of the three items is ignored.
void tray_menu_handler(Shell& app, std::string_view item_id, core::UrlOpener& opener) {
  if (item_id == kTrayOpenItem) {
    show_main_window(app);
  } else if (item_id == kTrayQuickItem) {
    // The tray only ever opens the bar; the shortcut is what closes it again.
    show_quick_bar(app);
  } else if (item_id == kTrayContactItem) {
    if (auto opened = core::open_in_browser(opener, "mailto:" + std::string(kSupportAddress)); !opened) {
      base::log::warn(kTrayIconLog, "could not start an email to the support address: {}", opened.error());
    }
  }
}

void tray_icon_handler(Shell& app, const TrayIconEvent& event) {
  // Press and release are separate states, so reacting to the release alone shows the window once
  // per click.
  if (event.kind == TrayIconEventKind::click && event.button == MouseButton::left &&
      event.button_state == ButtonState::up) {
    show_main_window(app);
  }
}

// The texts are fetched afresh on each call, which is how a new language reaches the menu. If
// building fails, the function returns before set_menu and leaves the present menu alone.
void rebuild_tray_menu(Shell& app) {
  const auto icon = app.tray(kTrayId);
  if (!icon) return;
  auto menu = tray_menu_items();
  if (!menu) {
    base::log::warn(kTrayIconLog, "could not build the menu-bar menu: {}", menu.error().message);
    return;
  }
  if (auto set = icon->set_menu(std::move(*menu)); !set) {
    base::log::warn(kTrayIconLog, "could not change the menu-bar menu's language: {}", set.error().message);
  }
}

// The picture is drawn anew for the level, as only the dot's colour depends on it.
void update_tray_icon(Shell& app, AttentionLevel level) {
  const auto icon = app.tray(kTrayId);
  if (!icon) return;
  if (auto set = icon->set_icon(draw_tray_icon(level)); !set) {
    base::log::warn(kTrayIconLog, "could not update the menu-bar icon: {}", set.error().message);
  }
}

}  // namespace mendly::app::shell
