// mendly-devservice: the local stand-in for Mendly's web service, on 127.0.0.1.
//   mendly-devservice [--port N]      (default 47600)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mendly/base/log.h"
#include "mendly/devservice/devservice.h"

namespace {

constexpr std::string_view kLogTarget = "mendly_devservice";

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mendly;
  base::log::install_from_environment();

  std::uint16_t port = devservice::kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::uint16_t> parsed;
    if (arg == "--port" && i + 1 < argc) {
      parsed = parse_port(argv[++i]);
    } else if (arg.starts_with("--port=")) {
      parsed = parse_port(arg.substr(7));
    } else {
      fmt::print(stderr, "usage: mendly-devservice [--port N]\n");
      return 2;
    }
    if (!parsed) {
      fmt::print(stderr, "mendly-devservice: the port must be a number from 1 to 65535\n");
      return 2;
    }
    port = *parsed;
  }

  // Block the stop signals before the io thread exists, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  devservice::DevServiceOptions options;
  options.port = port;
  auto service = devservice::DevService::start(std::move(options));
  if (!service) {
    fmt::print(stderr, "mendly-devservice: {}\n", service.error().message);
    return 1;
  }
  fmt::print("mendly-devservice listening on {}\n", (*service)->base_url());
  std::fflush(stdout);
  base::log::info(kLogTarget, "listening on {}", (*service)->base_url());

  int received = 0;
  sigwait(&stop_signals, &received);
  base::log::info(kLogTarget, "stopping");
  (*service)->stop();
  return 0;
}
