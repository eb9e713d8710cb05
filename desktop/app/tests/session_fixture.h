/*
 * Runs the session functions of the core on a SessionState and turns what they return into
 * strings. SetUp gives the core its language, catalog, device facts and names, then makes the
 * state and its counted ids. Helpers such as call, proceed, update and text build a server message
 * for the current problem with the next seq and pass it through handle, which changes state_ and
 * returns the effects; finish goes to finish_call directly. A test normally calls go_online,
 * open_problem and acknowledge first, because the later helpers take the problem id and seq from
 * state_.
 */
#pragma once
// A problem session on a CoreTest: a catalog with every kind, risk and permission group (and a
// group name the program does not know, and none), ids that count up, the fixture's clock,
// English texts, and effect lists written as one line per effect so that tests compare them
// exactly.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/session/control_requests.h"
#include "mendly/app/core/session/function_calls.h"
#include "mendly/app/core/session/permission_modes.h"
#include "mendly/app/core/session/problem_lifecycle.h"
#include "mendly/app/core/session/server_messages.h"
#include "mendly/app/core/session/session_state.h"
#include "mendly/app/core/session/stop.h"
#include "mendly/app/core/session/user_messages.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core::testing {

// One catalog function made in code; `group` is left out when empty.
inline std::string session_function(std::string_view id, std::string_view kind, std::string_view risk,
                                    std::string_view group, std::string_view extra = "") {
  // Doubled braces print one brace. The last three placeholders are the group, a comma and
  // `extra`, so "printer" with an undo member ends in
  // `,"permission_group":"printer","undo":{...}}`, and without `extra` no stray comma breaks the
  // JSON. Nothing is escaped: pass only text that can stand inside a JSON string, and `extra` as
  // complete members without a leading comma.
  return fmt::format(
      R"({{"id":"{}","kind":"{}","title":"Title {}","summary":"Summary {}","platforms":["windows"],"risk":"{}",)"
      R"("params":{{}},"returns":{{}},"timeout_sec":5,"impl":{{"windows":{{"type":"builtin"}}}}{}{}{}}})",
      id, kind, id, id, risk, group.empty() ? "" : fmt::format(R"(,"permission_group":"{}")", group),
      extra.empty() ? "" : ",", extra);
}

inline std::string job_text(const ControlJob& job) {
  return std::visit(
      [](const auto& j) -> std::string {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, ControlJob::Begin>) {
          // A missing page prints as "-", so a Begin with no page still has a visible second part.
          return fmt::format("Begin({}|{})", j.text, j.page.value_or("-"));
        } else if constexpr (std::is_same_v<J, ControlJob::Screenshot>) {
          return "Screenshot";
        } else if constexpr (std::is_same_v<J, ControlJob::Action>) {
          return fmt::format("Action({} {})", j.name, base::json::write_compact(j.input));
        } else {
          // This branch takes whatever kind is not named above. A new job kind needs its own
          // branch, or it would be printed as End.
          return "End";
        }
      },
      job.value);
}

// "Emit {...}", "Send {...}", "RunCall p c f {...}", "RunControl p r Job #n", "EndControl #n",
// "UpdateCatalog v", "CloseConnection", "BlockConnection".
inline std::string effect_text(const SessionEffect& effect) {
  // The branch is picked at compile time from the alternative's type, so each one may use fields
  // the others lack. Events and messages go through the program's own writers, which makes
  // expected strings match the real JSON.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SessionEffect::Emit>) {
          return "Emit " + write_core_event(e.event);
        } else if constexpr (std::is_same_v<E, SessionEffect::Send>) {
          return "Send " + write_client_message(e.message);
        } else if constexpr (std::is_same_v<E, SessionEffect::RunCall>) {
          return fmt::format("RunCall {} {} {} {}", e.problem_id, e.call_id, e.function,
                             base::json::write_compact(e.params));
        } else if constexpr (std::is_same_v<E, SessionEffect::RunControl>) {
          return fmt::format("RunControl {} {} {} #{}", e.problem_id, e.request_id, job_text(e.job),
                             e.counter);
        } else if constexpr (std::is_same_v<E, SessionEffect::EndControl>) {
          return fmt::format("EndControl #{}", e.counter);
        } else if constexpr (std::is_same_v<E, SessionEffect::UpdateCatalog>) {
          return "UpdateCatalog " + e.version;
        } else if constexpr (std::is_same_v<E, SessionEffect::CloseConnection>) {
          return "CloseConnection";
        } else {
          // Reached by any alternative without a branch of its own; a new effect kind would show
          // up here as BlockConnection until it gets one.
          return "BlockConnection";
        }
      },
      effect.value);
}

