/*
 * Builds the shell's configuration: the program's identity and two windows, a main one and a small
 * quick bar. Both load the same index.html, and only the #quick fragment in the address tells the
 * page which of the two it is in.
 */
#include "mendly/app/neighbours/app_config.h"

#include "mendly/app/core/program_version.h"

namespace mendly::app {

shell::ShellConfig app_context() {
  shell::ShellConfig config;
  config.identity = {std::string(kProductName), std::string(core::kProgramVersion), std::string(kAppIdentifier)};

  shell::WindowConfig main{.label = std::string(shell::kMainWindow),
                           .url = "mendui://localhost/index.html",
                           .title = "Mendly",
                           .size = {760, 560},
                           .min_size = shell::LogicalSize{560, 420}};
  // Starts hidden; setup_app shows it, except after a start at login that left no stored request
  // to show it.
  main.visible = false;
  shell::WindowConfig quick{.label = std::string(shell::kQuickWindow),
                            .url = "mendui://localhost/index.html#quick",
                            .title = "Mendly quick bar",
                            .size = {620, 92}};
  quick.visible = false;
  quick.focus = false;
  quick.resizable = false;
  quick.maximizable = false;
  quick.minimizable = false;
  quick.decorations = false;
  quick.always_on_top = true;
  quick.skip_taskbar = true;
  config.windows = {std::move(main), std::move(quick)};
  return config;
}

}  // namespace mendly::app
