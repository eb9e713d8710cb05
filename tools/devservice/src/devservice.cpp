/*
 * Ties the parts of the development service together behind one object. Starting builds the
 * service, then the WebSocket hub that calls back into it, then the HTTP server that feeds
 * requests to the service and is given the hub. After that the object mostly forwards: offers,
 * forced answers, stalls and the request record go to the service, the ws_ calls to the hub, and
 * the ports come from the server. Stopping ends the server alone, while the service and the hub
 * live on until the object is destroyed.
 */
#include "mendly/devservice/devservice.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_server.h"
#include "service.h"
#include "ws_hub.h"

namespace mendly::devservice {

// The order of the members counts: they are destroyed from the last to the first, so the server
// goes before the hub and the service that its connections use.
struct DevService::Impl {
  std::shared_ptr<Service> service;
  std::shared_ptr<WsHub> hub;
  std::unique_ptr<HttpServer> server;
};

DevService::DevService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stops the server while the hub and the service are still whole; the members are released only
// after this body.
DevService::~DevService() {
  stop();
}

// Each part needs the one before it, and the server comes last because requests can arrive as soon
// as it listens. An error on the way returns early, and the parts built so far are released with
// impl.
base::Result<std::unique_ptr<DevService>> DevService::start(DevServiceOptions options) {
  AccountSettings settings;
  settings.token_lifetime = options.token_lifetime;
  settings.email_code_lifetime = options.email_code_lifetime;
  settings.refresh_window = options.refresh_window;
  settings.show_codes = options.show_codes;
  // A caller's clock lets a test decide the time; without one the real clock is used.
  auto clock = options.clock ? std::move(options.clock) : base::real_clock();
  auto impl = std::make_unique<Impl>();
  impl->service = std::make_shared<Service>(std::move(settings), std::move(clock));
  // The hub holds the service weakly: the service holds the hub.
  const std::weak_ptr<Service> weak = impl->service;
  // Each callback locks the weak pointer for the length of its call. Once the service is gone they
  // answer none or do nothing, so a late session check finds no session. A shared pointer here
  // would close a circle in which neither object is ever freed.
  impl->hub = std::make_shared<WsHub>(WsHubDeps{
      .session_email = [weak](std::string_view token,
                              std::string_view device_id) -> std::optional<std::string> {
        const auto service = weak.lock();
        return service ? service->session_email(token, device_id) : std::nullopt;
      },
      .expire_tokens =
          [weak] {
            if (const auto service = weak.lock()) service->expire_tokens();
          },
      .scenario_folder = options.scenario_folder.empty() ? std::filesystem::path{MENDLY_DEVSERVICE_SCENARIOS}
                                                         : options.scenario_folder,
      .scenarios_by_words = options.scenarios_by_words,
      .offered_catalog_version = [weak]() -> std::optional<std::string> {
        const auto service = weak.lock();
        return service ? service->offered_catalog_version() : std::nullopt;
      }});
  // Closes the loop between the two, which is possible only now that both exist. It comes before
  // the server starts, so no request meets a service without its hub.
  impl->service->attach(impl->hub);
  // Runs before the server is started, so a failure here ends the start with no port opened.
  if (!options.accounts_file.empty()) MENDLY_TRY_VOID(impl->service->keep_accounts_in(options.accounts_file));
  // The handler shares the service, so a connection still being answered while the service
  // stops never reaches freed state.
  std::optional<TlsListener> tls;
  // Without TLS options this stays empty, and the server is started with the plain port alone.
  if (options.tls) {
    tls = TlsListener{.port = options.tls->port,
                      .certificate_pem = std::move(options.tls->certificate_pem),
                      .key_pem = std::move(options.tls->key_pem)};
  }
  MENDLY_TRY(impl->server,
             HttpServer::start(
                 options.port,
                 [service = impl->service](const HttpRequest& request) { return service->dispatch(request); },
                 impl->hub, std::move(tls)));
  return std::unique_ptr<DevService>(new DevService(std::move(impl)));
}

void DevService::offer_catalog(std::optional<CatalogOffering> offering) {
  impl_->service->offer_catalog(std::move(offering));
}

void DevService::offer_ui_package(std::optional<UiPackageOffering> offering) {
  impl_->service->offer_ui_package(std::move(offering));
}

void DevService::offer_update(std::optional<UpdateOffering> offering) {
  impl_->service->offer_update(std::move(offering));
}

std::uint16_t DevService::port() const noexcept {
  return impl_->server->port();
}

// Names the loopback address as a number, so no name lookup is involved, and takes the port from
// the server and not from the options.
std::string DevService::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port());
}

std::optional<std::uint16_t> DevService::tls_port() const noexcept {
  return impl_->server->tls_port();
}

// None when the server reports no TLS port, so a caller can tell whether HTTPS is on.
std::optional<std::string> DevService::tls_base_url() const {
  const auto port = tls_port();
  if (!port) return std::nullopt;
  return fmt::format("https://127.0.0.1:{}", *port);
}

// Without an address this gives the last code sent to anyone. Only the code is passed on, not the
// address it went to.
std::optional<std::string> DevService::last_email_code(std::optional<std::string_view> email) const {
  auto sent = impl_->service->last_email_code(email);
  if (!sent) return std::nullopt;
  return std::move(sent->code);
}

void DevService::force_next(ForcedAnswer answer) {
  impl_->service->force(std::move(answer));
}

void DevService::stall_next(Stall stall) {
  impl_->service->stall(std::move(stall));
}

void DevService::shape_downloads(DownloadShape shape) {
  impl_->service->shape_downloads(shape);
}

// Read from the service and not from the server, so the record can still be fetched after stop().
std::vector<ReceivedRequest> DevService::requests() const {
  return impl_->service->requests();
}

void DevService::clear_requests() {
  impl_->service->clear_requests();
}

void DevService::set_token_lifetime(std::chrono::milliseconds lifetime) {
  impl_->service->set_token_lifetime(lifetime);
}

std::optional<std::string> DevService::ws_choose_scenario(std::string_view name) {
  return impl_->hub->choose_scenario(name);
}

// The scenario is read in full before the hub is touched, so a malformed one leaves the current
// choice as it was. The result is the reason for a failure, and none means success.
std::optional<std::string> DevService::ws_choose_scenario(const nlohmann::json& scenario) {
  auto read = scenario_from_json(scenario);
  if (!read) return std::move(read).error();
  impl_->hub->choose_scenario(std::move(*read));
  return std::nullopt;
}

nlohmann::json DevService::ws_status() const {
  return impl_->hub->status();
}

nlohmann::json DevService::ws_messages() const {
  return impl_->hub->messages();
}

bool DevService::ws_send(const nlohmann::json& message) {
  return impl_->hub->send_now(message);
}

void DevService::ws_drop() {
  impl_->hub->drop();
}

void DevService::ws_set_ping_interval(std::chrono::milliseconds interval) {
  impl_->hub->set_ping_interval(interval);
}

void DevService::ws_set_first_frame_limit(std::chrono::milliseconds limit) {
  impl_->hub->set_first_frame_limit(limit);
}

// The server object is kept after it stops, so an explicit stop() is followed by a second one from
// the destructor, and HttpServer::stop() has to bear that. The test of impl_ covers an object
// whose contents were moved away.
void DevService::stop() {
  if (impl_ && impl_->server) impl_->server->stop();
}

}  // namespace mendly::devservice
