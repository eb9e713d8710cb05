// The process's TLS set-up runs once, whoever reaches it first and however many at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "mendly/app/core/tls/crypto_provider.h"
#include "mendly/app/core/tls/http_client.h"
#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

TEST(TlsSetupOnce, ConnectionsAndClientsFromManyThreadsSetItUpOnce) {
  base::log::CaptureSink capture;
  const bool before = crypto_provider_installed();

  std::vector<std::jthread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([i] {
      if (i % 2 == 0) {
        install_crypto_provider_once();
      } else {
        EXPECT_TRUE(
            http_client(HttpClientSettings{.connect_timeout = std::chrono::seconds{5}, .idle_per_host = 4}));
      }
    });
  }
  callers.clear();

  EXPECT_TRUE(crypto_provider_installed());
  const auto records = capture.records();
  const auto set_ups = std::count_if(records.begin(), records.end(), [](const base::log::Record& r) {
    return r.target == kTlsLogTarget && r.message.starts_with("TLS set up with ");
  });
  EXPECT_EQ(set_ups, before ? 0 : 1);
  // Debian's openssl.cnf activates no provider of its own: nothing was there to keep.
  EXPECT_FALSE(std::any_of(records.begin(), records.end(), [](const base::log::Record& r) {
    return r.level == base::log::Level::info && r.target == kTlsLogTarget;
  }));
}

}  // namespace
}  // namespace mendly::app::core
