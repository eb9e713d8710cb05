/*
 * Runs a scripted network diagnosis by building a problem's server messages locally and reading
 * the client's answers. first_rescue_step opens the problem and issues the first call. Each
 * matching function result then passes through answer_rescue_message into read_network_check,
 * which records it in RescueState, and next_rescue_step picks the next call or finishes from that
 * state. One call is pending at a time. A repair that succeeds wipes the readings, so the
 * diagnosis starts again from a status check, while the tried list and a limit on status checks
 * keep it from looping for ever.
 */
#include "mendly/app/core/connection/rescue.h"

#include <algorithm>
#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/app/core/ui_texts.h"
#include "mendly/base/overloaded.h"

namespace mendly::app::core {
namespace {

struct StepRow {
  std::string_view function;
  nlohmann::json params;
  std::string_view why;
  bool approval = false;
};

// Approval is required for the power cycle, the address renewal and the DNS flush, which act on
// the network; the checks and the instructions shown to the user go without.
StepRow step_row(RescueStep step) {
  const UiTexts& texts = ui_texts();
  switch (step) {
    case RescueStep::status_check:
      return {"network.status", nlohmann::json::object(), texts.rescue_checking_connection, false};
    case RescueStep::wifi_check:
      return {"network.wifi_details", nlohmann::json::object(), texts.rescue_checking_wifi, false};
    case RescueStep::wifi_power_cycle:
      return {"network.wifi_power_cycle", nlohmann::json::object(), texts.rescue_wifi_off, true};
    case RescueStep::address_renewal:
      return {"network.renew_address", nlohmann::json::object(), texts.rescue_no_address, true};
    case RescueStep::router_ping:
      return {"network.ping", nlohmann::json{{"target", "router"}}, texts.rescue_checking_router, false};
    case RescueStep::router_restart_steps:
      return {"ui.show_steps",
              nlohmann::json{{"title", std::string(texts.rescue_restart_router)},
                             {"steps",
                              {std::string(texts.rescue_step_unplug), std::string(texts.rescue_step_plug_in),
                               std::string(texts.rescue_step_cable)}}},
              texts.rescue_router_down, false};
    case RescueStep::internet_ping:
      return {"network.ping", nlohmann::json{{"target", "internet"}}, texts.rescue_checking_internet, false};
    case RescueStep::dns_test:
      return {"network.dns_test", nlohmann::json::object(), texts.rescue_checking_names, false};
    case RescueStep::dns_flush:
    default:
      return {"network.flush_dns", nlohmann::json::object(), texts.rescue_names_fail, true};
  }
}

// Each message of a rescue takes its seq here, so the numbers rise by one in the order the
// messages are built: a counter at 3 gives 4.
std::int64_t next_seq(RescueState& state) {
  return static_cast<std::int64_t>(++state.message_counter);
}

bool tried(const RescueState& state, RescueStep step) {
  return std::ranges::find(state.tried, step) != state.tried.end();
}

// A member that is the JSON boolean true.
bool is_true(const nlohmann::json* result, std::string_view key) {
  if (result == nullptr || !result->is_object()) return false;
  const auto it = result->find(key);
  return it != result->end() && it->is_boolean() && it->get<bool>();
}

Reading reading_of(bool yes) {
  return yes ? Reading::yes : Reading::no;
}

// Leaves tried, status_checks and the address members alone: repairs are not repeated, and the
// next successful status check rewrites the address members.
void forget_readings(RescueState& state) {
  state.online = Reading::unknown;
  state.wifi_on = Reading::unknown;
  state.router_answers = Reading::unknown;
  state.internet_answers = Reading::unknown;
  state.names_resolve = Reading::unknown;
}

std::vector<ServerMessage> issue(RescueState& state, RescueStep step) {
  // A status check must be able to run again after a repair, so it stays out of tried;
  // next_rescue_step limits it by status_checks instead.
  if (step != RescueStep::status_check) state.tried.push_back(step);
  ++state.call_counter;
  std::string call_id = "r_" + std::to_string(state.call_counter);
  // A result must quote this id to be accepted. With call_counter at 2 before the call, the id is
  // r_3.
  state.pending_call = call_id;
  state.pending_step = step;
  StepRow row = step_row(step);
  std::vector<ServerMessage> out;
  out.push_back(ServerMessage{ServerMessage::FunctionCall{.problem_id = state.problem_id,
                                                          .seq = next_seq(state),
                                                          .call_id = std::move(call_id),
                                                          .function = std::string(row.function),
                                                          .params = std::move(row.params),
                                                          .why = std::string(row.why),
                                                          .approval = Approval{.required = row.approval}}});
  return out;
}

// The steps are shown once. Coming back here means they were not confirmed or did not help, so the
// rescue ends as not fixed.
std::vector<ServerMessage> router_restart(RescueState& state) {
  if (tried(state, RescueStep::router_restart_steps)) return finish_rescue(state, false);
  return issue(state, RescueStep::router_restart_steps);
}

// Reached once the router answers. A known internet reading ends the rescue either way: a no puts
// the fault beyond the router, and a yes means names still fail, since next_rescue_step deals with
// working names first.
std::vector<ServerMessage> internet(RescueState& state) {
  if (state.internet_answers == Reading::unknown) return issue(state, RescueStep::internet_ping);
  return finish_rescue(state, false);
}

}  // namespace

RescueState new_rescue_state(std::string problem_id) {
  return RescueState{.problem_id = std::move(problem_id)};
}

// With message_counter at 0, the start, the update and the intro take seq 1, 2 and 3, the intro's
// id is rm_3, and the first call takes 4.
std::vector<ServerMessage> first_rescue_step(RescueState& state) {
  std::vector<ServerMessage> out;
  out.push_back(
      ServerMessage{ServerMessage::ProblemStarted{.problem_id = state.problem_id, .seq = next_seq(state)}});
  out.push_back(rescue_problem_update(state, ProblemStatus::diagnosing, std::nullopt));
  const std::int64_t seq = next_seq(state);
  out.push_back(ServerMessage{ServerMessage::AssistantText{.problem_id = state.problem_id,
                                                           .seq = seq,
                                                           .message_id = "rm_" + std::to_string(seq),
                                                           .delta = std::string(ui_texts().rescue_intro),
                                                           .done = true}});
  for (auto& message : next_rescue_step(state)) out.push_back(std::move(message));
  return out;
}

// Returns the messages to deliver in reply, none if there is nothing to say. After the rescue has
// finished, late approvals and results change nothing.
std::vector<ServerMessage> answer_rescue_message(RescueState& state, const ClientMessage& message) {
  if (state.finished) return {};
  return std::visit(base::Overloaded{
                        [&](const ClientMessage::CallApproved& m) {
                          // An approval only lets the call proceed; the pending call stays open
                          // until its result arrives.
                          std::vector<ServerMessage> out;
                          out.push_back(ServerMessage{ServerMessage::CallProceed{
                              .problem_id = state.problem_id, .seq = next_seq(state), .call_id = m.call_id}});
                          return out;
                        },
                        [&](const ClientMessage::FunctionResult& m) {
                          // A result for another call, or a second one for the same call, is
                          // ignored: pending_call is cleared before the next step is chosen.
                          if (!state.pending_call || *state.pending_call != m.call_id)
                            return std::vector<ServerMessage>{};
                          state.pending_call.reset();
                          read_network_check(state, state.pending_step, m.status == ResultStatus::ok,
                                             m.result ? &*m.result : nullptr);
                          return next_rescue_step(state);
                        },
                        [&](const ClientMessage::EndProblem&) {
                          // The client ended the problem, so no closing update is sent.
                          state.finished = true;
                          return std::vector<ServerMessage>{};
                        },
                        [](const auto&) { return std::vector<ServerMessage>{}; },
                    },
                    message.value);
}

// A check always leaves its reading at yes or no, never unknown, and that is what moves
// next_rescue_step forward.
void read_network_check(RescueState& state, RescueStep step, bool ok, const nlohmann::json* result) {
  switch (step) {
    case RescueStep::status_check:
      if (!ok) {
        // A failed status check counts as offline and keeps the Wi-Fi and address members of the
        // check before.
        state.online = Reading::no;
        return;
      }
      state.online = reading_of(is_true(result, "online"));
      if (result != nullptr && result->is_object()) {
        const auto connection = result->find("connection");
        // "none" counts as well: with no connection at all, the radio may be switched off.
        state.wifi_relevant = connection != result->end() && connection->is_string() &&
                              (*connection == "wifi" || *connection == "none");
        const auto ip = result->find("ip");
        state.has_address = ip != result->end() && ip->is_string();
      } else {
        state.wifi_relevant = false;
        state.has_address = false;
      }
      state.self_assigned = is_true(result, "self_assigned");
      return;
    case RescueStep::wifi_check: {
      // Only a plain false says the radio is off.
      const bool off = ok && result != nullptr && result->is_object() && result->contains("wifi_on") &&
                       result->at("wifi_on").is_boolean() && !result->at("wifi_on").get<bool>();
      // A failed or unclear check reads as on, so the script goes on to the address and the router
      // instead of cycling the radio.
      state.wifi_on = reading_of(!off);
      return;
    }
    case RescueStep::router_ping:
      // Unlike the Wi-Fi check, a failed ping call counts as no.
      state.router_answers = reading_of(ok && is_true(result, "reachable"));
      return;
    case RescueStep::internet_ping:
      state.internet_answers = reading_of(ok && is_true(result, "reachable"));
      // An answer from the internet overrules the status check: offline with both pings at yes
      // leads to dns_test next.
      if (state.internet_answers == Reading::yes) state.online = Reading::yes;
      return;
    case RescueStep::dns_test:
      state.names_resolve = reading_of(ok && is_true(result, "ok"));
      return;
    case RescueStep::wifi_power_cycle:
    case RescueStep::address_renewal:
    case RescueStep::dns_flush:
      // The readings describe the network before the repair. If it failed they stay, and tried
      // steers next_rescue_step past it.
      if (ok) forget_readings(state);
      return;
    case RescueStep::router_restart_steps:
      // An ok alone is not enough here: the result must also say done.
      if (ok && is_true(result, "done")) forget_readings(state);
      return;
  }
}

// Works outwards from the machine: status, radio, address, then names when online, or router and
// internet when offline. The first open question decides, so the order of the tests matters. For
// example, an offline cable connection with an address gets router_ping; if that answers it gets
// internet_ping, and if that fails the rescue ends as not fixed with rescue_provider_down.
std::vector<ServerMessage> next_rescue_step(RescueState& state) {
  if (state.online == Reading::unknown) {
    if (state.status_checks < kRescueStatusChecks) {
      ++state.status_checks;
      return issue(state, RescueStep::status_check);
    }
    // A repair wiped the readings and the limit on status checks is used up, so its effect can't
    // be measured.
    return finish_rescue(state, false);
  }
  // After a power cycle the reading is unknown again; the look into tried keeps the radio from
  // being checked a second time.
  if (state.wifi_relevant && state.wifi_on == Reading::unknown && !tried(state, RescueStep::wifi_check)) {
    return issue(state, RescueStep::wifi_check);
  }
  if (state.wifi_on == Reading::no) {
    // The radio still reads as off after the power cycle only if that step failed, as a success
    // clears the reading.
    if (tried(state, RescueStep::wifi_power_cycle)) return finish_rescue(state, false);
    return issue(state, RescueStep::wifi_power_cycle);
  }
  // Asked even when online is yes. A renewal that failed is not repeated, and the chain goes on
  // without a proper address.
  if ((state.self_assigned || !state.has_address) && !tried(state, RescueStep::address_renewal)) {
    return issue(state, RescueStep::address_renewal);
  }
  if (state.online == Reading::yes && state.names_resolve == Reading::unknown) {
    return issue(state, RescueStep::dns_test);
  }
  if (state.online == Reading::yes && state.names_resolve == Reading::no &&
      !tried(state, RescueStep::dns_flush)) {
    return issue(state, RescueStep::dns_flush);
  }
  if (state.online == Reading::yes) {
    if (state.names_resolve == Reading::yes) return finish_rescue(state, true);
    // Names still fail although the flush was tried. An unknown router reading ends the rescue
    // here, while the offline branch below pings the router first.
    switch (state.router_answers) {
      case Reading::no:
        return router_restart(state);
      case Reading::unknown:
        return finish_rescue(state, false);
      case Reading::yes:
      default:
        return internet(state);
    }
  }
  switch (state.router_answers) {
    case Reading::no:
      return router_restart(state);
    case Reading::unknown:
      return issue(state, RescueStep::router_ping);
    case Reading::yes:
    default:
      return internet(state);
  }
}

// The first matching reading gives the summary, so a silent router is named before a missing
// address, and a missing address before the provider.
std::vector<ServerMessage> finish_rescue(RescueState& state, bool fixed) {
  state.finished = true;
  const UiTexts& texts = ui_texts();
  std::string_view summary;
  if (fixed) {
    summary = texts.rescue_fixed;
  } else if (state.wifi_on == Reading::no) {
    summary = texts.rescue_wifi_still_off;
  } else if (state.router_answers == Reading::no) {
    summary = texts.rescue_router_silent;
  } else if (state.online == Reading::yes && state.names_resolve == Reading::no) {
    summary = texts.rescue_dns_down;
  } else if (state.self_assigned || !state.has_address) {
    summary = texts.rescue_still_no_address;
  } else if (state.router_answers == Reading::yes) {
    summary = texts.rescue_provider_down;
  } else {
    // Reached, for instance, when the status checks run out after a repair while the machine has a
    // proper address.
    summary = texts.rescue_nothing_wrong;
  }
  std::vector<ServerMessage> out;
  out.push_back(rescue_problem_update(state, fixed ? ProblemStatus::fixed : ProblemStatus::not_fixed,
                                      std::string(summary)));
  return out;
}

// Uses up a seq number, so updates must be built in the order they are sent.
ServerMessage rescue_problem_update(RescueState& state, ProblemStatus status,
                                    std::optional<std::string> summary) {
  return ServerMessage{ServerMessage::ProblemUpdate{.problem_id = state.problem_id,
                                                    .seq = next_seq(state),
                                                    .status = status,
                                                    .title = std::string(ui_texts().rescue_title),
                                                    .summary = std::move(summary)}};
}

// The pointer leads into the message and is valid only while that message lives. A new kind of
// message needs a problem_id member or its own exception beside Hello, else this does not compile.
const std::string* client_message_problem_id(const ClientMessage& message) noexcept {
  return std::visit(
      [](const auto& m) -> const std::string* {
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, ClientMessage::Hello>) {
          return nullptr;
        } else {
          return &m.problem_id;
        }
      },
      message.value);
}

}  // namespace mendly::app::core
