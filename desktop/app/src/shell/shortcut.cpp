/*
 * Renders a shortcut as text, with the modifiers in a fixed order before the key, so Alt and space
 * give "Alt+Space" however the flags were combined.
 */
#include "mendly/app/shell/shortcut.h"

namespace mendly::app::shell {

std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  const auto add = [&text](std::string_view part) {
    if (!text.empty()) text += '+';
    text += part;
  };
  if (has_modifier(shortcut.modifiers, Modifiers::control)) add("Ctrl");
  if (has_modifier(shortcut.modifiers, Modifiers::alt)) add("Alt");
  if (has_modifier(shortcut.modifiers, Modifiers::shift)) add("Shift");
  if (has_modifier(shortcut.modifiers, Modifiers::super)) add("Super");
  switch (shortcut.key) {
    case Key::space:
      add("Space");
      break;
    default:
      // A key without a case here still yields text, such as "Ctrl+Unknown".
      add("Unknown");
      break;
  }
  return text;
}

}  // namespace mendly::app::shell
