#include "mendly/app/core/core.h"

#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/credential_store.h"
#include "mendly/app/core/auth/service_transport.h"
#include "mendly/app/core/server_url.h"
#include "mendly/app/core/settings.h"
#include "mendly/base/log.h"

#ifndef MENDLY_DEFAULT_SERVER_URL
#error "the build gives MENDLY_DEFAULT_SERVER_URL"
#endif

namespace mendly::app::core {

namespace {

constexpr std::string_view kCoreLog = "mendly_desktop_lib::core";

// The stored address when tokens may travel to it, else the fallback. The stored text is kept
// as it stands; a refused one is never quoted in the log, only the reason.
std::string choose_server_url(Store& store, std::string fallback) {
  if (auto checked = check_server_url(fallback); !checked) {
    // A build whose own default fails the check talks to no service rather than in the clear.
    base::log::error(kCoreLog, "the built-in service address is not used: {}", checked.error());
    fallback.clear();
  }
  // An unreadable setting quietly means the default.
  auto stored = get_setting_string(store, setting_keys::server_url);
  if (!stored || !stored->has_value()) return fallback;
  if (auto checked = check_server_url(**stored); !checked) {
    base::log::warn(kCoreLog, "the stored server_url is ignored ({}); using {} instead", checked.error(),
                    fallback);
    return fallback;
  }
  return std::move(**stored);
}

}  // namespace

std::string_view default_server_url() noexcept {
  return MENDLY_DEFAULT_SERVER_URL;
}

StoreResult<Core> open_core(const std::string& db_path, const platform::Platform& ports,
                            CoreOptions options) {
  MENDLY_TRY(Store store, open_store(db_path, options.clock));

  std::string server_url =
      choose_server_url(store, options.fallback_server_url.empty() ? std::string(default_server_url())
                                                                   : options.fallback_server_url);

  auto auth_client =
      std::make_shared<auth::AuthClient>(std::make_unique<auth::SystemCredentialStore>(ports.credentials),
                                         auth::new_http_transport(server_url), options.clock);

  RunnerState runner;
  runner.helper = new_helper_client(ports);
  runner.ports = ports;
  runner.clock = options.clock;

  return Core{
      .store = std::move(store),
      .catalog_status = common::CatalogStatusNotLoaded{},
      .catalog = std::nullopt,
      .runner = std::move(runner),
      .own_names = {},
      .device = {},
      .auth = std::move(auth_client),
      .server_url = std::move(server_url),
  };
}

}  // namespace mendly::app::core
