#pragma once
// Overlay: the program's own click-through, topmost, layered windows that never take the focus
// and keep themselves out of screen captures, the thread that owns them with its 30 ms timer and
// its wake-up message, and the label text measured and drawn in the label font. The effective DPI
// near a point is the display port's (monitor_at). Raw calls only: what is drawn where, and when,
// is decided in portable code.
//
// What callers rely on:
// - run(sink, started) runs on the calling thread, which becomes the overlay thread, and on a
//   Windows PC never returns: SetThreadDpiAwarenessContext(PER_MONITOR_AWARE_V2), so every
//   position and size is in physical pixels; PeekMessageW(WM_USER, WM_USER, PM_NOREMOVE), so the
//   thread's queue exists before its id is known; started(GetCurrentThreadId()); RegisterClassW
//   "MendlyPresence" (DefWindowProcW, the module instance, nothing else; the result is not
//   checked); SetTimer(no window, id 1, 30 ms); then GetMessageW while it gives more than 0:
//   WM_TIMER calls sink.tick(), WM_APP sink.wake(), any other message goes through
//   TranslateMessage and DispatchMessageW. A backend whose thread ends before it started gives
//   started(0).
// - wake(thread) is PostThreadMessageW(thread, WM_APP, 0, 0): whether it was posted. It never
//   waits and may be called from any thread, a low-level hook's included.
// - Every other call is made on the overlay thread only:
//   create_window is CreateWindowExW(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW |
//   WS_EX_LAYERED | WS_EX_NOACTIVATE (0x080800A8), "MendlyPresence", no title, WS_POPUP, x, y,
//   width, height, no parent, no menu) followed by SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE);
//   0 when no window was made. The window starts hidden.
//   update_bitmap puts width x height premultiplied BGRA pixels (rows top first) into the window
//   at (x, y): a top-down 32-bit BI_RGB DIB section, min(width x height x 4, pixels.size())
//   bytes copied, UpdateLayeredWindow(screen DC, position, size, memory DC, (0, 0), no colour key,
//   {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}, ULW_ALPHA); a DIB section that cannot be made leaves the
//   window as it was.
//   set_alpha is UpdateLayeredWindow with no DCs, position, size or source point, only the blend
//   {AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA} and ULW_ALPHA.
//   move is SetWindowPos(HWND_TOPMOST, x, y, SWP_NOSIZE | SWP_NOACTIVATE); show is
//   ShowWindow(SW_SHOWNOACTIVATE); destroy is DestroyWindow.
// - The label font is CreateFontW(font_height (negative: the character height in pixels), width 0,
//   no escapement or orientation, FW_SEMIBOLD, not italic, underlined or struck out,
//   DEFAULT_CHARSET, default precisions, ANTIALIASED_QUALITY, default pitch and family,
//   "Segoe UI") selected into a memory DC compatible with the screen's.
//   measure_text is DrawTextW(DT_CALCRECT | DT_SINGLELINE) of the whole text (UTF-8, converted to
//   UTF-16) on an empty rectangle: the text's width and height.
//   draw_text gives width x height pixels in the order blue, green, red, unused (rows top first):
//   a top-down 32-bit BI_RGB DIB section filled with a solid brush of `background` (0xRRGGBB),
//   then the text drawn white with SetBkMode(TRANSPARENT), DrawTextW(DT_SINGLELINE | DT_VCENTER |
//   DT_CENTER) in the whole rectangle; none when the DIB section could not be made.
//
// Win32 backend: SetThreadDpiAwarenessContext, PeekMessageW, GetCurrentThreadId, RegisterClassW,
// SetTimer, GetMessageW, TranslateMessage, DispatchMessageW, PostThreadMessageW, CreateWindowExW,
// SetWindowDisplayAffinity, GetDC, CreateCompatibleDC, CreateDIBSection, SelectObject,
// UpdateLayeredWindow, SetWindowPos, ShowWindow, DestroyWindow, CreateFontW, DrawTextW,
// CreateSolidBrush, FillRect, SetBkMode, SetTextColor, DeleteObject, DeleteDC, ReleaseDC.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mendly::platform {

using OverlayWindow = std::uint64_t;  // HWND's value; 0 is no window

inline constexpr std::uint32_t kOverlayExStyle = 0x080800A8;

struct TextExtent {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const TextExtent&, const TextExtent&) = default;
};

// What the overlay thread hands its messages to. Called on the overlay thread only.
class OverlaySink {
 public:
  virtual ~OverlaySink() = default;
  virtual void tick() = 0;  // WM_TIMER of the 30 ms timer
  virtual void wake() = 0;  // WM_APP
};

class Overlay {
 public:
  virtual ~Overlay() = default;

  virtual void run(std::shared_ptr<OverlaySink> sink, std::function<void(std::uint32_t thread_id)> started) = 0;
  [[nodiscard]] virtual bool wake(std::uint32_t thread_id) = 0;

  [[nodiscard]] virtual OverlayWindow create_window(std::int32_t x, std::int32_t y, std::int32_t width,
                                                    std::int32_t height) = 0;
  virtual void update_bitmap(OverlayWindow window, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height, std::span<const std::uint8_t> bgra) = 0;
  virtual void set_alpha(OverlayWindow window, std::uint8_t alpha) = 0;
  virtual void move(OverlayWindow window, std::int32_t x, std::int32_t y) = 0;
  virtual void show(OverlayWindow window) = 0;
  virtual void destroy(OverlayWindow window) = 0;

  [[nodiscard]] virtual TextExtent measure_text(std::string_view text, std::int32_t font_height) = 0;
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> draw_text(std::string_view text,
                                                                           std::int32_t font_height,
                                                                           std::int32_t width, std::int32_t height,
                                                                           std::uint32_t background) = 0;
};

}  // namespace mendly::platform
