#pragma once
// What a shell is built from: the application context. The program's generated configuration
// (mendly/app/config/app_context.h) fills it once at start; the shell owns it from then on and
// only reads it: it creates the windows from the list before the setup hook runs, answers
// identity queries from it, serves the built-in pages under its policy and checks every page
// message against its permission set.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mendly/app/shell/tray.h"
#include "mendly/app/shell/window.h"

namespace mendly::app::shell {

class BuiltinAssetLookup;
class CommandAuthority;

struct AppIdentity {
  std::string product_name;  // "Mendly"
  std::string version;       // "0.4.4"
  std::string identifier;    // "app.mendly.desktop": also the application-data folder's name
};

enum class Theme { light, dark };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// One window that the shell creates before the setup hook runs. The defaults are the shell's
// own; unset optional values leave the backend's own default too.
struct WindowConfig {
  std::string label{};
  std::string url{};  // an absolute address, e.g. the mendui host's index.html
  std::string title{};
  LogicalSize size{};
  std::optional<LogicalSize> min_size{};
  std::optional<LogicalSize> max_size{};
  std::optional<LogicalPosition> position{};
  bool center = true;
  bool create = true;  // made at start; false leaves it to the program
  bool visible = true;
  bool focus = true;  // takes the focus when created (and shown)
  bool focusable = true;
  bool resizable = true;  // by the user; set_size works either way
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  // The shell intercepts files dropped on the window (and the page sees no drop) when true.
  bool drag_drop_enabled = true;
  bool transparent = false;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool content_protected = false;
  bool visible_on_all_workspaces = false;
  bool use_https_scheme = false;  // custom schemes reached as http://<scheme>.localhost
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool browser_extensions_enabled = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools{};
  std::optional<Theme> theme{};  // unset: follows the system
  std::optional<Rgba> background_color{};
  std::optional<std::string> user_agent{};
};

// How pages talk to the shell: directly (the only pattern this program uses), with no
// isolating frame.
enum class Pattern { plain };

// The security section beside the policy itself (ShellConfig::content_security_policy).
struct SecurityConfig {
  std::optional<std::string> dev_content_security_policy{};
  bool freeze_prototype = false;
  // The shell adds hashes and nonces to the policy of built-in pages unless this is set.
  bool disable_policy_additions = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope{};
  Pattern pattern = Pattern::plain;
  std::vector<std::string> inline_capabilities{};
  std::vector<std::pair<std::string, std::string>> extra_headers{};
};

// Read only by development tooling; a running program serves the built-in assets.
struct BuildSection {
  std::string dev_url;        // parsed as an absolute address when the context is built
  std::string frontend_dist;  // relative to the desktop program's project folder
};

// Read by the packaging step only; the program reads none of it at run time.
struct BundleSection {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

// The self-update plugin's settings (the record's one plugin entry, "updater"): the endpoints
// with their {{target}}, {{arch}} and {{current_version}} placeholders unfilled, and the minisign
// public key text (Base64 of a minisign public-key file) they are verified against.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct SemVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // without the "-"; empty: none
  std::string build;  // without the "+"; empty: none
  friend bool operator==(const SemVersion&, const SemVersion&) = default;
};

struct PackageInfo {
  std::string name;
  SemVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ShellConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;  // created in this order
  std::optional<std::string> content_security_policy;
  UpdaterSettings updater;

  SecurityConfig security{};
  BuildSection build{};
  BundleSection bundle{};
  PackageInfo package{};
  std::optional<RgbaImage> default_window_icon{};
  // The built-in web front end behind the shell's lookup; none: no page is built in.
  std::shared_ptr<const BuiltinAssetLookup> assets{};
  // Which commands pages may send; none: every page message is handed to the dispatcher.
  std::shared_ptr<const CommandAuthority> authority{};
};

}  // namespace mendly::app::shell
