// mendly-devservice's command line: what it accepts and refuses, and the addresses it prints once
// listening (checked with a service started in-process from the same setup).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "src/program_options.h"

namespace mendly::devservice {
namespace {

// Hands argument lists to program_setup and compares the outcome with a table row: the parsed
// options, or for a refused row the error code and the usage text. The second test carries a setup
// further, moving its options into DevService::start and comparing the printed text with the ports
// the running service reports. The tests share no state, and the second needs the system to have
// two free ports.
TEST(ProgramOptions, ReadsPortsAndRefusesTheRest) {
  struct Case {
    const char* note;
    std::vector<std::string_view> arguments;
    // Doubles as the verdict. Port 0 is a valid request for a free port, so a refusal needs the
    // empty optional and not a special number.
    std::optional<std::uint16_t> port;  // none: refused
    bool tls = false;
    bool show_codes = false;         // never on unless asked for
    const char* accounts_file = "";  // in memory unless asked for
  };
  const Case cases[] = {
      {"nothing: the default port", {}, 47600},
      {"a free port", {"--port", "0"}, 0},
      {"the highest port", {"--port", "65535"}, 65535},
      {"one past it", {"--port", "65536"}, std::nullopt},
      {"a sign", {"--port", "+80"}, std::nullopt},
      {"no value", {"--port"}, std::nullopt},
      {"the =form is not taken", {"--port=80"}, std::nullopt},
      {"TLS on a free port", {"--port", "0", "--tls-port", "0"}, 0, true},
      {"a CA file without TLS", {"--tls-ca-out", "/tmp/x.pem"}, std::nullopt},
      {"an unknown option", {"--verbose"}, std::nullopt},
      {"a catalog on offer", {"--catalog-keys", "/keys", "--port", "0"}, 0},
      {"a catalog without its keys", {"--catalog-keys"}, std::nullopt},
      {"the codes on the terminal", {"--show-codes", "--port", "0"}, 0, false, true},
      {"an accounts file", {"--accounts-file", "/tmp/a.json"}, 47600, false, false, "/tmp/a.json"},
      {"an accounts file unnamed", {"--accounts-file", ""}, std::nullopt},
      {"an accounts file without a value", {"--accounts-file"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto setup = program_setup(c.arguments);
    // Fatal because the lines below dereference both sides: once the two agree, a setup with a
    // value also means that c.port has one.
    ASSERT_EQ(setup.has_value(), c.port.has_value());
    if (!setup) {
      EXPECT_EQ(setup.error().code, "usage");
      // Only the end is fixed, which leaves the front of the message free to say what was wrong
      // with the arguments.
      EXPECT_THAT(
          setup.error().message,
          ::testing::EndsWith("usage: mendly-devservice [--port N] [--tls-port N [--tls-ca-out FILE]] "
                              "[--show-codes] [--accounts-file FILE] [--catalog-keys DIR]"));
      continue;
    }
    EXPECT_EQ(setup->options.port, *c.port);
    EXPECT_EQ(setup->options.tls.has_value(), c.tls);
    // The CA comes with TLS itself, not with --tls-ca-out: the TLS row names no file and still
    // expects a certificate here.
    EXPECT_EQ(setup->ca_pem.has_value(), c.tls);
    EXPECT_EQ(setup->options.show_codes, c.show_codes);
    EXPECT_EQ(setup->options.accounts_file, std::filesystem::path{c.accounts_file});
  }
}

TEST(ProgramOptions, FreePortsAreTheOnesPrinted) {
  const std::vector<std::string_view> arguments = {"--port", "0", "--tls-port", "0"};
  auto setup = program_setup(arguments);
  ASSERT_TRUE(setup.has_value()) << setup.error().message;
  auto service = DevService::start(std::move(setup->options));
  ASSERT_TRUE(service.has_value()) << service.error().message;
  ASSERT_TRUE((*service)->tls_port().has_value());
  // Port 0 was asked for, so a nonzero answer shows that port() gives the port actually bound.
  EXPECT_NE((*service)->port(), 0);
  EXPECT_NE(*(*service)->tls_port(), 0);
  EXPECT_EQ(listening_text(**service), fmt::format("mendly-devservice listening on http://127.0.0.1:{}\n"
                                                   "mendly-devservice listening on https://127.0.0.1:{}\n",
                                                   (*service)->port(), *(*service)->tls_port()));
}

}  // namespace
}  // namespace mendly::devservice
