/*
 * Translates a fixed set of page keys into the ms-settings URIs that Windows opens; a key outside
 * the table gets no URI.
 */
#include "mendly/control/settings_pages.h"

#include <array>
#include <utility>

namespace mendly::control {
namespace {

// The count is part of the type: a new row without a higher count does not compile, and a higher
// count without a row leaves a blank pair at the end.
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

}  // namespace

// Compares exactly, so "wifi" is found and "WiFi" is not. The returned view points into a string
// literal and stays valid for the whole run.
std::optional<std::string_view> settings_page_uri(std::string_view key) noexcept {
  for (const auto& [page, uri] : kSettingsPages) {
    if (page == key) return uri;
  }
  return std::nullopt;
}

}  // namespace mendly::control
