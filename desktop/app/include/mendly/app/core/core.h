#pragma once
// Core: the first shared state of the program. open_core builds it; the setup sequence completes
// it while it owns it alone and then shares it; from then on no field is replaced, so catalog,
// catalog_status, own_names, device, server_url and the built-in tools are read without a lock,
// and the store, the sign-in state and the schema cache are reached through their own locks.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/core/helper/helper_client.h"
#include "mendly/app/core/store.h"
#include "mendly/app/core/windows/device_facts.h"
#include "mendly/app/core/windows/own_names.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/time.h"
#include "mendly/common/call_checks.h"
#include "mendly/common/catalog.h"
#include "mendly/common/catalog_choice.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {

namespace auth {
class AuthClient;
}

// The build's service address (MENDLY_DEFAULT_SERVER_URL), used when no server_url is stored.
[[nodiscard]] std::string_view default_server_url() noexcept;

// What the function runners need.
// A built-in tool may run for its catalog time plus this allowance, the time the helper client
// gives a call as well; past it the call ends as timed out and the tool's late answer is dropped.
struct RunnerLimits {
  std::chrono::milliseconds builtin_allowance{15'000};
};

struct RunnerState {
  HelperClient helper;
  functions::BuiltinRegistry builtins;
  std::unique_ptr<common::SchemaCache> schemas = std::make_unique<common::SchemaCache>();
  // The catalog platform whose implementations run here (the catalog's "windows" entries).
  common::Platform catalog_platform = common::Platform::windows;
  platform::Platform ports;                                 // the platform's ports that runs go through
  std::shared_ptr<base::Clock> clock = base::real_clock();  // times built-in tools
  RunnerLimits limits;
};

struct Core {
  Store store;
  common::CatalogStatus catalog_status = common::CatalogStatusNotLoaded{};
  std::optional<common::LoadedCatalog> catalog;
  RunnerState runner;
  OwnNames own_names;
  DeviceFacts device;
  std::shared_ptr<auth::AuthClient> auth;
  std::string server_url;  // as stored, not trimmed, when check_server_url accepts it
  // The trusted-key text that catalogs are checked with; the start-up sets the build's own.
  std::string trusted_keys;
};

struct CoreOptions {
  std::shared_ptr<base::Clock> clock = base::real_clock();
  // Empty: default_server_url(). Checked like a stored address; a refused one leaves server_url
  // empty, so that no token is sent anywhere.
  std::string fallback_server_url{};
};

// Opens and migrates the store, reads server_url (absent or unreadable: the default, silently;
// one that check_server_url refuses: the default, with a warning that gives only the reason),
// builds the service transport and the sign-in state on the platform's credentials, and the
// runner state with the helper client and no built-in tools. Only the store can fail.
[[nodiscard]] StoreResult<Core> open_core(const std::string& db_path, const platform::Platform& ports,
                                          CoreOptions options = {});

}  // namespace mendly::app::core
