// Global shortcuts through keybinder: an X11 key grab on the root window. keybinder reports
// presses only, so the handler always sees KeyState::pressed.
#include <keybinder.h>

#include "shell/gtk/gtk_shell_impl.h"

namespace mendly::app::shell::gtk {
namespace {

// keybinder's accelerator text: "<Control><Alt><Shift><Super>space".
std::string accelerator(const Shortcut& shortcut) {
  std::string text;
  if (has_modifier(shortcut.modifiers, Modifiers::control)) text += "<Control>";
  if (has_modifier(shortcut.modifiers, Modifiers::alt)) text += "<Alt>";
  if (has_modifier(shortcut.modifiers, Modifiers::shift)) text += "<Shift>";
  if (has_modifier(shortcut.modifiers, Modifiers::super)) text += "<Super>";
  // The modifiers come first and the key's name last, so control and shift with space give
  // "<Control><Shift>space".
  switch (shortcut.key) {
    case Key::space:
      text += "space";
      break;
    default:
      break;
  }
  return text;
}

// The user data keybinder hands to on_key. The shell is held weakly, since the binding sits in the
// shell's own list and a strong pointer would close a circle.
struct Binding {
  std::weak_ptr<Impl> impl;
  Shortcut shortcut;
  std::shared_ptr<ShortcutHandler> handler;
};

void on_key(const char*, void* data) {
  const auto* binding = static_cast<const Binding*>(data);
  const auto impl = binding->impl.lock();
  // An empty handler can be bound, and its press does nothing. The locked pointer keeps the
  // shell's state alive during the call.
  if (!impl || !*binding->handler) return;
  (*binding->handler)(*impl->owner, binding->shortcut, KeyState::pressed);
}

}  // namespace

base::Result<void> register_shortcut(Impl& impl, const Shortcut& shortcut, ShortcutHandler handler) {
  // Capturing by reference holds because on_loop returns only after the work has run or been
  // dropped.
  return impl.on_loop<base::Result<void>>([&impl, &shortcut, &handler]() -> base::Result<void> {
    const std::string text = shortcut_text(shortcut);
    {
      std::lock_guard lock(impl.mutex);
      for (const auto& [registered, ignored] : impl.shortcuts) {
        if (registered == shortcut) {
          return std::unexpected(
              error("shortcut_unavailable", fmt::format("{} is registered already", text)));
        }
      }
    }
    // Done once, with the first shortcut; the flag needs no lock as only the loop thread touches
    // it.
    if (!impl.keybinder_ready) {
      keybinder_init();
      impl.keybinder_ready = true;
    }
    if (keybinder_supported() == FALSE) {
      return std::unexpected(
          error("shortcut_unavailable", fmt::format("{} needs an X11 display to be grabbed", text)));
    }
    // The binding lives in the shell's list until it is unbound.
    auto binding = std::make_shared<Binding>(impl.weak_from_this(), shortcut,
                                             std::make_shared<ShortcutHandler>(std::move(handler)));
    // keybinder keeps the raw pointer. Moving the shared pointer into the list below leaves the
    // binding at the same address.
    if (keybinder_bind(accelerator(shortcut).c_str(), on_key, binding.get()) == FALSE) {
      return std::unexpected(
          error("shortcut_unavailable", fmt::format("{} is held by another program", text)));
    }
    std::lock_guard lock(impl.mutex);
    impl.shortcuts.emplace_back(shortcut, std::move(binding));
    return {};
  });
}

void Impl::unbind_shortcuts() {
  std::vector<std::pair<Shortcut, std::shared_ptr<void>>> gone;
  {
    std::lock_guard lock(mutex);
    // Swapped out so that keybinder is called without the lock; the bindings stay alive in `gone`
    // until the grabs are released.
    gone.swap(shortcuts);
  }
  for (const auto& [shortcut, handler] : gone) keybinder_unbind_all(accelerator(shortcut).c_str());
}

}  // namespace mendly::app::shell::gtk
