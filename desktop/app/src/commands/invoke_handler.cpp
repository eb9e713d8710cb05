#include "mendly/app/commands/invoke_handler.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <utility>

#include "../core/record_fields.h"
#include "command_table.h"
#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/session/user_messages.h"
#include "mendly/app/shell/shell.h"
#include "mendly/base/text.h"

namespace mendly::app {
namespace {

using commands::Answer;
using commands::ArgSpec;
using commands::ArgType;
using commands::ArgValue;
using commands::Call;
using commands::CommandSpec;

std::string state_missing(std::string_view field, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", field, command);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", core::detail::describe(found), expected);
}

std::expected<ArgValue, std::string> convert(const ArgSpec& spec, const nlohmann::json& value) {
  using core::detail::invalid_type;
  switch (spec.type) {
    case ArgType::text:
      if (value.is_string()) return ArgValue{value.get<std::string>()};
      return std::unexpected(invalid_type(value, "a string"));
    case ArgType::boolean:
      if (value.is_boolean()) return ArgValue{value.get<bool>()};
      return std::unexpected(invalid_type(value, "a boolean"));
    case ArgType::integer:
      if (value.is_number_integer() && !value.is_number_unsigned())
        return ArgValue{value.get<std::int64_t>()};
      if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return ArgValue{static_cast<std::int64_t>(number)};
        }
        return std::unexpected(invalid_value(value, "i64"));
      }
      return std::unexpected(invalid_type(value, "i64"));
    case ArgType::count:
      if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint32_t>::max())
          return ArgValue{static_cast<std::uint32_t>(number)};
        return std::unexpected(invalid_value(value, "u32"));
      }
      if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u32"));
      return std::unexpected(invalid_type(value, "u32"));
    case ArgType::number:
      if (value.is_number()) return ArgValue{value.get<double>()};
      return std::unexpected(invalid_type(value, "f64"));
    case ArgType::object:
      if (value.is_object()) return ArgValue{value};
      return std::unexpected(invalid_type(value, "a map"));
    case ArgType::words: {
      auto index = core::detail::read_word_index(value, spec.values, core::WordRule::argument);
      if (!index) return std::unexpected(std::move(index).error());
      return ArgValue{commands::WordIndex{*index}};
    }
    case ArgType::attachments:
      break;
  }
  return std::unexpected(std::string("unreadable argument"));
}

// One answer, however many times a body, a task and the dispatcher try to give it; the shell's
// own "the command ended without an answer" follows when none was given before it goes.
class OneAnswer {
 public:
  explicit OneAnswer(shell::CommandResponder respond) : respond_(std::move(respond)) {}
  void give(shell::CommandAnswer answer) {
    if (given_.exchange(true)) return;
    respond_(std::move(answer));
  }

 private:
  shell::CommandResponder respond_;
  std::atomic<bool> given_{false};
};

shell::CommandAnswer refused(std::string text) {
  return std::unexpected(nlohmann::json(std::move(text)));
}

// States first, then the arguments in declared order; the first failure is the answer.
std::optional<std::string> obtain(const CommandSpec& spec, Call& call, shell::ManagedState& states,
                                  const nlohmann::json& payload) {
  using commands::Receives;
  call.core = states.get<core::Core>();
  if ((spec.receives & Receives::core) != 0 && !call.core) return state_missing("core", spec.name);
  if ((spec.receives & Receives::client) != 0) {
    call.client = states.get<core::AgentClient>();
    if (!call.client) return state_missing("client", spec.name);
  }
  call.args.clear();
  call.args.reserve(spec.args.size());
  for (const auto& arg : spec.args) {
    auto value = commands::read_argument(spec.name, arg, payload);
    if (!value) return std::move(value).error();
    call.args.push_back(std::move(*value));
  }
  return std::nullopt;
}

// The body behind the module's edge: nothing it throws reaches the shell's loop or a runtime
// thread.
Answer run_body(const CommandSpec& spec, Call& call) noexcept {
  try {
    return spec.body(call);
  } catch (const std::exception& error) {
    return commands::reject(fmt::format("command {} failed: {}", spec.name, error.what()));
  } catch (...) {
    return commands::reject(fmt::format("command {} failed: {}", spec.name, "an unknown error"));
  }
}

// An asynchronous command from its task on the runtime: the shell, the states and the arguments
// there, then the body on the blocking pool, where it may wait.
struct AsyncCommand {
  const CommandSpec* spec = nullptr;
  nlohmann::json payload;
  std::string window;
  std::weak_ptr<shell::Shell> shell;
  core::RuntimeHandle runtime;
  std::shared_ptr<OneAnswer> answer;

