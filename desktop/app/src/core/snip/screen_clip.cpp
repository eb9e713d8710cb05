/*
 * Opens the Windows screen clipping tool and waits for the picture it puts on the clipboard, which
 * is returned as base64 PNG. The wait polls two things, the clipboard's sequence number and the
 * clipping processes that were not there before the start. It ends with a picture, with an empty
 * optional when time runs out or the tool closes without one, or with an error text when clipping
 * cannot be started.
 */
#include "mendly/app/core/snip/screen_clip.h"

#include <algorithm>
#include <thread>

#include "mendly/app/core/ui_texts.h"
#include "mendly/base/crypto.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/text.h"
#include "mendly/control/picture.h"
#include "mendly/platform/clipboard.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/shell.h"

namespace mendly::app::core {
namespace {

constexpr std::int64_t kClipStartFailedMax = 32;  // ShellExecuteW: 32 or less is a failure
constexpr std::string_view kClippingPrograms[] = {"ScreenClippingHost.exe", "SnippingTool.exe"};

// The clipboard must already be open. PNG data is preferred because it needs no conversion.
std::optional<std::vector<std::uint8_t>> clipboard_picture_of(platform::Clipboard& clipboard,
                                                               std::uint32_t png_format) {
  if (png_format != 0 && clipboard.available(png_format)) {
    auto bytes = clipboard.data(png_format);
    // Data without a PNG signature is passed over, and the bitmap formats below get their turn.
    if (bytes && control::has_png_signature(*bytes)) return std::move(*bytes);
  }
  for (const std::uint32_t format : {platform::kClipboardDibV5, platform::kClipboardDib}) {
    if (!clipboard.available(format)) continue;
    auto bytes = clipboard.data(format);
    if (!bytes) continue;
    // A bitmap that cannot be converted is not the end: the next format is tried.
    if (auto png = control::dib_to_png(*bytes)) return png;
  }
  return std::nullopt;
}

}  // namespace

std::string write_captured_picture(const CapturedPicture& picture) {
  base::json::ObjectWriter out;
  out.field("mime", picture.mime).field("bytes", picture.bytes).field("data_base64", picture.data_base64);
  return std::move(out).finish();
}

// The size is that of the PNG, not of the encoded text: 300 bytes are reported as 300 although the
// base64 has 400 characters.
CapturedPicture picture_answer(std::span<const std::uint8_t> png) {
  return {"image/png", png.size(), base::crypto::base64_encode(png)};
}

std::vector<std::uint32_t> clipping_process_ids(const platform::ProcessTable& processes) {
  std::vector<std::uint32_t> ids;
  const auto list = processes.toolhelp_processes();
  // A failed process listing looks the same as no clipping program running.
  if (!list) return ids;
  for (const auto& p : *list) {
    if (std::ranges::any_of(kClippingPrograms, [&](std::string_view name) {
          return base::text::equals_ignore_ascii_case(p.exe_name, name);
        })) {
      ids.push_back(p.process_id);
    }
  }
  return ids;
}

std::optional<std::vector<std::uint8_t>> read_clipboard_picture(platform::Clipboard& clipboard,
                                                               const ScreenClipLimits& limits) {
  const std::uint32_t png_format = clipboard.register_format("PNG");
  bool opened = false;
  // Opening is retried because another program may hold the clipboard. The pause falls only
  // between tries, so three attempts wait at most twice.
  for (int attempt = 0; attempt < limits.open_attempts && !opened; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(limits.open_gap);
    opened = clipboard.open();
  }
  if (!opened) return std::nullopt;
  auto picture = clipboard_picture_of(clipboard, png_format);
  // Closes the clipboard whether or not a picture was found, since other programs cannot open it
  // until then.
  clipboard.close();
  return picture;
}

std::expected<std::optional<CapturedPicture>, std::string> capture_screen_clip(const platform::Platform& ports,
                                                                               const base::Clock& clock,
                                                                               const ScreenClipLimits& limits) {
  if (!ports.clipboard || !ports.process_table || !ports.shell) return std::unexpected(std::string(ui_texts().snip_failed));
  platform::Clipboard& clipboard = *ports.clipboard;
  // The sequence number and the process list are taken before the tool is opened; taken later,
  // they could already include its work.
  std::uint32_t last_seen = clipboard.sequence_number();
  const std::vector<std::uint32_t> before = clipping_process_ids(*ports.process_table);
  if (ports.shell->open("ms-screenclip:") <= kClipStartFailedMax) {
    return std::unexpected(std::string(ui_texts().snip_failed));
  }
  const auto start = clock.now_monotonic();
  const auto picture_if_new = [&]() -> std::optional<CapturedPicture> {
    const std::uint32_t now = clipboard.sequence_number();
    if (now == last_seen) return std::nullopt;
    // Noted before the read, so each clipboard change is examined once and copied text is not read
    // again at every poll.
    last_seen = now;
    auto png = read_clipboard_picture(clipboard, limits);
    if (!png) return std::nullopt;  // copied text and the like are passed over
    return picture_answer(*png);
  };
  bool seen = false;
  for (;;) {
    // Time is checked before each pause, so the wait can run past the limit by about one poll.
    if (clock.now_monotonic() - start >= limits.limit) return std::optional<CapturedPicture>{};
    std::this_thread::sleep_for(limits.poll);
    // The clipboard is checked before the processes, so a picture is returned even if the tool has
    // just closed.
    if (auto picture = picture_if_new()) return picture;
    const auto ids = clipping_process_ids(*ports.process_table);
    // Processes that were running beforehand do not count, so a clipping window left open earlier
    // cannot keep the wait going.
    const bool running = std::ranges::any_of(ids, [&](std::uint32_t id) { return std::ranges::find(before, id) == before.end(); });
    // The clipping that was started has ended.
    if (seen && !running) break;
    // Until a new process has been seen, its absence means it has not started yet. The polls no,
    // yes, no end the loop at the third.
    seen = running;
  }
  // The picture may reach the clipboard slightly after the process ends, so there is one last look
  // after a short wait.
  std::this_thread::sleep_for(limits.end_wait);
  return picture_if_new();
}

}  // namespace mendly::app::core
