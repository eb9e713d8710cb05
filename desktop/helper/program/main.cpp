// mendly-helper on the simulated PC: it opens the PC as mendly-desktop does, then helper_main
// does the rest.
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "mendly/helper/helper_main.h"
#include "mendly/helper/sim_start.h"

namespace {

std::mutex output_mutex;

void write_line(std::FILE* stream, std::string_view line) {
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  // A service has no console: a line written to standard error may find no reader, and must
  // then be lost rather than end the program.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  const mendly::helper::HelperStreams streams{
      .out = [](std::string_view line) { write_line(stdout, line); },
      .err = [](std::string_view line) { write_line(stderr, line); },
  };
  auto windows = mendly::helper::open_sim_platform();
  if (!windows) {
    streams.err("mendly-helper: the simulated PC could not be opened: " + windows.error().message);
    return 1;
  }
  return mendly::helper::helper_main(args, *windows, streams);
}
