/*
 * Turns the command line into a ProgramSetup in one pass from left to right, then applies the
 * checks that need the whole line. Numbers go through parse_port, and a refused argument comes
 * back as a "usage" error built by usage(). Certificates are made only after the loop, once it is
 * known that a TLS listener is wanted, so a wrong command line costs no key generation. The
 * program prints listening_text afterwards from the service itself, which can name the real
 * address even when port 0 was asked for.
 */
#include "program_options.h"

#include <fmt/format.h>

#include "mendly/devservice/test_certificates.h"

namespace mendly::devservice {
namespace {

constexpr std::string_view kUsage =
    "usage: mendly-devservice [--port N] [--tls-port N [--tls-ca-out FILE]] [--show-codes] [--accounts-file "
    "FILE] "
    "[--catalog-keys DIR]";

// With no reason the message is the usage line alone; otherwise the reason comes first and the
// usage line follows it.
base::Error usage(std::string_view why) {
  return base::Error{.code = "usage",
                     .message = why.empty() ? std::string{kUsage} : fmt::format("{}\n{}", why, kUsage)};
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  // At most five digits keep the value at or below 99999, so the sum below can't overflow before
  // the range check. "00080" is read as 80, while "000080" is refused for its length.
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

base::Result<ProgramSetup> program_setup(std::span<const std::string_view> arguments) {
  ProgramSetup setup;
  setup.options.port = kDefaultPort;
  setup.options.scenarios_by_words = true;
  std::optional<std::uint16_t> tls_port;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--show-codes") {
      setup.options.show_codes = true;
      continue;
    }
    const bool port = argument == "--port";
    const bool tls = argument == "--tls-port";
    // Unknown words are refused before a value is looked for, so a misspelt last option yields the
    // usage line and not "needs a value".
    if (!port && !tls && argument != "--tls-ca-out" && argument != "--accounts-file" &&
        argument != "--catalog-keys")
      return std::unexpected(usage(""));
    if (i + 1 == arguments.size()) return std::unexpected(usage(fmt::format("{} needs a value", argument)));
    // The value is taken whatever it looks like: in "--port --show-codes" the second word is the
    // port's value and fails as a number. An option given twice keeps its last value.
    const std::string_view value = arguments[++i];
    if (argument == "--catalog-keys") {
      setup.catalog_keys = std::filesystem::path{value};
      continue;
    }
    if (argument == "--tls-ca-out") {
      setup.ca_out = std::filesystem::path{value};
      continue;
    }
    if (argument == "--accounts-file") {
      if (value.empty()) return std::unexpected(usage("--accounts-file needs a file"));
      setup.options.accounts_file = std::filesystem::path{value};
      continue;
    }
    const auto parsed = parse_port(value);
    if (!parsed)
      return std::unexpected(usage(fmt::format("{} takes a number from 0 (a free port) to 65535", argument)));
    if (port) setup.options.port = *parsed;
    if (tls) tls_port = *parsed;
  }
  // Checked after the loop so that the two options may come in either order.
  if (setup.ca_out && !tls_port) return std::unexpected(usage("--tls-ca-out goes with --tls-port"));
  // Tests whether the option was given, not its number: port 0 still asks for a TLS listener.
  if (tls_port) {
    MENDLY_TRY(auto certificates, make_test_certificates());
    setup.options.tls = TlsOptions{.port = *tls_port,
                                   .certificate_pem = std::move(certificates.loopback.certificate_pem),
                                   .key_pem = std::move(certificates.loopback.key_pem)};
    setup.ca_pem = std::move(certificates.ca_pem);
  }
  return setup;
}

std::string listening_text(const DevService& service) {
  std::string text = fmt::format("mendly-devservice listening on {}\n", service.base_url());
  if (const auto tls = service.tls_base_url())
    text += fmt::format("mendly-devservice listening on {}\n", *tls);
  return text;
}

}  // namespace mendly::devservice
