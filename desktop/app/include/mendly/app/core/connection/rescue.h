#pragma once
// Network Rescue: a network repair that runs on the PC without the service. The program plays
// the service's side of one local problem: every client message of that problem is answered
// here with ordinary server messages, which go back into the session as if the service had
// sent them. The session carries the rescue out with its usual means (catalog calls, the
// user's approval of each change, a step list for a router restart, the final status).
//
// The rescue is a fixed decision procedure: each check's result becomes a few readings, the
// next step follows from them in a fixed order, each change is tried at most once, the status
// check at most four times, and the end names the most likely cause.
//
// Numbering: every message made here takes the next seq (1, 2, ...); call ids are "r_" and the
// call counter, message ids "rm_" and the message's own seq. Texts are the UI texts of the
// language in use when the message is made.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/protocol/server_message.h"

namespace mendly::app::core {

enum class RescueStep {
  status_check,
  wifi_check,
  wifi_power_cycle,
  address_renewal,
  router_ping,
  router_restart_steps,
  internet_ping,
  dns_test,
  dns_flush,
};

enum class Reading { unknown, no, yes };

inline constexpr std::uint32_t kRescueStatusChecks = 4;

struct RescueState {
  std::string problem_id;
  std::vector<RescueStep> tried;  // every step issued, in order, but the status check
  std::optional<std::string> pending_call;
  RescueStep pending_step = RescueStep::status_check;
  bool wifi_relevant = false;
  bool has_address = false;
  bool self_assigned = false;
  Reading online = Reading::unknown;
  Reading wifi_on = Reading::unknown;
  Reading router_answers = Reading::unknown;
  Reading internet_answers = Reading::unknown;
  Reading names_resolve = Reading::unknown;
  std::uint64_t message_counter = 0;
  std::uint32_t call_counter = 0;
  std::uint32_t status_checks = 0;
  bool finished = false;
  friend bool operator==(const RescueState&, const RescueState&) = default;
};

[[nodiscard]] RescueState new_rescue_state(std::string problem_id);

// problem_started, problem_update diagnosing, the intro text, then the first status check.
[[nodiscard]] std::vector<ServerMessage> first_rescue_step(RescueState& state);
// The answers to one client message of the rescue problem; often none.
[[nodiscard]] std::vector<ServerMessage> answer_rescue_message(RescueState& state,
                                                               const ClientMessage& message);
// Exactly one message: the next function_call, or the final problem_update.
[[nodiscard]] std::vector<ServerMessage> next_rescue_step(RescueState& state);
// The readings a result of the pending step gives.
void read_network_check(RescueState& state, RescueStep step, bool ok, const nlohmann::json* result);
[[nodiscard]] std::vector<ServerMessage> finish_rescue(RescueState& state, bool fixed);
[[nodiscard]] ServerMessage rescue_problem_update(RescueState& state, ProblemStatus status,
                                                  std::optional<std::string> summary);

// The problem_id of a client message (a hello has none).
[[nodiscard]] const std::string* client_message_problem_id(const ClientMessage& message) noexcept;

}  // namespace mendly::app::core
