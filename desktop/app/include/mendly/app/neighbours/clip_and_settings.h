#pragma once
// Stand-in for screen clipping and the Settings pages until screen control builds them. The
// page table and its opening are whole; the clipping starts Windows' own snipping through the
// platform shell's open but, with no clipboard to read yet, never gets a picture. The screen
// control's issue for them replaces this file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/shell.h"

namespace mendly::app::core {

// The ms-settings: address of a page key (exact, case-sensitive); none for any other text.
[[nodiscard]] std::optional<std::string_view> settings_page_uri(std::string_view key) noexcept;

// open_settings_page's body: "unknown settings page \"{page}\"" for a key outside the table, the
// UI-language "Windows could not open Settings ({0})" when the shell refuses.
[[nodiscard]] std::expected<void, std::string> launch_settings_page(platform::Shell& shell,
                                                                    std::string_view page);

struct CapturedPicture {
  std::string mime;
  std::uint64_t bytes = 0;
  std::string data_base64;
};
// {"mime":...,"bytes":...,"data_base64":...}, in that order.
[[nodiscard]] std::string write_captured_picture(const CapturedPicture& picture);

// capture_window's body, on the blocking pool. Opens "ms-screenclip:"; the UI-language snipping
// text when Windows refuses; otherwise no picture (none).
[[nodiscard]] std::expected<std::optional<CapturedPicture>, std::string> capture_screen_clip(
    platform::Shell& shell);

}  // namespace mendly::app::core
