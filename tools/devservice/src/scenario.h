#pragma once
// Scripted conversations: a scenario is a list of steps that devservice plays against one
// program, connection after connection, and judges as passed or failed at its first mismatch.
// Scenarios are JSON files (tools/devservice/scenarios/<name>.json):
//
//   {"name": "...", "description": "...", "ping_interval_ms": N, "steps": [{"step": "<kind>", ...}, ...]}
//
// "ping_interval_ms" (optional, 0: none) replaces the service's ping interval while the scenario
// runs.
//
// Step kinds and their members (all times in milliseconds):
//   await_connection  the next connection's hello. "within_ms" (10000), "where" (predicates on
//                     the hello), "capture", "answer": "hello_ok" (default), "none" (no answer),
//                     or an error code sent as a fatal "error"; "resume": "resume" (default:
//                     "resumed_problem_id" and the messages above "last_seq" again), "forget" (no
//                     "resumed_problem_id") or "not_found" (error "problem_not_found").
//   expect            the next client message: "type", "within_ms" (5000), "where", "text" (its
//                     exact text), "capture" ({"name": "/pointer"}), "allow" (types passed over).
//                     With "type" hello it takes the next hello, one the service refused for its
//                     token included, and answers none: only await_connection answers a hello.
//                     Values are captured before "where" is checked, so its predicates may use
//                     the step's own captures. "otherwise": a list of {"type" (the step's by
//                     default), "where", "say"}: when the step fails on a message that a case
//                     matches, the user reads that case's "say" (a template) in place of the line
//                     that names the step; the log still says what failed.
//   expect_none       no client message (of "type", when given) for "for_ms".
//   send              "message": a server message; "problem_id" and "seq" are filled in unless
//                     given, "${name}" is replaced by a captured value.
//   raw               "kind": malformed, array, depth_127, depth_128, trailing, duplicate,
//                     unknown_type: a frame the program must cope with.
//   sleep             "ms".  ping, close, drop_tcp, expire_tokens: no members.
//
// A predicate is {"pointer": "/a/0", <one test>} with the test one of "equals", "one_of",
// "present": true, "absent": true, "contains", "not_contains", "at_least", "at_most" (a number,
// or "${name}" for a number captured before).
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mendly::devservice {

enum class StepKind {
  await_connection,
  expect,
  expect_none,
  send,
  raw,
  sleep,
  ping,
  close,
  drop_tcp,
  expire_tokens
};

struct ScenarioStep {
  StepKind kind = StepKind::sleep;
  nlohmann::json spec;     // the step's object as written
  bool templated = false;  // its message or predicates name a captured value
};

struct Scenario {
  std::string name;
  std::optional<std::chrono::milliseconds> ping_interval;
  std::vector<ScenarioStep> steps;
};

using Captures = std::map<std::string, nlohmann::json>;

// Reads a scenario with the strict reader and checks every step: its kind, its members and
// their types, the predicates, and that each "${name}" of a template is captured by an earlier
// step. The error names the step ("step 3: ...").
[[nodiscard]] std::expected<Scenario, std::string> read_scenario(std::string_view text);
[[nodiscard]] std::expected<Scenario, std::string> scenario_from_json(const nlohmann::json& value);

// Checks the predicates of a step against a message; the first that fails, in words.
[[nodiscard]] std::optional<std::string> check_predicates(const nlohmann::json& message,
                                                          const nlohmann::json& where);

// Keeps the values at the pointers of "capture" under their names; a pointer that finds nothing
// is a failure.
[[nodiscard]] std::optional<std::string> capture_values(const nlohmann::json& message,
                                                        const nlohmann::json& capture, Captures& into);

// The template with every "${name}" filled in: a text that is nothing but "${name}" takes the
// captured value itself, any other text gets the value's text (or compact JSON) in its place.
[[nodiscard]] std::expected<nlohmann::json, std::string> fill_template(const nlohmann::json& value,
                                                                       const Captures& captures);

// The scenario that the words of a problem's text ask for, for a service run by hand: printer
// (stuck_printer), Wi-Fi (weak_wifi), disk or space (full_disk_fixed), stop (stop_during_action), in
// that order of preference; words compared without regard to ASCII case, plurals included.
[[nodiscard]] std::optional<std::string_view> scenario_for_words(std::string_view text);

// The client message types and the server message types that carry a "seq".
[[nodiscard]] bool is_client_type(std::string_view type) noexcept;
[[nodiscard]] bool is_sequenced_server_type(std::string_view type) noexcept;

// Checks a client message as devservice reads it: one JSON object (strict reader: no duplicate
// member, at most 127 levels, nothing after it), a known "type", and the members that type always
// carries, of their types. The failure in words.
[[nodiscard]] std::expected<nlohmann::json, std::string> read_client_message(std::string_view text);

}  // namespace mendly::devservice
