#pragma once
// The closed word sets that the service and the program name inside their messages, and the two
// small records of the service's hello_ok and function_call. The first five sets come from the
// service (read by read_entry_word); the last three from command arguments (read_argument_word)
// and go out in client messages. ProblemStatus is also written for the windows and the store.
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "mendly/app/core/word_set.h"
#include "mendly/base/json_tree.h"

namespace mendly::app::core {

enum class ErrorCode {
  unauthorized,
  bad_message,
  unsupported_protocol,
  app_too_old,
  rate_limited,
  problem_not_found,
  server_error
};
enum class ProblemStatus {
  diagnosing,
  waiting_for_user,
  fixing,
  verifying,
  fixed,
  not_fixed,
  refused,
  ended
};
enum class BlockedReason { not_allowed, server_error };
enum class ControlOp { begin, screenshot, action, end };
enum class ControlOutcome { done, needs_user, cannot, took_over, stopped, failed };
enum class ProblemSource { bar, chip, scan, quick_bar };
enum class UserEventKind { undo, undo_failed, opened_settings, steps_done };
enum class EndReason { user_closed, new_problem, app_quit };

template <>
struct WordList<ErrorCode> {
  static constexpr std::array<std::string_view, 7> words{
      "unauthorized", "bad_message",       "unsupported_protocol", "app_too_old",
      "rate_limited", "problem_not_found", "server_error"};
};
template <>
struct WordList<ProblemStatus> {
  static constexpr std::array<std::string_view, 8> words{
      "diagnosing", "waiting_for_user", "fixing", "verifying", "fixed", "not_fixed", "refused", "ended"};
};
template <>
struct WordList<BlockedReason> {
  static constexpr std::array<std::string_view, 2> words{"not_allowed", "server_error"};
};
template <>
struct WordList<ControlOp> {
  static constexpr std::array<std::string_view, 4> words{"begin", "screenshot", "action", "end"};
};
template <>
struct WordList<ControlOutcome> {
  static constexpr std::array<std::string_view, 6> words{"done",      "needs_user", "cannot",
                                                         "took_over", "stopped",    "failed"};
};
template <>
struct WordList<ProblemSource> {
  static constexpr std::array<std::string_view, 4> words{"bar", "chip", "scan", "quick_bar"};
};
template <>
struct WordList<UserEventKind> {
  static constexpr std::array<std::string_view, 4> words{"undo", "undo_failed", "opened_settings",
                                                         "steps_done"};
};
template <>
struct WordList<EndReason> {
  static constexpr std::array<std::string_view, 3> words{"user_closed", "new_problem", "app_quit"};
};

// The status whose word equals the text exactly, or the unknown-word error.
[[nodiscard]] std::expected<ProblemStatus, std::string> problem_status_from_text(std::string_view text);
// The store's rule: a stored text that is no status word reads as ended.
[[nodiscard]] ProblemStatus stored_problem_status(std::string_view text);
// The word, owned; the session keeps it as a blocked call's blocked_reason.
[[nodiscard]] std::string blocked_reason_text(BlockedReason reason);

// The member `user` of hello_ok.
struct ServerMessageHelloOkUser {
  std::string email;
  friend bool operator==(const ServerMessageHelloOkUser&, const ServerMessageHelloOkUser&) = default;
};

// The member `approval` of function_call.
struct Approval {
  bool required = false;
  friend bool operator==(const Approval&, const Approval&) = default;
};

// From a service message: an object (unknown members skipped) or an array of the fields.
[[nodiscard]] std::expected<ServerMessageHelloOkUser, std::string> read_hello_ok_user(
    const base::json::Tree& value);
[[nodiscard]] std::expected<Approval, std::string> read_approval(const base::json::Tree& value);

}  // namespace mendly::app::core
