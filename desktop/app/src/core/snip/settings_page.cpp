/*
 * Opens one page of the system settings through the shell and turns an unknown page name or a
 * failed open into an error text.
 */
#include "mendly/app/core/snip/settings_page.h"

#include <fmt/format.h>

#include "mendly/app/core/ui_texts.h"
#include "mendly/control/settings_pages.h"

namespace mendly::app::core {
namespace {

// ShellExecuteW answers more than 32 on success.
constexpr std::int64_t kSettingsOpenFailedMax = 32;

}  // namespace

std::expected<void, std::string> launch_settings_page(platform::Shell& shell, std::string_view page) {
  const auto uri = control::settings_page_uri(page);
  if (!uri) return std::unexpected(fmt::format("unknown settings page \"{}\"", page));
  const std::int64_t result = shell.open(*uri);
  // 32 itself still counts as a failure and 33 is the first success.
  if (result <= kSettingsOpenFailedMax) {
    return std::unexpected(fill_text(ui_texts().settings_open_failed, {std::to_string(result)}));
  }
  return {};
}

}  // namespace mendly::app::core
