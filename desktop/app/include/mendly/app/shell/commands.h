#pragma once
// The command bridge: the front end invokes a command by name with JSON arguments and gets one
// JSON answer or one JSON error value back (a message string or an object, as the command
// decides).
//
// What callers rely on:
// - The dispatcher runs on the main-loop thread. It may answer at once or hand the work to
//   another thread and answer from there: the responder may be called from any thread.
// - The first call of the responder is the answer; later calls are ignored. A responder that is
//   dropped unanswered answers the error "the command ended without an answer".
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/shell/command_authority.h"

namespace mendly::app::shell {

class Shell;

struct CommandCall {
  std::string name;
  const nlohmann::json& args;  // an object; lives until the dispatcher returns
  std::string window;          // label of the window whose page invoked it
  PageOrigin origin{};         // where that page came from, as the shell knows it
};

using CommandAnswer = std::expected<nlohmann::json, nlohmann::json>;
using CommandResponder = std::function<void(CommandAnswer)>;
using CommandDispatcher = std::function<void(Shell&, const CommandCall&, CommandResponder)>;

inline constexpr std::string_view kUnansweredCommand = "the command ended without an answer";

}  // namespace mendly::app::shell
