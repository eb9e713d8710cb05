#pragma once
// The tray icon's picture: a grey rounded square with a pulse line, and at its lower right a dot
// whose colour tells the attention level of the last scan. Drawn in code at every update.
//
// What callers rely on:
// - 36 x 36 straight RGBA pixels (5,184 bytes), top row first.
// - Levels: 0 no scan kept (grey), 1 nothing asks for attention (green), 2 findings ask for
//   attention (amber), 3 a critical finding (red). The four pictures differ only in the dot's
//   pixels. A level above 3 draws as 0: it says nothing known about the PC.
// - The same level always gives the same bytes: the arithmetic is 32-bit float in one fixed
//   order, built without fused multiply-add, and halves round away from zero.
#include <cstdint>

#include "mendly/app/shell/tray.h"

namespace mendly::app::shell {

using AttentionLevel = std::uint8_t;

inline constexpr std::uint32_t kTrayIconSide = 36;

[[nodiscard]] RgbaImage draw_tray_icon(AttentionLevel level);

}  // namespace mendly::app::shell
