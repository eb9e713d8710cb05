/*
 * Decides whether a page may run a named command and which side runs it. program_command_authority
 * expands the constant name lists below into a table of grants keyed by full command name, and
 * decide_command looks a message up there by name, page origin and window label. page_origin sorts
 * a committed address into local or remote, and the grants and the shortcut for the program's own
 * commands both depend on that. A name that reaches the table without a fitting grant is refused
 * with an error text.
 */
#include "mendly/app/shell/command_authority.h"

#include <fmt/format.h>

#include <array>
#include <span>

#include "mendly/base/text.h"

namespace mendly::app::shell {
namespace {

// A name that starts with this is routed to Route::shell once it is granted, while other names go
// to the dispatcher. The keys built in program_command_authority start with it too, so lookup and
// table agree only while both use this constant.
constexpr std::string_view kShellPrefix = "plugin:";

// The shell commands pages may use, by plugin: the default sets of the nine core plugins (92
// commands) and the window plugin's set_title and start_dragging. Every other command of the
// shell's plugins, global-shortcut's and updater's among them, has no row and is refused.
constexpr std::array<std::string_view, 8> kApp{"bundle_type",
                                               "identifier",
                                               "name",
                                               "register_listener",
                                               "remove_listener",
                                               kShellVersionCommand,
                                               "supports_multiple_windows",
                                               "version"};
// The count in the type has to equal the number of names. A count that is too high still compiles
// and leaves empty names at the end, which program_command_authority would turn into keys such as
// "plugin:event|".
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 22> kMenu{"append",
                                                 "create_default",
                                                 "get",
                                                 "insert",
                                                 "is_checked",
                                                 "is_enabled",
                                                 "items",
                                                 "new",
                                                 "popup",
                                                 "prepend",
                                                 "remove",
                                                 "remove_at",
                                                 "set_accelerator",
                                                 "set_as_app_menu",
                                                 "set_as_help_menu_for_nsapp",
                                                 "set_as_window_menu",
                                                 "set_as_windows_menu_for_nsapp",
                                                 "set_checked",
                                                 "set_enabled",
                                                 "set_icon",
                                                 "set_text",
                                                 "text"};
constexpr std::array<std::string_view, 8> kPath{"basename", "dirname",   "extname", "is_absolute",
                                                "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{"get_by_id",
                                                 "new",
                                                 "remove_by_id",
                                                 "set_icon",
                                                 "set_icon_as_template",
                                                 "set_icon_with_as_template",
                                                 "set_menu",
                                                 "set_show_menu_on_left_click",
                                                 "set_temp_dir_path",
                                                 "set_title",
                                                 "set_tooltip",
                                                 "set_visible"};
constexpr std::array<std::string_view, 4> kWebview{"get_all_webviews", "internal_toggle_devtools",
                                                   "webview_position", "webview_size"};
constexpr std::array<std::string_view, 30> kWindow{"activity_name",
                                                   "available_monitors",
                                                   "current_monitor",
                                                   "cursor_position",
                                                   "get_all_windows",
                                                   "inner_position",
                                                   "inner_size",
                                                   "internal_toggle_maximize",
                                                   "is_always_on_top",
                                                   "is_closable",
                                                   "is_decorated",
                                                   "is_enabled",
                                                   "is_focused",
                                                   "is_fullscreen",
                                                   "is_maximizable",
                                                   "is_maximized",
                                                   "is_minimizable",
                                                   "is_minimized",
                                                   "is_resizable",
                                                   "is_visible",
                                                   "monitor_from_point",
                                                   "outer_position",
                                                   "outer_size",
                                                   "primary_monitor",
                                                   "scale_factor",
                                                   "scene_identifier",
                                                   "set_title",
                                                   "start_dragging",
                                                   "theme",
                                                   "title"};

// Ties a plugin name to its list. The span only points at the constexpr array, which lets lists of
// different lengths share one table without copies.
struct PluginCommands {
  std::string_view plugin;
  std::span<const std::string_view> commands;
};
constexpr std::array<PluginCommands, 9> kGranted{{
    {"app", kApp},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
}};

// The labels are used as glob patterns. Neither has a wildcard, so each fits just its own window:
// one labelled "main2" gets no grant, and its shell commands are refused.
constexpr std::array<std::string_view, 2> kGrantedWindows{"main", "quick"};

// The pattern must cover the whole text; '*' stands for a run of any length, also an empty one,
// and '?' for one byte. On a mismatch the last star takes one byte more and matching restarts
// behind it. For "a*b" on "abab" the star first takes nothing and the pattern runs out at t = 2;
// the retries from 2 and then 3 find the last b, so it matches.
bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  // Iterative matching with one remembered star: linear in practice, no recursion.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // A '*' in the pattern is kept out of the literal comparison, so it still acts as a wildcard
    // when the text has a '*' at the same place.
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so only stars may have been left in the pattern: "ab*" matches "ab",
  // while "abc" does not.
  return p == pattern.size();
}

// A local grant fits local pages only. A remote grant needs a page that is not local and a URL
// pattern that matches its address; without a pattern it fits nothing.
bool context_matches(const CommandGrant& grant, const PageOrigin& origin) {
  if (grant.context == PageOrigin::Kind::local) return origin.is_local();
  return !origin.is_local() && grant.remote_url && grant.remote_url->matches(origin.url);
}

// One fitting pattern in either list is enough. A grant with both lists empty fits no window, so a
// new grant has to name at least one.
bool label_matches(const CommandGrant& grant, const CommandMessage& message) {
  for (const auto& pattern : grant.webviews) {
    if (pattern.matches(message.webview)) return true;
  }
  for (const auto& pattern : grant.windows) {
    if (pattern.matches(message.window)) return true;
  }
  return false;
}

// "<prefix>" then the end of the address or one of "/?#".
bool starts_as(std::string_view url, std::string_view prefix) {
  // The length test comes first so that the character after the prefix can be read below without
  // running past the end.
  if (url.size() < prefix.size() ||
      !base::text::equals_ignore_ascii_case(url.substr(0, prefix.size()), prefix)) {
    return false;
  }
  // The prefix must end where the host ends. Followed by "/index.html" it is accepted; followed by
  // ":8080" or ".example" it is not, because that would be another port or host.
  return url.size() == prefix.size() ||
         std::string_view("/?#").find(url[prefix.size()]) != std::string_view::npos;
}

}  // namespace

