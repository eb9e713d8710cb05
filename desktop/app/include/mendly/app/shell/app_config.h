#pragma once
// What a shell is built from: the application's identity, the windows it creates before the
// setup hook runs, and the updater's settings. The generated application configuration fills
// it once at start; the shell only reads it.
#include <optional>
#include <string>
#include <vector>

#include "mendly/app/shell/window.h"

namespace mendly::app::shell {

struct AppIdentity {
  std::string product_name;  // "Mendly"
  std::string version;       // "0.4.4"
  std::string identifier;    // "app.mendly.desktop": also the application-data folder's name
};

// One window that the shell creates, hidden or not, before the setup hook runs. Unset optional
// values leave the backend's own default.
struct WindowConfig {
  std::string label{};
  std::string url{};  // the page the webview loads, e.g. the mendui host's index.html
  std::string title{};
  LogicalSize size{};
  std::optional<LogicalSize> min_size{};
  std::optional<LogicalSize> max_size{};
  bool center = true;
  bool visible = true;
  bool focus = true;  // takes the focus when created (and shown)
  bool focusable = true;
  bool resizable = true;  // by the user; set_size works either way
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
};

// The self-update plugin's settings: the endpoints with their {{target}}, {{arch}} and
// {{current_version}} placeholders unfilled, and the minisign public key text they are
// verified against.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct ShellConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;  // created in this order
  std::optional<std::string> content_security_policy;
  UpdaterSettings updater;
};

}  // namespace mendly::app::shell
