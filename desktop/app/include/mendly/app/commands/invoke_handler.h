#pragma once
// The program's command surface: the dispatcher the shell hands every command of a page to, and
// the index of the 62 commands and 7 events that the front end is typed over.
//
// What callers rely on:
// - invoke_handler is the shell's dispatcher (Shell::set_command_dispatcher). Every call gets
//   exactly one answer: a name outside the index is answered "Command {} not found", a call from
//   a page the program does not serve itself "Command {} not allowed by ACL".
// - handle_command answers false, and leaves `respond` uncalled, for a name outside the index.
// - Synchronous commands answer before the dispatcher returns. Asynchronous ones are started as
//   tasks on the AgentClient's runtime and answer from there; their bodies run on its blocking
//   pool, never on the shell's loop thread. A body that throws still answers, with an error.
// - Arguments are read by key from the payload (an object; a binary value stands for a page
//   that sent raw bytes) in declared order; the first failure is the answer.
// - The states come from the shell's managed state: Core, AgentClient, and ShellHandle for the
//   asynchronous commands that need the shell's windows after the dispatcher returned.
#include <memory>
#include <string>

#include "mendly/app/shell/commands.h"

namespace mendly::app {

void invoke_handler(shell::Shell& app, const shell::CommandCall& call, shell::CommandResponder respond);

[[nodiscard]] bool handle_command(shell::Shell& app, const shell::CommandCall& call,
                                  shell::CommandResponder& respond);

// The shell as asynchronous commands keep it: weakly, so that a late task never keeps it alive.
struct ShellHandle {
  std::weak_ptr<shell::Shell> shell;
};

// Registers the ShellHandle of `app` in its own managed state.
void manage_shell_handle(const std::shared_ptr<shell::Shell>& app);

// desktop/web/command-index.json as the declaration gives it: every command with its kind,
// arguments and answer shape, every event with its target and payload; keys sorted, two-space
// indents, a line feed at the end.
[[nodiscard]] std::string command_index_text();

}  // namespace mendly::app