inline std::vector<std::string> effect_texts(const SessionEffects& effects) {
  std::vector<std::string> texts;
  for (const auto& effect : effects) texts.push_back(effect_text(effect));
  return texts;
}

// The ids the fixture's random source gives, in order.
inline std::string test_id(int n) {
  // Pads the number with zeros to twelve digits: test_id(2) is
  // 00000000-0000-4000-8000-000000000002.
  return fmt::format("00000000-0000-4000-8000-{:012}", n);
}

// The problem the tests work in: the second id a test session makes.
inline const std::string P = test_id(2);

inline std::string entry_json(const Entry& entry) {
  std::string out;
  write_entry(out, entry);
  return out;
}

inline ServerMessage server(ServerMessage::HelloOk m) {
  return ServerMessage{std::move(m)};
}

class SessionTest : public CoreTest {
 protected:
  // The order matters: the base fixture is set up first, and the session state is made last, from
  // a core that already has its catalog, device facts and names.
  void SetUp() override {
    CoreTest::SetUp();
    set_ui_language(UiLanguage::en);
    use_catalog({
        session_function("disk.check", "check", "none", ""),
        session_function("ui.ask", "ui", "none", ""),
        session_function("printer.clear", "action", "low", "printer",
                         R"("undo":{"strategy":"snapshot","note":"N"})"),
        session_function("printer.reset", "action", "high", "printer"),
        session_function("network.renew", "action", "medium", "network"),
        session_function("power.plan", "action", "none", "power",
                         R"("needs_admin":false,"needs_admin_windows":true)"),
        session_function("odd.group", "action", "low", "printers"),
        session_function("no.group", "action", "low", ""),
        session_function("system.disk_repair", "action", "medium", "system"),
        session_function("system.disk_verify", "check", "none", ""),
        session_function("system.health_scan", "check", "none", ""),
        session_function("cleanup.clean", "action", "low", "cleanup"),
        session_function("apps.restart", "action", "low", "apps"),
        session_function("devices.reset", "action", "low", "devices"),
        session_function("settings.change", "action", "low", "settings"),
    });
    // The laptop profile's facts (the builder's small PC gives none).
    core_->device = DeviceFacts{.memory_gb = 16,
                                .model = "Northwind Aero 14 Gen 3",
                                .os_version = "10.0.22631.4317",
                                .cpu = "11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz"};
    // Texts that contain this user name come out of the filter with an alias such as USER_1, which
    // tests of filtered text rely on.
    core_->own_names =
        OwnNames{.user_name = "ana", .profile_path = "C:\\Users\\ana", .netbios_name = "ANA-LAPTOP"};
    state_ = new_session_state(*core_);
    // The lambda reads both members when it is called, so a test can switch failure on later. A
    // failed call uses up no number. The first success gives test_id(1): opening the first problem
    // takes 1 for the conversation and 2 for the problem.
    state_.new_id = [this]() -> base::Result<std::string> {
      if (ids_fail_) return std::unexpected(base::Error{"crypto", "no random bytes"});
      return test_id(++ids_made_);
    };
  }

  // The service said hello: online, with the features given.
  void go_online(std::vector<std::string> features = {"stop_turn", "conversation"}) {
    (void)handle(server(ServerMessage::HelloOk{.protocol = 1,
                                               .server_version = "1.0",
                                               .user = {.email = "ana@example.test"},
                                               .catalog_version = std::string("7"),
                                               .features = std::move(features)}));
  }

  SessionEffects handle(const ServerMessage& message) {
    return handle_server_message(state_, message, *core_);
  }

  // A problem opened from the bar; its id.
  std::string open_problem(std::string_view text = "My printer is stuck") {
    auto opened = begin_problem(state_, text, ProblemSource::bar, {}, device(), *core_);
    // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
    // function that returns one. On failure the test goes on with an empty id.
    EXPECT_TRUE(opened.problem_id.has_value());
    return opened.problem_id.value_or("");
  }

  // The open problem acknowledged by the service (problem_started with the next seq).
  void acknowledge() { (void)handle(ServerMessage{ServerMessage::ProblemStarted{problem_id(), next_seq()}}); }

