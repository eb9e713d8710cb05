/*
 * Answers the webview's requests for the web UI, from a UI package in the app data directory when
 * one was loaded and otherwise from the assets built into the program. UiServer loads the package
 * once, at the first call of state(), and keeps the result, so a package installed later is not
 * seen by the same server. The fallback works per request: a path the package does not deliver is
 * looked up among the built-in assets, and only then answered with 404. A shell that manages no
 * UiServer is served as if no package were loaded.
 */
#include "mendly/app/shell/ui_serve.h"

#include "mendly/app/shell/mime_type.h"
#include "mendly/app/shell/shell.h"
#include "mendly/base/crypto.h"
#include "mendly/base/log.h"

namespace mendly::app::shell {
namespace {

constexpr std::string_view kUiServeLog = "mendly_desktop_lib::shell::ui_serve";
constexpr std::string_view kIndex = "/index.html";
constexpr std::string_view kNotFound = "not found";

std::optional<std::filesystem::path> data_dir_of(const Shell& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

}  // namespace

UiServerState init_ui_server(const Shell& app, std::string_view trusted_keys, std::string_view app_version) {
  // Without a data directory there is nowhere to look for a package; this way out leaves no log
  // line.
  const auto data_dir = data_dir_of(app);
  if (!data_dir) return std::nullopt;
  UiServerState state = load_ui_package(*data_dir, trusted_keys, app_version);
  if (state) {
    base::log::info(kUiServeLog, "web UI: package {}", state->version);
  } else {
    base::log::info(kUiServeLog, "web UI: built in");
  }
  return state;
}

const UiServerState& UiServer::state(const Shell& app) const {
  // Concurrent first requests wait here for one load. If the load throws, the flag stays unset and
  // the next call tries again.
  std::call_once(once_, [&] { state_ = init_ui_server(app, trusted_keys_, app_version_); });
  return state_;
}

std::optional<PackageAsset> resolve_ui_asset(const UiPackage& package, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // "/" and "//" strip down to nothing and mean index.html; "/a/b.js" becomes "a/b.js", the form
  // in which the manifest is searched.
  const std::string_view relative = path.empty() ? std::string_view("index.html") : path;
  if (!is_safe_package_path(relative)) return std::nullopt;
  // Only what the verified manifest lists, and only while it still has the bytes it was
  // checked with: a file put into the user's folder later never runs as the program's page.
  const auto listed = package.files.find(relative);
  if (listed == package.files.end()) return std::nullopt;
  auto bytes = read_package_file(package.dir / std::filesystem::path(relative));
  // The size is compared first, so a file of another length is refused without being hashed.
  if (!bytes || bytes->size() != listed->second.size ||
      base::crypto::sha256_hex(*bytes) != listed->second.sha256) {
    return std::nullopt;
  }
  return PackageAsset{mime_for_path(relative), std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
}

SchemeResponse ui_asset_response(std::uint16_t status, std::string_view mime_type,
                                 std::vector<std::uint8_t> body, const std::optional<std::string>& policy) {
  SchemeResponse response{.status = status, .headers = {}, .body = std::move(body)};
  response.headers.emplace_back("content-type", std::string(mime_type));
  response.headers.emplace_back("cache-control", "no-cache");
  if (policy) response.headers.emplace_back("content-security-policy", *policy);
  return response;
}

SchemeResponse serve_ui_request(const Shell& app, const UiServerState& state, const SchemeRequest& request) {
  const std::string_view path =
      request.path.empty() || request.path == "/" ? kIndex : std::string_view(request.path);
  if (state) {
    if (auto asset = resolve_ui_asset(*state, path)) {
      const auto& configured = app.content_security_policy();
      // Of the package's files only HTML pages carry the configured policy; built-in assets bring
      // their own below.
      const std::optional<std::string> policy =
          asset->mime_type == "text/html" && configured ? configured : std::nullopt;
      return ui_asset_response(200, asset->mime_type, std::move(asset->bytes), policy);
    }
  }
  if (auto builtin = app.builtin_asset(path)) {
    return ui_asset_response(200, builtin->mime_type, std::move(builtin->bytes),
                             builtin->content_security_policy);
  }
  return ui_asset_response(404, "text/plain", std::vector<std::uint8_t>(kNotFound.begin(), kNotFound.end()),
                           std::nullopt);
}

std::shared_ptr<UiServer> ui_server(Shell& app) {
  return app.state().get<UiServer>();
}

SchemeResponse serve_ui_request(Shell& app, const SchemeRequest& request) {
  static const UiServerState kBuiltIn;
  const auto server = ui_server(app);
  return serve_ui_request(app, server ? server->state(app) : kBuiltIn, request);
}

UiStatus ui_status(Shell& app) {
  const auto server = ui_server(app);
  static const UiServerState kBuiltIn;
  // The state is a reference into the server, which the local shared_ptr keeps alive until the
  // status is made.
  const UiServerState& state = server ? server->state(app) : kBuiltIn;
  const std::string app_version = server ? server->app_version() : app.identity().version;
  return ui_package_status(state, data_dir_of(app), app_version);
}

}  // namespace mendly::app::shell
