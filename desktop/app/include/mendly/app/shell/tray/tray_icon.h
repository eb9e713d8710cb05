#pragma once
// The program's icon in the notification area: its picture follows the last scan, a left click
// brings the main window forward, and the right button opens the menu (open, quick bar, a mail
// to support, quit) in the current UI language.
//
// What callers rely on:
// - One icon, id "main", tooltip "Mendly" in every language; this code keeps no handle of its
//   own and finds it by its id each time.
// - setup_tray() is the only call whose failure is returned: the start-up gives up on it.
//   update_tray_icon() and rebuild_tray_menu() log their failures (target
//   mendly_desktop_lib::shell::tray) and leave the old picture or menu in place; before the icon
//   exists both do nothing and log nothing.
// - The contact item opens "mailto:" and the support address through the opener given to
//   setup_tray(); its failure is one warning and nothing the user sees.
// - Callable from any thread; the handlers run on the shell's loop thread.
#include <memory>
#include <string_view>

#include "mendly/app/core/web_url.h"
#include "mendly/app/shell/shell.h"
#include "mendly/app/shell/tray/tray_image.h"
#include "mendly/base/expected.h"

namespace mendly::app::shell {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kSupportAddress = "support@mendly.example";

// Menu item ids.
inline constexpr std::string_view kTrayOpenItem = "open";
inline constexpr std::string_view kTrayQuickItem = "quick";
inline constexpr std::string_view kTrayContactItem = "contact";

// The six entries in the current UI language: open, quick bar (with "  Alt+Space"), a
// separator, contact, a separator, quit; checked as every backend checks a menu
// ("invalid_menu").
[[nodiscard]] base::Result<Menu> tray_menu_items();

// Creates the icon with the menu and the level-0 picture; the start-up sets the kept scan's
// level right after. `opener` (not null) opens the contact item's mail link.
[[nodiscard]] base::Result<std::shared_ptr<TrayIcon>> setup_tray(Shell& app,
                                                                 std::shared_ptr<core::UrlOpener> opener);

// A choice in the menu, by the entry's id; ids of no item of ours (the quit item's) do nothing.
void tray_menu_handler(Shell& app, std::string_view item_id, core::UrlOpener& opener);
// Only a left-button release raises the main window.
void tray_icon_handler(Shell& app, const TrayIconEvent& event);

// After a change of UI language: the whole menu again in the new language.
void rebuild_tray_menu(Shell& app);
void update_tray_icon(Shell& app, AttentionLevel level);

}  // namespace mendly::app::shell
