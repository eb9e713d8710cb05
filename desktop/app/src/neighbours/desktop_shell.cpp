#include "mendly/app/neighbours/desktop_shell.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "mendly/app/config/app_context.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/json_writer.h"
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

constexpr std::string_view kQuickBarLogTarget = "mendly_desktop_lib::shell::quick_bar";
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWeekMs = 604'800'000;
constexpr std::size_t kAppIdMax = 255;

bool is_app_id(std::string_view id) {
  if (id.empty() || id.size() > kAppIdMax) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// The stored watch state ({"busy", "put_off", "notified"}); anything unreadable reads as empty.
nlohmann::json load_watch_state(core::Core& core) {
  auto stored = core::get_setting_json(core.store, core::setting_keys::watch);
  if (!stored || !*stored || !(*stored)->is_object()) return nlohmann::json::object();
  return std::move(**stored);
}

std::map<std::string, std::int64_t> put_off_after(const nlohmann::json& state, std::int64_t now) {
  std::map<std::string, std::int64_t> out;
  const auto put_off = state.find("put_off");
  if (put_off == state.end() || !put_off->is_object()) return out;
  for (const auto& [card, until] : put_off->items()) {
    if (until.is_number_integer() && until.get<std::int64_t>() > now)
      out.emplace(card, until.get<std::int64_t>());
  }
  return out;
}

}  // namespace

void show_quick_bar(shell::Shell& app) {
  const auto quick = app.window(shell::kQuickWindow);
  if (!quick) return;
  (void)quick->show();
  (void)quick->set_focus();
  (void)app.emit_to(shell::kQuickWindow, "quick_shown", nlohmann::json(nullptr));
}

void submit_quick_text(shell::Shell& app, std::string_view text) {
  if (auto sent = app.emit_to(shell::kMainWindow, "quick_problem", nlohmann::json(std::string(text)));
      !sent) {
    base::log::warn(kQuickBarLogTarget, "could not hand the quick bar's text to the main window: {}",
                    sent.error().message);
  }
  show_main_window(app);
  if (const auto quick = app.window(shell::kQuickWindow)) (void)quick->hide();
}

void hide_quick_bar(shell::Shell& app) {
  const auto quick = app.window(shell::kQuickWindow);
  if (!quick) return;
  (void)quick->hide();
  (void)quick->set_size(kQuickBarSize);
}

void resize_quick_bar(shell::Shell& app, double height) {
  const auto quick = app.window(shell::kQuickWindow);
  if (!quick) return;
  const double kept =
      std::isfinite(height) ? std::clamp(height, kQuickBarMinHeight, kQuickBarMaxHeight) : kQuickBarMinHeight;
  (void)quick->set_size(shell::LogicalSize{kQuickBarSize.width, kept});
}

std::string write_watch_status(const WatchStatus& status) {
  std::string out = status.on ? R"({"on":true,"busy":)" : R"({"on":false,"busy":)";
  if (status.busy) {
    base::json::ObjectWriter busy;
    busy.field("app_id", status.busy->app_id)
        .field("name", status.busy->name)
        .field("minutes", status.busy->minutes);
    out += std::move(busy).finish();
  } else {
    out += "null";
  }
  out += R"(,"put_off":{)";
  bool first = true;
  for (const auto& [card, until] : status.put_off) {
    if (!first) out += ',';
    first = false;
    base::json::append_string(out, card);
    out += ':';
    out += std::to_string(until);
  }
  out += "}}";
  return out;
}

WatchStatus build_watch_status(core::Core& core, std::int64_t now) {
  const auto on = core::get_setting_bool(core.store, core::setting_keys::watch_on);
  WatchStatus status;
  status.on = !(on && *on && !**on);
  status.put_off = put_off_after(load_watch_state(core), now);
  return status;
}

std::expected<WatchStatus, std::string> set_watch_on(core::Core& core, bool on, std::int64_t now) {
  if (auto stored = core::set_setting_bool(core.store, core::setting_keys::watch_on, on); !stored) {
    return std::unexpected(stored.error().text());
  }
  return build_watch_status(core, now);
}

std::expected<WatchStatus, std::string> put_off_card(core::Core& core, std::string_view card,
                                                     std::int64_t now) {
  std::int64_t away = 0;
  if (card == "disk_failing") {
    away = kDayMs;
  } else if (card == "disk_full" || card == "battery_service" ||
             (card.starts_with("busy_app:") && is_app_id(card.substr(9)))) {
    away = kWeekMs;
  } else {
    return std::unexpected(fmt::format("unknown card {}", card));
  }
  nlohmann::json state = load_watch_state(core);
  nlohmann::json& put_off = state["put_off"];
  if (!put_off.is_object()) put_off = nlohmann::json::object();
  put_off[std::string(card)] = now + away;
  if (auto stored = core::set_setting_json(core.store, core::setting_keys::watch, state); !stored) {
    return std::unexpected(stored.error().text());
  }
  return build_watch_status(core, now);
}

base::Result<void> emit_watch_event(shell::Shell& app, const WatchStatus& status) {
  return app.emit_text(kWatchEvent, write_watch_status(status));
}

std::string write_open_at_login(const OpenAtLogin& state) {
  return fmt::format(R"({{"on":{},"available":{}}})", state.on, state.available);
}

std::optional<std::string> exe_in_program_files() {
  return std::nullopt;
}

bool read_run_entry() {
  return false;
}

std::expected<OpenAtLogin, std::string> set_open_at_login(core::Core& /*core*/, bool /*on*/) {
  if (!exe_in_program_files()) return std::unexpected(std::string(core::ui_texts().login_needs_install));
  return OpenAtLogin{.on = read_run_entry(), .available = true};
}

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

void watch_loop(const std::shared_ptr<shell::Shell>& /*app*/) {}

}  // namespace mendly::app