bool LabelPattern::matches(std::string_view label) const noexcept {
  return glob_match(pattern_, label);
}

// Both spellings count as the program's own pages. Any other text, an empty one included, gives a
// remote origin, which the grants of program_command_authority never fit.
PageOrigin page_origin(std::string_view committed_url) {
  if (starts_as(committed_url, "mendui://localhost") || starts_as(committed_url, "http://mendui.localhost")) {
    return PageOrigin::local(std::string(committed_url));
  }
  return PageOrigin::remote(std::string(committed_url));
}

// The nine lists hold 94 names and give 94 keys, each with one grant for local pages in the
// windows of kGrantedWindows. Nothing is put into denied here.
CommandAuthority program_command_authority() {
  CommandAuthority authority;
  for (const auto& [plugin, commands] : kGranted) {
    for (const std::string_view command : commands) {
      CommandGrant grant;
      grant.context = PageOrigin::Kind::local;
      for (const std::string_view window : kGrantedWindows) grant.windows.emplace_back(std::string(window));
      // For the plugin "event" and the command "listen" the key is "plugin:event|listen".
      // decide_command looks up the message's name unchanged, so the key must equal what the page
      // sends, byte for byte.
      authority.allowed[fmt::format("{}{}|{}", kShellPrefix, plugin, command)].push_back(std::move(grant));
    }
  }
  // Names without the shell prefix are not in the table. With this off, decide_command passes them
  // to the dispatcher for local pages before any lookup.
  authority.check_app_commands = false;
  return authority;
}

// The order of the tests is the policy: a matching denial beats any grant, and a missing row means
// refusal. The grant in the result points into authority, so that object must stay alive and
// unchanged while the decision is in use.
CommandDecision decide_command(const CommandAuthority& authority, const CommandMessage& message) {
  const bool shell_command = message.name.starts_with(kShellPrefix);
  if (!shell_command && message.origin.is_local() && !authority.check_app_commands) {
    return CommandDecision{.route = CommandDecision::Route::dispatcher};
  }
  const auto route = shell_command ? CommandDecision::Route::shell : CommandDecision::Route::dispatcher;
  if (message.name == kChannelFetchCommand) return CommandDecision{.route = route};

  const auto refuse = [&message] {
    return CommandDecision{.route = CommandDecision::Route::refused,
                           .error = command_not_allowed_text(message.name)};
  };
  if (const auto denied = authority.denied.find(message.name); denied != authority.denied.end()) {
    // A denial looks at the page's origin alone; the window and webview labels in its grant play
    // no part.
    for (const auto& grant : denied->second) {
      if (context_matches(grant, message.origin)) return refuse();
    }
  }
  const auto allowed = authority.allowed.find(message.name);
  if (allowed == authority.allowed.end()) return refuse();
  for (const auto& grant : allowed->second) {
    // Origin and label must both fit in the same grant. Two grants that each satisfy one half do
    // not add up to a permission.
    if (context_matches(grant, message.origin) && label_matches(grant, message)) {
      return CommandDecision{.route = route, .grant = &grant};
    }
  }
  return refuse();
}

std::string command_not_allowed_text(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}
// Differs from the refusal above: the gtk shell gives this text for a command that passed the
// authority but that it does not implement.
std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace mendly::app::shell
