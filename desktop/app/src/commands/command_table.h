#pragma once
// The command surface's one declaration: every command with its kind, the states it receives,
// its arguments (key, type, value set) and its answer shape, and the body that runs it. The
// dispatcher, the argument checks and the command index the front end is typed over all come
// from this table (command_table.cpp); the bodies live in the *_commands.cpp files beside it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/shell/commands.h"

namespace mendly::app::core {
struct Core;
class AgentClient;
}  // namespace mendly::app::core

namespace mendly::app::commands {

enum class Kind { sync, async };

// What a body receives besides its arguments; none of it comes from the payload.
enum Receives : unsigned { none = 0, core = 1, client = 2, app = 4 };

enum class ArgType {
  text,         // a JSON string
  boolean,      // true or false
  integer,      // an integer that fits i64
  count,        // an integer from 0 to 2^32 - 1
  number,       // any JSON number, as f64
  object,       // a JSON object, its members kept
  attachments,  // the attachment reader's list
  words,        // a string of `values`, or a one-member object naming one with null
};

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::text;
  bool optional = false;  // a missing member and null both mean none
  std::span<const std::string_view> values{};
};

// A value that an argument was read as; monostate for an optional one that was not given.
// Words are kept as their index in the value set.
struct WordIndex {
  std::size_t index = 0;
};
using ArgValue = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint32_t, double,
                              nlohmann::json, std::vector<core::Attachment>, WordIndex>;

// A body's answer already written as JSON text by its record's own writer.
struct JsonText {
  std::string text;
};
using Reply = std::variant<nlohmann::json, JsonText>;
// The error is the rejection value: a string for every command but scan_run.
using Answer = std::expected<Reply, nlohmann::json>;

// One call as a body sees it: what it receives and its arguments in declared order.
struct Call {
  std::string_view name;
  shell::Shell* app = nullptr;
  std::shared_ptr<shell::Shell> app_owner;  // held by asynchronous bodies for their run
  std::shared_ptr<core::Core> core;
  std::shared_ptr<core::AgentClient> client;
  std::vector<ArgValue> args;
  std::string window;

  [[nodiscard]] const std::string& text(std::size_t i) const { return std::get<std::string>(args[i]); }
  [[nodiscard]] std::optional<std::string> optional_text(std::size_t i) const {
    if (const auto* value = std::get_if<std::string>(&args[i])) return *value;
    return std::nullopt;
  }
  [[nodiscard]] bool flag(std::size_t i) const { return std::get<bool>(args[i]); }
  [[nodiscard]] std::int64_t integer(std::size_t i) const { return std::get<std::int64_t>(args[i]); }
  [[nodiscard]] std::optional<std::uint32_t> count(std::size_t i) const {
    if (const auto* value = std::get_if<std::uint32_t>(&args[i])) return *value;
    return std::nullopt;
  }
  [[nodiscard]] double number(std::size_t i) const { return std::get<double>(args[i]); }
  [[nodiscard]] const nlohmann::json& object(std::size_t i) const {
    return std::get<nlohmann::json>(args[i]);
  }
  [[nodiscard]] std::vector<core::Attachment>& attachments(std::size_t i) {
    return std::get<std::vector<core::Attachment>>(args[i]);
  }
  template <typename E>
  [[nodiscard]] std::optional<E> word(std::size_t i) const {
    if (const auto* value = std::get_if<WordIndex>(&args[i])) return static_cast<E>(value->index);
    return std::nullopt;
  }
};

using Body = Answer (*)(Call&);

struct CommandSpec {
  std::string_view name;
  Kind kind = Kind::sync;
  unsigned receives = Receives::none;
  std::span<const ArgSpec> args{};
  std::string_view answer;   // the answer's shape for the front end
  std::string_view rejects;  // the rejection's shape when it is not a text
  Body body = nullptr;
};

struct EventSpec {
  std::string_view name;
  std::string_view to;  // "all", "main" or "quick"
  std::string_view payload;
};

[[nodiscard]] std::span<const CommandSpec> command_specs() noexcept;
[[nodiscard]] std::span<const EventSpec> event_specs() noexcept;
// The exact, case-sensitive name; nullptr for any other. Allocates nothing.
[[nodiscard]] const CommandSpec* find_command(std::string_view name) noexcept;

