#include "mendly/app/core/core.h"

#include "mendly/app/core/auth/credential_store.h"
#include "mendly/app/core/auth/service_transport.h"
#include "mendly/app/core/settings.h"

#ifndef MENDLY_DEFAULT_SERVER_URL
#error "the build gives MENDLY_DEFAULT_SERVER_URL"
#endif

namespace mendly::app::core {

std::string_view default_server_url() noexcept { return MENDLY_DEFAULT_SERVER_URL; }

StoreResult<Core> open_core(const std::string& db_path, const platform::Platform& windows, CoreOptions options) {
  MENDLY_TRY(Store store, open_store(db_path, options.clock));

  // Used as stored, unchecked and untrimmed; an unreadable setting quietly means the default.
  std::string server_url =
      options.fallback_server_url.empty() ? std::string(default_server_url()) : options.fallback_server_url;
  if (auto stored = get_setting_string(store, setting_keys::server_url); stored && stored->has_value()) {
    server_url = **stored;
  }

  auto auth_client = std::make_shared<auth::AuthClient>(
      std::make_unique<auth::SystemCredentialStore>(windows.credentials), auth::new_http_transport(server_url),
      options.clock);

  RunnerState runner;
  runner.helper = new_helper_client(windows);
  runner.windows = windows;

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