  // Only reads the state. The number moves on when handling a message has raised last_seq, so two
  // messages built before either is handled would carry the same seq.
  std::int64_t next_seq() { return state_.problem ? state_.problem->last_seq + 1 : 1; }
  std::string problem_id() const { return state_.problem ? state_.problem->problem_id : ""; }

  // The default is an empty object and not a default-made json value, which would be null and be
  // written as such.
  SessionEffects call(std::string_view call_id, std::string_view function,
                      nlohmann::json params = nlohmann::json::object()) {
    return handle(ServerMessage{ServerMessage::FunctionCall{.problem_id = problem_id(),
                                                            .seq = next_seq(),
                                                            .call_id = std::string(call_id),
                                                            .function = std::string(function),
                                                            .params = std::move(params)}});
  }

  SessionEffects proceed(std::string_view call_id) {
    return handle(ServerMessage{ServerMessage::CallProceed{
        .problem_id = problem_id(), .seq = next_seq(), .call_id = std::string(call_id)}});
  }

  // A title or summary left at nullopt is absent from the message, which is different from sending
  // an empty one.
  SessionEffects update(ProblemStatus status, std::optional<std::string> title = std::nullopt,
                        std::optional<std::string> summary = std::nullopt) {
    return handle(ServerMessage{ServerMessage::ProblemUpdate{.problem_id = problem_id(),
                                                             .seq = next_seq(),
                                                             .status = status,
                                                             .title = title,
                                                             .summary = summary}});
  }

  SessionEffects text(std::string_view message_id, std::string_view delta, bool done) {
    return handle(ServerMessage{ServerMessage::AssistantText{.problem_id = problem_id(),
                                                             .seq = next_seq(),
                                                             .message_id = std::string(message_id),
                                                             .delta = std::string(delta),
                                                             .done = done}});
  }

  // The outcome of a call comes from the app and not from the service, so no server message is
  // built and no seq is used.
  SessionEffects finish(std::string_view call_id, const common::FunctionOutcome& outcome,
                        std::optional<std::int64_t> undo_id = std::nullopt) {
    return finish_call(state_, problem_id(), call_id, outcome, undo_id);
  }

  // The model differs from the one in core_->device, so an effect that carries a model shows which
  // of the two it was taken from.
  DeviceInfo device() const {
    return DeviceInfo{
        .os_version = "10.0.22631.4317", .model = "PC", .app_version = "0.4.4", .catalog_version = "7"};
  }

  // The current problem's entry with that id, as JSON.
  std::string line(std::string_view id) {
    // No problem and no such entry both give "(none)", so a comparison fails with readable text
    // instead of following a null pointer.
    const Entry* entry = state_.problem ? find_entry(state_.problem->entries, id) : nullptr;
    return entry != nullptr ? entry_json(*entry) : std::string("(none)");
  }

  // Points into the problem's own entries. Take it again after anything that adds lines or
  // replaces the problem, since the old pointer may no longer hold.
  CallEntry* call_line(std::string_view id) {
    return state_.problem ? find_call(state_.problem->entries, id) : nullptr;
  }

  // "Emit {"kind":"problem",...}" of the current problem as it stands.
  std::string problem_emit() {
    // Needs a problem in state_. It is written from the state at the time of this call, so call it
    // after the step under test and before the next change.
    return "Emit " + write_core_event(CoreEvent{CoreEvent::Problem{problem_summary(*state_.problem)}});
  }
  // "Emit {"kind":"entry",...}" of the current problem's entry as it stands.
  std::string entry_emit(std::string_view id) {
    return fmt::format(R"(Emit {{"kind":"entry","problem_id":"{}","entry":{}}})", problem_id(), line(id));
  }

  // Every new alias fails from now on, so a text that names the user cannot be filtered.
  void break_alias_writes() {
    // The trigger aborts each insert into aliases, while reads and other tables still work. A
    // failed ASSERT here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(core_->store.lock()
                    .connection()
                    .execute("CREATE TRIGGER no_aliases BEFORE INSERT ON aliases BEGIN SELECT RAISE(ABORT, "
                             "'full disk'); END;")
                    .has_value());
  }

  SessionState state_;
  // Counts the ids given so far, so test_id(ids_made_) is the newest one.
  int ids_made_ = 0;
  bool ids_fail_ = false;
};

}  // namespace mendly::app::core::testing
