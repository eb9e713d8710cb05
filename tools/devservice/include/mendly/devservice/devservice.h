#pragma once
// devservice: a local stand-in for Mendly's web service. Tests start it in-process on a free
// loopback port; the program mendly-devservice runs it on a fixed one beside the desktop program.
//
// What callers rely on:
// - It listens on 127.0.0.1 only, plain HTTP and, when asked, TLS on a second port (the same
//   service, the WebSocket included), and answers the account API below "/api" as the
//   real service does (accounts by lower-cased e-mail address, six-digit e-mail codes, devices
//   with their Ed25519 keys, bearer tokens, the device-signed refresh, browser sign-in with an
//   S256 proof key and a device-signed redeem, linked identities, logout, account deletion).
// - Every time it judges (token expiry, e-mail code and sign-in lifetimes, refresh freshness)
//   is read from the Clock it was given, so a ManualClock moves it.
// - GET /ws on the same listener is the WebSocket session (see ws_hub.h): the first frame is a
//   hello with a token issued to its device_id, then a scenario plays, or without one every
//   problem gets a short answer that ends it.
// - Test hooks live below "/__test/" and are mirrored by the methods of DevService:
//     GET    /__test/email-code[?email=]   {"code","email"} of the last code sent (404: none)
//     POST   /__test/force                 {"method","path","status", "body" | "body_base64" |
//                                           "json", "content_type", "times", "declared_length",
//                                           "stall_after_head_ms"}: the next answers
//     POST   /__test/stall                 {"method","path","delay_ms","times"}: the next answers wait
//     GET    /__test/requests              {"requests":[{"method","target","headers","body",
//                                           "body_base64"}]}, the last 1,000 with bodies cut
//                                           at 64 KiB; DELETE clears them
//     POST   /__test/settings              {"token_lifetime_ms","email_code_lifetime_ms",
//                                           "refresh_window_ms","providers"}, each optional
//     POST   /__test/reset                 drops forced answers, stalls and recorded requests
//     GET    /__test/provider/authorize    the provider's side of a browser sign-in (FakeBrowser)
//     POST   /__test/ws/scenario           {"name"} from the scenario folder, or {"scenario": {...}}:
//                                           what the next connection plays
//     GET    /__test/ws/status             {"name","step","state","failure","connections","hellos"}
//     GET    /__test/ws/messages           {"messages":[{"connection","message"}]}, the last
//                                           1,000; a refused hello has "refused":true and no
//                                           token, and past 64 KiB keeps only its "type" and
//                                           the start of its text ("cut_text")
//     POST   /__test/ws/send               a server message, now, on the latest connection
//     POST   /__test/ws/drop               drops the latest connection's TCP stream
//     POST   /__test/ws/settings           {"ping_interval_ms"} (60000 by default, 0: none),
//                                           {"first_frame_ms"} (10000 by default: a connection
//                                           silent that long after the upgrade is closed, 1008)
// - Downloads: GET /api/catalog and /api/catalog/files/<name> serve the catalog on offer
//   (offer_catalog); without one they answer 404. GET /api/ui/latest and /api/ui/packages/...
//   serve the front-end package on offer (offer_ui_package); without one the feed answers 204.
//   GET /api/updates/... serves the update on offer (offer_update); without one 204.
// - The speed-test service's endpoints, as Cloudflare's answers them: GET /__down?bytes=N (N zero
//   bytes, at most 100,000,000) and POST /__up (the body is read and dropped), each with a
//   "server-timing" header. POST /__test/shape-downloads {"rate","cut_after","times"} (or
//   shape_downloads) sends the next downloads at most `rate` bytes per second, or cuts their
//   connection after `cut_after` bytes of the body.
//   Requests to the hooks are neither recorded nor forced. "path" is the path as a client sends
//   it ("/api/auth/refresh"); a trailing "*" makes it a prefix ("/api/me/identities/*").
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <filesystem>
#include <map>

#include <nlohmann/json_fwd.hpp>

#include "mendly/base/expected.h"
#include "mendly/base/time.h"

