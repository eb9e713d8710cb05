#pragma once
// The mendui scheme's server: every page request of the windows is answered from the front-end
// package chosen at start when one is in use and lists the file, and from the built-in front end
// otherwise, always with cache-control "no-cache".
//
// What callers rely on:
// - The choice (UiServerState) is made once per process by its first user (the start-up, the
//   first request or ui_status; users that come while it is made wait) and never changes: a
//   package installed during the run is served from the next start.
// - From a package only files its verified manifest lists are served, and each is read whole
//   and checked against the manifest's size and SHA-256 before its bytes are answered; a path
//   the manifest does not list (manifest.json and manifest.sig.json among them), an unsafe
//   path, and a file that is missing or has changed since the start are answered by the
//   built-in front end as if the package did not hold them.
// - Package pages (text/html) get the configured policy unchanged; built-in pages the policy
//   the shell's lookup gives. Nothing is logged per request.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/shell/scheme.h"
#include "mendly/app/shell/ui_package.h"

namespace mendly::app::shell {

class Shell;

// The package in use for the whole run, or none for the built-in front end.
using UiServerState = std::optional<UiPackage>;

// Builds UiServerState: the shell's application-data folder (none, without a word, when it has
// none), load_ui_package with the trusted keys and the program's version, and the info line
// "web UI: built in" or "web UI: package {version}" (target mendly_desktop_lib::shell::ui_serve).
[[nodiscard]] UiServerState init_ui_server(const Shell& app, std::string_view trusted_keys,
                                           std::string_view app_version);

// The one UiServerState of a run, built by init_ui_server on first use. The program registers
// one in the shell's managed state before the shell starts; the scheme handler, ui_status and
// the start-up find it there.
class UiServer {
 public:
  UiServer(std::string trusted_keys, std::string app_version)
      : trusted_keys_(std::move(trusted_keys)), app_version_(std::move(app_version)) {}

  [[nodiscard]] const UiServerState& state(const Shell& app) const;
  [[nodiscard]] const std::string& app_version() const noexcept { return app_version_; }

 private:
  std::string trusted_keys_;
  std::string app_version_;
  mutable std::once_flag once_;
  mutable UiServerState state_;
};

// A file of the package in use.
struct PackageAsset {
  std::string_view mime_type;
  std::vector<std::uint8_t> bytes;
};

// Every leading "/" removed (nothing left: index.html); none for a path is_safe_package_path
// refuses, one the package's manifest does not list, a file that cannot be read whole, or one
// whose size or SHA-256 differs from the manifest's. Not percent-decoded: "%20" names a file
// whose name holds those three characters.
[[nodiscard]] std::optional<PackageAsset> resolve_ui_asset(const UiPackage& package, std::string_view path);

// status, content-type, cache-control "no-cache", then content-security-policy when given.
[[nodiscard]] SchemeResponse ui_asset_response(std::uint16_t status, std::string_view mime_type,
                                               std::vector<std::uint8_t> body,
                                               const std::optional<std::string>& policy);

// The answer to one mendui request with the run's UiServerState (built first when nothing has
// built it yet); without a UiServer in the shell's state, the built-in front end answers.
[[nodiscard]] SchemeResponse serve_ui_request(Shell& app, const SchemeRequest& request);
// The same with a given state.
[[nodiscard]] SchemeResponse serve_ui_request(const Shell& app, const UiServerState& state,
                                              const SchemeRequest& request);

// The UiServer registered in the shell's state, or null.
[[nodiscard]] std::shared_ptr<UiServer> ui_server(Shell& app);

// ui_status: the package in use (the state built first when needed) and what the next start
// tries first.
[[nodiscard]] UiStatus ui_status(Shell& app);

}  // namespace mendly::app::shell
