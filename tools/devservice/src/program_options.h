#pragma once
// What mendly-devservice makes of its command line, apart from main so tests reach it:
//   mendly-devservice [--port N] [--tls-port N [--tls-ca-out FILE]] [--show-codes] [--accounts-file FILE]
//                     [--catalog-keys DIR]
// --port: the plain listener (47600 by default; 0: a free port). --tls-port: a TLS listener too
// (0: a free port), with a certificate for 127.0.0.1 and localhost from a CA made for this run;
// --tls-ca-out writes that CA's certificate (never a key) to FILE for the clients to trust.
// --catalog-keys offers shared/catalog as a newer catalog signed with DIR/signing.key (the build's
// catalog-keys folder), so that the program run beside it downloads one.
// --show-codes prints each e-mail code it sends on standard output, the stand-in for a mailbox.
// --accounts-file keeps the accounts and devices in FILE across restarts (without it they live
// in memory only, as in tests).
// Without a chosen scenario, a problem's words pick one (DevServiceOptions::scenarios_by_words).
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mendly/base/expected.h"
#include "mendly/devservice/devservice.h"

namespace mendly::devservice {

struct ProgramSetup {
  DevServiceOptions options;
  std::optional<std::string> ca_pem;  // the run's CA, with a TLS listener
  std::optional<std::filesystem::path> ca_out;
  std::optional<std::filesystem::path> catalog_keys;
};

// Error codes "usage" (the message is the usage line or what is wrong), "certificate_failed".
[[nodiscard]] base::Result<ProgramSetup> program_setup(std::span<const std::string_view> arguments);

// The lines the program prints once it listens: one per listener with its address.
[[nodiscard]] std::string listening_text(const DevService& service);

}  // namespace mendly::devservice