namespace mendly::devservice {

inline constexpr std::uint16_t kDefaultPort = 47600;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The TLS listener: its certificate (PEM, the leaf first) and private key (PEM). Tests make both
// with make_test_certificates (mendly/devservice/test_certificates.h).
struct TlsOptions {
  std::uint16_t port = 0;  // 0: a free port chosen by the system
  std::string certificate_pem;
  std::string key_pem;
};

struct DevServiceOptions {
  std::uint16_t port = 0;              // 0: a free port chosen by the system
  std::optional<TlsOptions> tls;       // none: plain HTTP only
  std::shared_ptr<base::Clock> clock;  // none: the system's clocks
  std::chrono::milliseconds token_lifetime = std::chrono::hours{24 * 7};
  std::chrono::milliseconds email_code_lifetime = std::chrono::minutes{10};
  // How far a signed refresh's "issued_at" may lie from the service's clock, either way.
  std::chrono::milliseconds refresh_window = std::chrono::minutes{5};
  // Where scenarios are found by name; empty: the scenarios beside devservice's sources.
  std::filesystem::path scenario_folder;
  // For a service run by hand (mendly-devservice): without a chosen scenario, the words of a
  // problem pick one (printer, Wi-Fi, disk or space, stop); other problems get a short answer.
  bool scenarios_by_words = false;
  // For a service run by hand: each e-mail code it sends is printed on standard output, in place
  // of a mailbox. Never on in tests, which read the code through the hooks.
  bool show_codes = false;
  // For a service run by hand: the accounts, devices and session tokens are kept in this file
  // (read at the start, written after each change), so that a restart leaves devices signed in.
  // Empty: in memory only, as tests want.
  std::filesystem::path accounts_file;
};

// The next `times` requests of an endpoint get this answer instead of the real one; the real
// handler does not run, so nothing changes on the service.
struct ForcedAnswer {
  std::string method;  // "POST"
  std::string path;    // "/api/auth/refresh"
  std::uint16_t status = 200;
  std::string content_type = "application/json";  // empty: no Content-Type header at all
  std::string body;                               // bytes as sent, any charset
  int times = 1;
  // A Content-Length other than the body's (the connection closes after the body), and a wait
  // between the headers and the body: faults of a server that a download must survive.
  std::optional<std::uint64_t> declared_length;
  std::chrono::milliseconds stall_after_head{0};
};

// The next `times` answers of an endpoint are sent only after `delay`.
struct Stall {
  std::string method;
  std::string path;
  std::chrono::milliseconds delay{0};
  int times = 1;
};

// A catalog the service offers: GET /api/catalog answers {"version","signed_at"}, and each file
// is served at /api/catalog/files/<name> ("catalog.json", "catalog.sig.json", "functions/...")
// byte for byte. make_catalog_offering (catalog_offering.h) builds a signed one.
struct CatalogOffering {
  std::string version;
  std::string signed_at;
  std::map<std::string, std::string> files;
};

// A front-end package the feed offers: GET /api/ui/latest answers {"version","min_core",
// "base_url"} (whatever core is asked for), and each file, manifest.json and manifest.sig.json
// included, is served below base_url, which is /api/ui/packages/<version> on the address the
// request was sent to.
struct UiPackageOffering {
  std::string version;
  std::string min_core;
  std::map<std::string, std::string> files;
};

// An update of the program: GET /api/updates/{target}/{arch}/{current_version} answers
// {"version","notes","date","url","signature"} for any target, arch and version (the program
// judges whether it is newer), and the package is served at url, /api/updates/package/<version>
// on the address the request was sent to. `signature` is the package's minisign signature file.
struct UpdateOffering {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string package;
  std::string signature;
};

// How the next `times` answers of GET /__down with a body are sent (times < 0: every one).
struct DownloadShape {
  std::optional<std::uint64_t> rate;       // bytes per second, at most
  std::optional<std::uint64_t> cut_after;  // bytes of the body, then the connection closes
  int times = 1;
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;     // in arrival order
  std::string body;    // raw bytes

  // The first header of that name, without regard to ASCII case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class DevService {
 public:
  // Binds 127.0.0.1 and starts serving on a thread of its own. Error code "listen_failed" with
  // the system's reason when a port cannot be had or the TLS certificate or key cannot be used.
  [[nodiscard]] static base::Result<std::unique_ptr<DevService>> start(DevServiceOptions options = {});
  ~DevService();  // stops and joins
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept;
  // "http://127.0.0.1:<port>": the program's server_url.
  [[nodiscard]] std::string base_url() const;
  // The TLS listener's port and "https://127.0.0.1:<port>"; none without a TLS listener.
  [[nodiscard]] std::optional<std::uint16_t> tls_port() const noexcept;
  [[nodiscard]] std::optional<std::string> tls_base_url() const;

  // The last e-mail code sent to that address (lower-cased before the lookup), or to anyone.
  [[nodiscard]] std::optional<std::string> last_email_code(
      std::optional<std::string_view> email = std::nullopt) const;
  void force_next(ForcedAnswer answer);
  void stall_next(Stall stall);
  void shape_downloads(DownloadShape shape);
  // The last 1,000 requests received since the start or the last clear, hooks excepted, oldest
  // first, each body cut at 64 KiB.
  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  void clear_requests();
  void set_token_lifetime(std::chrono::milliseconds lifetime);
  // What GET /api/catalog offers; none (the start): 404.
  void offer_catalog(std::optional<CatalogOffering> offering);
  // What the front-end package feed offers; none (the start): 204.
  void offer_ui_package(std::optional<UiPackageOffering> offering);
  // What the update endpoint offers; none (the start): 204.
  void offer_update(std::optional<UpdateOffering> offering);

  // The WebSocket hooks, in-process. A scenario by name: the failure in words when it cannot
  // be read.
  [[nodiscard]] std::optional<std::string> ws_choose_scenario(std::string_view name);
  [[nodiscard]] std::optional<std::string> ws_choose_scenario(const nlohmann::json& scenario);
  [[nodiscard]] nlohmann::json ws_status() const;
  [[nodiscard]] nlohmann::json ws_messages() const;
  [[nodiscard]] bool ws_send(const nlohmann::json& message);
  void ws_drop();
  void ws_set_ping_interval(std::chrono::milliseconds interval);
  void ws_set_first_frame_limit(std::chrono::milliseconds limit);

  // Stops accepting and drops open connections; idempotent.
  void stop();

 private:
  struct Impl;
  explicit DevService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mendly::devservice
