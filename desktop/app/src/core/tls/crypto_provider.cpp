#include "mendly/app/core/tls/crypto_provider.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

std::atomic<bool> installed{false};

int collect_name(OSSL_PROVIDER* provider, void* names) {
  static_cast<std::vector<std::string>*>(names)->emplace_back(OSSL_PROVIDER_get0_name(provider));
  return 1;
}

}  // namespace

void install_crypto_provider() {
  // Loads the system's openssl.cnf, which may activate providers of its own, and the error texts
  // that TLS failures are reported with.
  (void)OPENSSL_init_ssl(
      OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  // Without a configured provider OpenSSL activates its built-in "default" one here, which is
  // the provider this program means to use; anything else came from the configuration.
  std::vector<std::string> names;
  (void)OSSL_PROVIDER_do_all(nullptr, collect_name, &names);
  if (!names.empty() && !(names.size() == 1 && names.front() == "default")) {
    base::log::info(kTlsLogTarget,
                    "OpenSSL's configuration had already set up its crypto providers ({}); keeping them",
                    fmt::join(names, ", "));
  }
  base::log::debug(kTlsLogTarget, "TLS set up with {}", OpenSSL_version(OPENSSL_VERSION));
}

void install_crypto_provider_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_crypto_provider();
    installed.store(true, std::memory_order_release);
  });
}

bool crypto_provider_installed() noexcept {
  return installed.load(std::memory_order_acquire);
}

}  // namespace mendly::app::core