// Reads one argument of the payload by the rules of its type; the error is the whole
// rejection text.
[[nodiscard]] std::expected<ArgValue, std::string> read_argument(std::string_view command,
                                                                 const ArgSpec& spec,
                                                                 const nlohmann::json& payload);

// The answer as JSON that can be written, or "JSON error: {}" when it cannot (invalid UTF-8 in a
// text); never throws.
[[nodiscard]] shell::CommandAnswer finish_answer(Answer answer) noexcept;

// Answers of the usual shapes.
[[nodiscard]] inline Answer answer_null() {
  return Reply{nlohmann::json(nullptr)};
}
[[nodiscard]] inline Answer answer_json(nlohmann::json value) {
  return Reply{std::move(value)};
}
[[nodiscard]] inline Answer answer_text(std::string text) {
  return Reply{JsonText{std::move(text)}};
}
[[nodiscard]] inline Answer reject(std::string text) {
  return std::unexpected(nlohmann::json(std::move(text)));
}
// A body's result of compact JSON text or failure text.
[[nodiscard]] inline Answer answer_written(std::expected<std::string, std::string> result) {
  if (!result) return reject(std::move(result).error());
  return answer_text(std::move(*result));
}
template <typename T>
[[nodiscard]] Answer answer_void(const std::expected<void, T>& result);

// --- Bodies -------------------------------------------------------------------------------------

// Answered inside the dispatcher and the asynchronous ones (dispatcher_commands.cpp).
Answer connect(Call&);
Answer app_info(Call&);
Answer scan_last(Call&);
Answer auth_state(Call&);
Answer undo_change(Call&);
Answer conversation_open(Call&);
Answer conversation_delete(Call&);
Answer open_settings_page(Call&);
Answer control_ask_permission(Call&);
Answer helper_open_settings(Call&);
Answer auth_request_code(Call&);
Answer auth_verify_code(Call&);
Answer auth_sign_out(Call&);
Answer auth_delete_account(Call&);
Answer auth_providers(Call&);
Answer auth_oauth_start(Call&);
Answer auth_oauth_continue(Call&);
Answer identities_list(Call&);
Answer identity_add(Call&);
Answer identity_remove(Call&);
Answer update_check(Call&);
Answer update_install(Call&);
Answer capture_window(Call&);
Answer helper_install(Call&);
Answer helper_uninstall(Call&);
Answer scan_run(Call&);

// Session and conversations (session_commands.cpp).
Answer snapshot(Call&);
Answer disconnect(Call&);
Answer start_problem(Call&);
Answer start_rescue(Call&);
Answer send_message(Call&);
Answer decide_call(Call&);
Answer answer_call(Call&);
Answer end_problem(Call&);
Answer stop_turn(Call&);
Answer user_event(Call&);
Answer control_decline(Call&);
Answer control_permissions(Call&);
Answer conversations_list(Call&);

// Settings, activity and language (settings_commands.cpp).
Answer permissions_get(Call&);
Answer permissions_set(Call&);
Answer activity_list(Call&);
Answer undo_available(Call&);
Answer language_get(Call&);
Answer language_set(Call&);
Answer open_at_login_get(Call&);
Answer open_at_login_set(Call&);
Answer settings_app_name(Call&);
Answer macos_major(Call&);

// Watch, helper, quick bar and status (status_commands.cpp).
Answer watch_status(Call&);
Answer watch_set(Call&);
Answer watch_put_off(Call&);
Answer helper_status(Call&);
Answer quick_submit(Call&);
Answer quick_hide(Call&);
Answer quick_resize(Call&);
Answer auth_oauth_cancel(Call&);
Answer auth_oauth_reopen(Call&);
Answer ui_status(Call&);
Answer ui_ready(Call&);
Answer catalog_status(Call&);
Answer open_url(Call&);

template <typename T>
Answer answer_void(const std::expected<void, T>& result) {
  if (!result) {
    if constexpr (std::is_same_v<T, std::string>) {
      return reject(result.error());
    } else {
      return reject(result.error().text());
    }
  }
  return answer_null();
}

}  // namespace mendly::app::commands
