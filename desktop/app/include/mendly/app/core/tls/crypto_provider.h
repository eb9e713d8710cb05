#pragma once
// All TLS of the program (the service's socket, the HTTPS calls, the speed test) runs on one
// OpenSSL of the process, set up once before the first TLS connection.
//
// What callers rely on:
// - install_crypto_provider_once() is the one process-wide guard: the start-up, the connection
//   start and every http_client pass it; whichever comes first runs the set-up, a caller that
//   finds it running waits for it, and every later call returns at once. It cannot fail.
// - OpenSSL 3 has no process-default provider that another part of the process could register
//   before or while we do: the set-up loads OpenSSL's configuration and its providers once, and
//   OpenSSL's own initialisation is atomic. What the set-up can find is providers that the
//   system's OpenSSL configuration set up (a FIPS provider, say): it keeps them and says so in
//   an info line. A provider registered "meanwhile by someone else" cannot happen here, so that
//   line does not exist.
namespace mendly::app::core {

inline constexpr const char* kTlsLogTarget = "mendly_desktop_lib::core::tls";

// The one-time guard around install_crypto_provider.
void install_crypto_provider_once();

// Whether the guard has been passed in this process.
[[nodiscard]] bool crypto_provider_installed() noexcept;

// The set-up itself; called only through install_crypto_provider_once.
void install_crypto_provider();

}  // namespace mendly::app::core