  void start() noexcept {
    try {
      auto call = std::make_shared<Call>();
      call->name = spec->name;
      call->window = window;
      call->app_owner = shell.lock();
      if (!call->app_owner) {
        answer->give(refused(state_missing("app", spec->name)));
        return;
      }
      call->app = call->app_owner.get();
      if (auto failed = obtain(*spec, *call, call->app_owner->state(), payload)) {
        answer->give(refused(std::move(*failed)));
        return;
      }
      const bool queued = runtime.spawn_blocking([spec = spec, call, answer = answer]() mutable {
        answer->give(commands::finish_answer(run_body(*spec, *call)));
        // The shell may be released here, off its loop thread; a body keeps nothing else of it.
        call.reset();
      });
      if (!queued)
        answer->give(refused(fmt::format("command {} could not start: the program is ending", spec->name)));
    } catch (const std::exception& error) {
      answer->give(refused(fmt::format("command {} failed: {}", spec->name, error.what())));
    }
  }
};

}  // namespace

namespace commands {

std::expected<ArgValue, std::string> read_argument(std::string_view command, const ArgSpec& spec,
                                                   const nlohmann::json& payload) {
  if (payload.is_binary()) {
    return std::unexpected(fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command, spec.key));
  }
  const auto invalid = [&](std::string reason) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, reason));
  };
  if (spec.type == ArgType::attachments) {
    if (!payload.is_object()) return ArgValue{std::vector<core::Attachment>{}};
    auto list = core::parse_attachments_arg(payload);
    if (!list) return invalid(std::move(list).error());
    return ArgValue{std::move(*list)};
  }
  const auto member = payload.is_object() ? payload.find(spec.key) : payload.end();
  if (member == payload.end() || (spec.optional && member->is_null())) {
    if (spec.optional) return ArgValue{};
    return std::unexpected(fmt::format("command {} missing required key {}", command, spec.key));
  }
  auto value = convert(spec, *member);
  if (!value) return invalid(std::move(value).error());
  return value;
}

shell::CommandAnswer finish_answer(Answer answer) noexcept {
  try {
    if (!answer) {
      // A rejection is written by the shell too; one it could not write is replaced here.
      (void)answer.error().dump();
      return std::unexpected(std::move(answer).error());
    }
    if (auto* text = std::get_if<JsonText>(&*answer)) {
      // Our writers' text, valid JSON: sent on as it is, after the check a value gets when written.
      if (!base::text::is_valid_utf8(text->text)) return refused("JSON error: the answer is not valid UTF-8");
      return shell::CommandValue::written(std::move(text->text));
    }
    auto& value = std::get<nlohmann::json>(*answer);
    // Written once here, so that a text the pages cannot be sent fails this call and no other.
    (void)value.dump();
    return std::move(value);
  } catch (const nlohmann::json::exception& error) {
    return refused(fmt::format("JSON error: {}", error.what()));
  } catch (const std::exception& error) {
    return refused(fmt::format("JSON error: {}", error.what()));
  }
}

}  // namespace commands

bool handle_command(shell::Shell& app, const shell::CommandCall& call, shell::CommandResponder& respond) {
  const CommandSpec* spec = commands::find_command(call.name);
  if (spec == nullptr) return false;
  // The shell's permission set refuses these first; a backend without one still gets no
  // program command from a page of elsewhere.
  if (!call.origin.is_local()) {
    respond(refused(shell::command_not_allowed_text(call.name)));
    return true;
  }
  if (spec->kind == commands::Kind::sync) {
    Call body_call{.name = spec->name, .app = &app, .window = call.window};
    if (auto failed = obtain(*spec, body_call, app.state(), call.args)) {
      respond(refused(std::move(*failed)));
      return true;
    }
    respond(commands::finish_answer(run_body(*spec, body_call)));
    return true;
  }
  // Asynchronous: the runtime is the AgentClient's; the task keeps the shell only weakly.
  const auto client = app.state().get<core::AgentClient>();
  if (!client) {
    respond(refused(state_missing("client", spec->name)));
    return true;
  }
  const auto handle = app.state().get<ShellHandle>();
  if (!handle) {
    respond(refused(state_missing("app", spec->name)));
    return true;
  }
  auto answer = std::make_shared<OneAnswer>(std::move(respond));
  AsyncCommand task{.spec = spec,
                    .payload = call.args,
                    .window = call.window,
                    .shell = handle->shell,
                    .runtime = client->runtime(),
                    .answer = answer};
  if (!client->runtime().spawn([task = std::move(task)]() mutable { task.start(); })) {
    answer->give(refused(fmt::format("command {} could not start: the program is ending", spec->name)));
  }
  return true;
}

void invoke_handler(shell::Shell& app, const shell::CommandCall& call, shell::CommandResponder respond) {
  if (!call.origin.is_local()) {
    respond(refused(shell::command_not_allowed_text(call.name)));
    return;
  }
  if (!handle_command(app, call, respond)) respond(refused(shell::command_not_found_text(call.name)));
}

void manage_shell_handle(const std::shared_ptr<shell::Shell>& app) {
  if (app) (void)app->state().manage(std::make_shared<ShellHandle>(ShellHandle{app}));
}

}  // namespace mendly::app
