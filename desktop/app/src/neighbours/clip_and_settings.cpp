/*
 * Opens Windows Settings pages and the screen clip tool through the platform's shell port, and
 * writes a captured picture as JSON. A page is asked for by a short key that is looked up in a
 * fixed table, so a caller can reach only the addresses listed there. Both openers judge success
 * by the number the shell answers with.
 */
#include "mendly/app/neighbours/clip_and_settings.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "mendly/app/core/ui_texts.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core {
namespace {

// The count is part of the type. Too many rows do not compile, but too few would leave pairs of
// empty strings at the end, and an empty key would then match one of them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kSettingsPages{{
    {"printers", "ms-settings:printers"},
    {"wifi", "ms-settings:network-wifi"},
    {"network", "ms-settings:network-status"},
    {"battery", "ms-settings:powersleep"},
    {"login_items", "ms-settings:startupapps"},
    {"bluetooth", "ms-settings:bluetooth"},
    {"sound", "ms-settings:sound"},
    {"displays", "ms-settings:display"},
    {"location_privacy", "ms-settings:privacy-location"},
    {"software_update", "ms-settings:windowsupdate"},
    {"storage", "ms-settings:storagesense"},
    {"camera_privacy", "ms-settings:privacy-webcam"},
    {"microphone_privacy", "ms-settings:privacy-microphone"},
    {"accessibility", "ms-settings:easeofaccess"},
    {"appearance", "ms-settings:colors"},
    {"keyboard", "ms-settings:typing"},
    {"trackpad", "ms-settings:devices-touchpad"},
    {"mouse", "ms-settings:mousetouchpad"},
    {"notifications", "ms-settings:notifications"},
    {"date_time", "ms-settings:dateandtime"},
    {"lock_screen", "ms-settings:lockscreen"},
    {"wallpaper", "ms-settings:personalization-background"},
    {"desktop_dock", "ms-settings:taskbar"},
}};

// ShellExecuteW answers more than 32 on success.
constexpr std::int64_t kShellOpenFailedMax = 32;

}  // namespace

// The key must match exactly, case included. The view returned points to string literals, so it
// stays valid for the whole run.
std::optional<std::string_view> settings_page_uri(std::string_view key) noexcept {
  for (const auto& [page, uri] : kSettingsPages) {
    if (page == key) return uri;
  }
  return std::nullopt;
}

// An unknown key fails before the shell is asked for anything. For "wifi" the shell opens
// ms-settings:network-wifi: an answer of 33 is a success, while 32 or less puts the number into
// the translated error text.
std::expected<void, std::string> launch_settings_page(platform::Shell& shell, std::string_view page) {
  const auto uri = settings_page_uri(page);
  if (!uri) return std::unexpected(fmt::format("unknown settings page \"{}\"", page));
  const std::int64_t result = shell.open(*uri);
  if (result <= kShellOpenFailedMax) {
    return std::unexpected(fill_text(ui_texts().settings_open_failed, {std::to_string(result)}));
  }
  return {};
}

std::string write_captured_picture(const CapturedPicture& picture) {
  base::json::ObjectWriter out;
  out.field("mime", picture.mime).field("bytes", picture.bytes).field("data_base64", picture.data_base64);
  return std::move(out).finish();
}

std::expected<std::optional<CapturedPicture>, std::string> capture_screen_clip(platform::Shell& shell) {
  if (shell.open("ms-screenclip:") <= kShellOpenFailedMax)
    return std::unexpected(std::string(ui_texts().snip_failed));
  // FIXME: no clipboard port yet, so the picture Windows puts there cannot be read.
  return std::optional<CapturedPicture>{};
}

}  // namespace mendly::app::core
