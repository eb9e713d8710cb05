#pragma once
// The generated application configuration: everything the webview shell needs before the first
// window exists, compiled into the program and assembled once per process by app_context(): the
// identity, the two windows with every setting, the security settings with the page policy, the
// build and bundle sections (recorded for tooling and packaging; the program reads neither), the
// updater's endpoint and key, the package information, the default window icon, the built-in
// front end behind the shell's lookup and the permission set.
//
// The start-up builds it on a thread with an 8 MiB stack and hands it to the shell's builder;
// nothing else is read: no file, registry value, environment variable or setting, apart from the
// program file's own icon resource.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/shell/app_config.h"
#include "mendly/app/shell/builtin_assets.h"
#include "mendly/platform/program_icons.h"

namespace mendly::app {

inline constexpr std::string_view kAppIdentifier = "app.mendly.desktop";
inline constexpr std::string_view kProductName = "Mendly";

namespace config {

// The pages of both windows: index.html on the local host named after the mendui scheme, over
// plain http (useHttpsScheme is off); the fragment tells the front end to show the quick bar.
inline constexpr std::string_view kMainWindowUrl = "http://mendui.localhost/index.html";
inline constexpr std::string_view kQuickWindowUrl = "http://mendui.localhost/index.html#quick";

// Scripts, fonts and frames from the page's own origin only, inline styles allowed, images also
// from data: and blob:, connections only to its own origin and the shell's message channel.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' "
    "ipc: "
    "http://ipc.localhost";

inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::string_view kUpdatePath = "/api/updates/{{target}}/{{arch}}/{{current_version}}";
inline constexpr std::string_view kPackageDescription =
    "Mendly's desktop app: the webview shell around its core";

// The build setting MENDLY_UPDATE_ENDPOINT (by default the service address the program is built
// with), without trailing "/", followed by kUpdatePath. It never follows the server_url setting.
[[nodiscard]] std::string update_endpoint();

// A semantic version (major.minor.patch, optional "-pre" and "+build"), strictly: numbers without
// leading zeros, identifiers of [0-9A-Za-z-]. The error says what is wrong.
[[nodiscard]] std::expected<shell::SemVersion, std::string> parse_sem_version(std::string_view text);

// The program file's icon 32512 at Windows' large-icon size (32 when Windows reports none), or
// none, with the warning "failed to load the default window icon from the application icon
// resource: " and the error's text. Null `icons`: none, with that warning too.
[[nodiscard]] std::optional<shell::RgbaImage> load_default_window_icon(const platform::ProgramIcons* icons);

}  // namespace config

// The whole context. Fails only for a window, development-server or version text that does not
// parse (constants of the program: the start-up treats it as fatal).
[[nodiscard]] std::expected<shell::ShellConfig, std::string> app_context(shell::BuiltinAssets assets,
                                                                         const platform::ProgramIcons* icons);

}  // namespace mendly::app
