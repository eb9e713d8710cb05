// Where Settings shows a private name: one cached UI Automation tree per Settings window, walked
// depth first with an explicit stack, within an element count and a time limit.
#include <fmt/format.h>

#include <algorithm>

#include "mendly/base/text.h"
#include "mendly/control/private_names.h"
#include "mendly/control/settings_finder.h"
#include "mendly/platform/ui_automation.h"

namespace mendly::control {
namespace {

// One element still to visit. The pointer does not own the element, so the tree must outlive the
// entry; the parent's rectangle travels along because the element is read without a way back up.
struct NameWalkEntry {
  const platform::CachedElement* element;
  std::optional<DisplayRect> parent_rect;
};

std::string could_not_read(const platform::OsError& e) {
  return fmt::format("UI Automation could not read Settings ({})", e.rendered());
}

}  // namespace

// Returns the rectangles of elements that show a private name, across all Settings windows. Any
// failure or exceeded limit drops the rectangles found so far, so a caller never takes a partial
// list for a complete one. The list may hold the same rectangle more than once.
std::expected<std::vector<DisplayRect>, std::string> read_settings_names(SettingsFinder& finder,
                                                                         const IdentityNames& names,
                                                                         const NameReadLimits& limits) {
  if (!finder.has_ui_automation()) return std::unexpected(std::string(kNoUiAutomation));
  const platform::Platform& ports = finder.ports();
  struct SettingsTarget {
    platform::WindowHandle window;
    double scale;
  };
  std::vector<SettingsTarget> targets;
  auto visible = finder.visible_windows();
  if (!visible) return std::unexpected(std::move(visible).error());
  for (const platform::WindowHandle w : *visible) {
    const std::uint32_t pid = ports.desktop_windows->window_process(w);
    if (!finder.is_settings_window(w, pid)) continue;
    // Scale relative to 96 DPI and never below 1: 144 DPI gives 1.5, and a reading of 0 gives 1.
    targets.push_back({w, std::max<double>(ports.desktop_windows->window_dpi(w), 96) / 96});
  }
  const auto start = finder.clock().now_monotonic();
  (void)ports.ui_automation->set_transaction_timeout(limits.transaction_timeout);  // failures are ignored

  const PreparedNames prepared = prepare_names(names);
  std::vector<DisplayRect> out;
  // The count and the start time are shared by all windows, so the limits bound the whole call and
  // not each tree.
  std::size_t count = 0;
  std::vector<NameWalkEntry> stack;
  for (const SettingsTarget& target : targets) {
    auto tree = ports.ui_automation->element_tree(target.window);
    if (!tree) return std::unexpected(could_not_read(tree.error()));
    stack.clear();
    stack.push_back({tree->get(), std::nullopt});
    while (!stack.empty()) {
      const NameWalkEntry entry = stack.back();
      stack.pop_back();
      // The element that exceeds the limit is not examined: with a maximum of 500, the 501st ends
      // the read.
      if (++count > limits.max_elements || finder.clock().now_monotonic() - start > limits.max_time) {
        return std::unexpected(std::string(kTooMuchToRead));
      }
      const platform::CachedElement& e = *entry.element;
      std::optional<DisplayRect> rect;
      // Rectangles under one unit in either direction count as absent. Such an element is still
      // matched and its children are still visited.
      if (e.rect && e.rect->width >= 1 && e.rect->height >= 1) {
        rect = DisplayRect{e.rect->left, e.rect->top, e.rect->width, e.rect->height};
      }
      int level = 0;
      for (const std::optional<std::string>* text : {&e.name, &e.value, &e.help_text}) {
        if (!*text || base::text::trim_text(**text).empty()) continue;
        const int match = prepared_name_match(prepared, **text);
        // Nothing ranks above 2, so the remaining texts need no look.
        if (match == 2) {
          level = 2;
          break;
        }
        level = std::max(level, match);
      }
      if (level >= 1 && rect) out.push_back(*rect);
      // An element that is exactly the primary name also marks its parent, which may hold related
      // details beside it. The size limit, scaled to the window's DPI, keeps a large container
      // from being marked whole. The parent is added even if the element has no usable rectangle
      // itself.
      if (level == 2 && entry.parent_rect && entry.parent_rect->width <= limits.neighbour_width * target.scale &&
          entry.parent_rect->height <= limits.neighbour_height * target.scale) {
        out.push_back(*entry.parent_rect);
      }
      // Children get this element's own rectangle as parent, or none if it was unusable; a
      // grandparent's is not passed down instead.
      for (const platform::CachedElement& child : e.children) stack.push_back({&child, rect});
    }
  }
  return out;
}

}  // namespace mendly::control
