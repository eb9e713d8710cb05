#pragma once
// The program start of mendly-desktop: logging, the TLS set-up, the simulated PC this build runs
// on, the shell with its single-instance guard, the mendui scheme and the command dispatcher, then
// the shell's loop with the setup hook. SIGINT and SIGTERM end the loop as the tray's quit does.
#include <string>
#include <vector>

namespace mendly::app {

// Raises the soft limit of open files to the hard limit, as servers do: the browser shell's
// loopback port is open to every local process. Called first by run(); a failure changes
// nothing.
void raise_open_file_limit() noexcept;

// `args` without the program's name. Answers the process's exit code.
[[nodiscard]] int run(std::vector<std::string> args);

}  // namespace mendly::app
