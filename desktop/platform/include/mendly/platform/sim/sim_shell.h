#pragma once
// The simulated PC's shell (the platform port, see mendly/platform/shell.h): its elevation prompt
// and its record of what it was asked to do.
//
// - The prompt answers as <state>/elevation_prompt.json says, read afresh at every run_elevated:
//   {"answer": "accept"} (also when the file is missing) starts the program elevated, in the
//   Windows System32 folder as Windows does, its output appended to <state>/logs/elevated.log;
//   "decline" fails with 1223, as when the user says No; "fail" with {"code": n} fails with n;
//   "no_handle" starts nothing and gives no process; "hang" gives a process that never ends.
// - Every run_elevated and open adds one line to <state>/shell_log.jsonl, a JSON object:
//   {"verb":"runas","file":...,"parameters":...,"answer":...,"pid":n} (pid only when a program
//   was started), {"verb":"open","target":...} or {"verb":"start","file":...,"parameters":...}.
//   open() always succeeds, with 42; "ms-settings:<page>" shows the Settings app at that page
//   and "ms-screenclip:" starts the screen clipping (see sim_screen.h); start() starts nothing and always succeeds. Every
//   open_app adds {"verb":"open_app","target":...,"started":bool} (and "parameters" when the
//   start passed some): it starts a program of the profile's process table again (see
//   sim_process_table.h), its command line the quoted path and those parameters, and fails for
//   any other target.
// The functions below are how tests, in or outside the process, set the prompt and read the log.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mendly/base/expected.h"

namespace mendly::platform::sim {

enum class PromptAnswer { accept, decline, fail, no_handle, hang };

struct ElevationPrompt {
  PromptAnswer answer = PromptAnswer::accept;
  std::uint32_t code = 0;  // for `fail`
};

[[nodiscard]] base::Result<void> set_elevation_prompt(const std::filesystem::path& sim_root,
                                                      const ElevationPrompt& prompt);

struct ShellRecord {
  std::string verb;        // "runas", "open", "open_app" or "start"
  std::string target;      // the file of runas and start, the target of open and open_app
  std::string parameters;  // runas and start, and open_app when it passed some
  std::string answer;      // runas only: the prompt's answer word
  std::optional<std::uint32_t> process_id;

  friend bool operator==(const ShellRecord&, const ShellRecord&) = default;
};

// Every line of the log, in order; an unreadable line is skipped.
[[nodiscard]] std::vector<ShellRecord> read_shell_log(const std::filesystem::path& sim_root);

}  // namespace mendly::platform::sim
