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
// - An answer's value may come already written as JSON text; the shells send that text as it
//   is and read it as a value only when asked to.
#include <expected>
#include <functional>
#include <memory>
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

// The value of a successful answer: a JSON value, or JSON text written by one of our writers
// (valid compact JSON). Not for concurrent use: json() of a written text parses it once and keeps
// the value.
class CommandValue {
 public:
  CommandValue();                      // null
  CommandValue(nlohmann::json value);  // NOLINT(google-explicit-constructor): answers are values
  [[nodiscard]] static CommandValue written(std::string text);
  CommandValue(const CommandValue& other);
  CommandValue(CommandValue&& other) noexcept;
  CommandValue& operator=(const CommandValue& other);
  CommandValue& operator=(CommandValue&& other) noexcept;
  ~CommandValue();

  // The written text; nullptr when the answer is a value.
  [[nodiscard]] const std::string* text() const noexcept { return is_text_ ? &text_ : nullptr; }
  // The value; a written text is parsed on the first call.
  [[nodiscard]] const nlohmann::json& json() const;
  // Compact JSON text: a written text as it is, a value written (never throws).
  [[nodiscard]] std::string write() const;

  // Equal values, however each was given.
  friend bool operator==(const CommandValue& a, const CommandValue& b);

 private:
  std::string text_;
  mutable std::unique_ptr<nlohmann::json> value_;
  bool is_text_ = false;
};

using CommandAnswer = std::expected<CommandValue, nlohmann::json>;
using CommandResponder = std::function<void(CommandAnswer)>;
using CommandDispatcher = std::function<void(Shell&, const CommandCall&, CommandResponder)>;

inline constexpr std::string_view kUnansweredCommand = "the command ended without an answer";

}  // namespace mendly::app::shell
