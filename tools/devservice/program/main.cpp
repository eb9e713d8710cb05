// mendly-devservice: the local stand-in for Mendly's web service, on 127.0.0.1.
//   mendly-devservice [--port N] [--tls-port N [--tls-ca-out FILE]] [--show-codes]   (see program_options.h)
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mendly/base/log.h"
#include "mendly/devservice/catalog_offering.h"
#include "mendly/devservice/devservice.h"
#include "src/program_options.h"

namespace {

constexpr std::string_view kLogTarget = "mendly_devservice";

}  // namespace

int main(int argc, char** argv) {
  using namespace mendly;
  base::log::install_from_environment();

  // The program's own name in argv[0] is skipped, so program_setup sees only what the user typed.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  auto setup = devservice::program_setup(arguments);
  if (!setup) {
    // A usage error carries its whole text and is printed bare; other errors get the program's
    // name in front. Both exit with 2, while failures after the setup exit with 1.
    fmt::print(stderr, "{}\n",
               setup.error().code == "usage" ? setup.error().message
                                             : "mendly-devservice: " + setup.error().message);
    return 2;
  }
  if (setup->ca_out) {
    std::ofstream out(*setup->ca_out, std::ios::binary | std::ios::trunc);
    out << *setup->ca_pem;
    // Flushing before the test brings out errors of buffered writes too; a file that could not be
    // opened also ends here, since its stream has already failed.
    if (!out.flush()) {
      fmt::print(stderr, "mendly-devservice: could not write the CA certificate to {}\n",
                 setup->ca_out->string());
      return 1;
    }
  }

  // Block the stop signals before the io thread exists, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto service = devservice::DevService::start(std::move(setup->options));
  if (!service) {
    fmt::print(stderr, "mendly-devservice: {}\n", service.error().message);
    return 1;
  }
  if (setup->catalog_keys) {
    // The built-in catalog lies beside the programs (the build's bin folder holds both).
    std::error_code ignored;
    // If the link cannot be read, self stays empty and the folder below becomes the relative path
    // "catalog".
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    auto offering = devservice::newer_shared_catalog(*setup->catalog_keys, std::chrono::system_clock::now(),
                                                     self.parent_path() / "catalog");
    if (!offering) {
      // A failed offering does not end the program: the service goes on and its catalog endpoint
      // answers 404.
      fmt::print(stderr, "mendly-devservice: no catalog on offer: {}\n", offering.error().message);
    } else {
      (*service)->offer_catalog(std::move(*offering));
    }
  }
  fmt::print("{}", devservice::listening_text(**service));
  // Standard output is fully buffered when it is a pipe, so without the flush a parent process
  // waiting for the ports would not see them.
  std::fflush(stdout);
  base::log::info(kLogTarget, "listening on {}", (*service)->base_url());

  int received = 0;
  // The main thread sleeps here while the service answers on its own thread.
  sigwait(&stop_signals, &received);
  base::log::info(kLogTarget, "stopping");
  (*service)->stop();
  return 0;
}
