#pragma once
// Screen clipping, the body of capture_window: Windows' own clipping ("ms-screenclip:") lets the
// user pick a part of the screen, and the picture it puts on the clipboard comes back as PNG.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mendly/base/time.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {

struct CapturedPicture {
  std::string mime;
  std::uint64_t bytes = 0;
  std::string data_base64;
};
// {"mime":...,"bytes":...,"data_base64":...}, in that order.
[[nodiscard]] std::string write_captured_picture(const CapturedPicture& picture);

// "image/png", the length, the bytes in standard Base64 with padding.
[[nodiscard]] CapturedPicture picture_answer(std::span<const std::uint8_t> png);

struct ScreenClipLimits {
  std::chrono::milliseconds limit{120'000};
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds end_wait{300};  // for the picture of a clipping that just ended
  int open_attempts = 10;
  std::chrono::milliseconds open_gap{50};
};

// The ids of the running ScreenClippingHost.exe and SnippingTool.exe (names without ASCII case);
// empty when the process list cannot be read.
[[nodiscard]] std::vector<std::uint32_t> clipping_process_ids(const platform::ProcessTable& processes);

// The clipboard's picture as PNG: "PNG" first, then CF_DIBV5, then CF_DIB; none when the
// clipboard cannot be opened within the attempts or holds no usable picture.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_clipboard_picture(platform::Clipboard& clipboard,
                                                                             const ScreenClipLimits& limits = {});

// Runs on the blocking pool. A picture; none when the user cancelled, the clipping ended without
// one or the time ran out; the UI-language snipping text when Windows could not start it.
[[nodiscard]] std::expected<std::optional<CapturedPicture>, std::string> capture_screen_clip(
    const platform::Platform& ports, const base::Clock& clock, const ScreenClipLimits& limits = {});

}  // namespace mendly::app::core
