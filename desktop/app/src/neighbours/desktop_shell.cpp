#include "mendly/app/neighbours/desktop_shell.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "mendly/app/config/app_context.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/log.h"

namespace mendly::app {
namespace {

constexpr std::string_view kLogTarget = "mendly_desktop_lib";
constexpr std::string_view kTrayLogTarget = "mendly_desktop_lib::shell::tray";
constexpr std::string_view kOpenItem = "open";
constexpr std::string_view kQuickItem = "quick";
constexpr std::string_view kContactItem = "contact";
constexpr std::uint32_t kIconSide = 32;

shell::Menu tray_menu() {
  const core::UiTexts& texts = core::ui_texts();
  shell::Menu menu;
  menu.entries.emplace_back(
      shell::MenuItem{.id = std::string(kOpenItem), .text = std::string(texts.tray_open)});
  menu.entries.emplace_back(
      shell::MenuItem{.id = std::string(kQuickItem), .text = std::string(texts.tray_quick_bar)});
  menu.entries.emplace_back(
      shell::MenuItem{.id = std::string(kContactItem), .text = std::string(texts.tray_contact)});
  menu.entries.emplace_back(shell::MenuSeparator{});
  menu.entries.emplace_back(shell::QuitMenuItem{.text = std::string(texts.tray_quit)});
  return menu;
}

// A plain disc whose colour tells the level: grey, green, amber, red.
shell::RgbaImage tray_icon(int level) {
  static constexpr std::array<std::array<std::uint8_t, 3>, 4> kColours = {
      {{0x80, 0x80, 0x80}, {0x2e, 0x9e, 0x5b}, {0xe0, 0xa0, 0x20}, {0xd0, 0x30, 0x30}}};
  const auto& colour = kColours[static_cast<std::size_t>(std::clamp(level, 0, 3))];
  shell::RgbaImage image{.rgba = std::vector<std::uint8_t>(kIconSide * kIconSide * 4, 0),
                         .width = kIconSide,
                         .height = kIconSide};
  const double centre = (kIconSide - 1) / 2.0;
  const double radius = kIconSide / 2.0 - 1;
  for (std::uint32_t y = 0; y < kIconSide; ++y) {
    for (std::uint32_t x = 0; x < kIconSide; ++x) {
      const double dx = x - centre;
      const double dy = y - centre;
      if (dx * dx + dy * dy > radius * radius) continue;
      std::uint8_t* pixel = &image.rgba[(y * kIconSide + x) * 4];
      std::memcpy(pixel, colour.data(), 3);
      pixel[3] = 0xff;
    }
  }
  return image;
}

void show_quick_bar(shell::Shell& app) {
  const auto quick = app.window(shell::kQuickWindow);
  if (!quick) return;
  (void)quick->show();
  (void)quick->set_focus();
}

}  // namespace

bool started_at_login(std::span<const std::string> args) {
  return std::ranges::any_of(args, [](const std::string& arg) { return arg == kLoginFlag; });
}

bool take_show_next_start(core::Store& store) {
  auto stored = core::get_setting_bool(store, core::setting_keys::open_at_login_show_next_start);
  if (!stored || !stored->value_or(false)) return false;
  if (auto cleared = core::set_setting_bool(store, core::setting_keys::open_at_login_show_next_start, false);
      !cleared) {
    base::log::warn(kLogTarget, "could not clear the next start's window: {}", cleared.error().text());
  }
  return true;
}

void sync_open_at_login(core::Store& /*store*/) {}

base::Result<void> setup_tray(shell::Shell& app) {
  shell::TrayIconSpec spec{
      .id = std::string(kTrayId),
      .icon = tray_icon(0),
      .tooltip = std::string(kProductName),
      .menu = tray_menu(),
      .on_menu =
          [](shell::Shell& shell, std::string_view item) {
            if (item == kOpenItem) show_main_window(shell);
            if (item == kQuickItem) show_quick_bar(shell);
          },
  };
  MENDLY_TRY(auto icon, app.create_tray(std::move(spec)));
  (void)icon;
  return {};
}

int scan_attention_level(const std::optional<nlohmann::json>& scan_result) {
  if (!scan_result) return 0;
  const auto attention = scan_result->is_object() ? scan_result->find("attention") : scan_result->end();
  if (attention == scan_result->end() || !attention->is_array() || attention->empty()) return 1;
  for (const auto& entry : *attention) {
    if (entry.is_object() && entry.value("severity", nlohmann::json()) == "crit") return 3;
  }
  return 2;
}

void update_tray_icon(shell::Shell& app, int level) {
  const auto icon = app.tray(kTrayId);
  if (!icon) return;
  if (auto set = icon->set_icon(tray_icon(level)); !set) {
    base::log::warn(kTrayLogTarget, "could not change the tray icon: {}", set.error().message);
  }
}

void rebuild_tray_menu(shell::Shell& app) {
  const auto icon = app.tray(kTrayId);
  if (!icon) return;
  if (auto set = icon->set_menu(tray_menu()); !set) {
    base::log::warn(kTrayLogTarget, "could not change the menu-bar menu's language: {}", set.error().message);
  }
}

std::expected<void, std::string> register_quick_shortcut(shell::Shell& app) {
  const shell::Shortcut alt_space{.modifiers = shell::Modifiers::alt, .key = shell::Key::space};
  auto registered = app.register_shortcut(
      alt_space, [](shell::Shell& shell, const shell::Shortcut&, shell::KeyState state) {
        if (state == shell::KeyState::pressed) show_quick_bar(shell);
      });
  if (!registered) return std::unexpected(registered.error().message);
  return {};
}

void create_quick_bar(shell::Shell& app) {
  const auto quick = app.window(shell::kQuickWindow);
  if (!quick) return;
  (void)quick->on_event([](shell::Shell&, shell::Window& window, const shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::focus_changed && event.focus == shell::Focus::lost) {
      (void)window.hide();
      (void)window.set_size(kQuickBarSize);
    }
    return shell::DefaultAction::keep;
  });
}

void show_main_window(shell::Shell& app) {
  const auto main = app.window(shell::kMainWindow);
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void ui_update_task(const std::shared_ptr<shell::Shell>& /*app*/, std::string /*server_url*/) {}
void watch_loop(const std::shared_ptr<shell::Shell>& /*app*/) {}

}  // namespace mendly::app

namespace mendly::app::core {

void catalog_update_task(std::shared_ptr<Core> /*core*/, std::filesystem::path /*app_data_dir*/,
                         std::string version) {
  base::log::info("mendly_desktop_lib::catalog_update",
                  "the service offers catalog {}; this build does not fetch catalogs yet", version);
}

}  // namespace mendly::app::core
