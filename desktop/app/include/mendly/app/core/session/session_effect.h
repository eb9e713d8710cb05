#pragma once
// What a session step asks the connection layer to do once the session lock is released, in
// order: tell the main window something, send a message to the service, run a function call,
// carry out or cancel a screen-control action, fetch a newer catalog, or close or give up the
// connection.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/session/core_event.h"

namespace mendly::app::core {

// One job for the control worker.
struct ControlJob {
  struct Begin {
    std::string text;  // the control line's text; its alias tokens are revealed before queuing
    std::optional<std::string> page;
    friend bool operator==(const Begin&, const Begin&) = default;
  };
  struct Screenshot {
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
  };
  struct Action {
    std::string name;
    nlohmann::json input = nlohmann::json::object();
    friend bool operator==(const Action&, const Action&) = default;
  };
  struct End {
    friend bool operator==(const End&, const End&) = default;
  };

  std::variant<Begin, Screenshot, Action, End> value;
  friend bool operator==(const ControlJob&, const ControlJob&) = default;
};

struct SessionEffect {
  struct Emit {
    CoreEvent event;
  };
  struct Send {
    ClientMessage message;
  };
  // The parameters exactly as the service sent them.
  struct RunCall {
    std::string problem_id;
    std::string call_id;
    std::string function;
    nlohmann::json params = nlohmann::json::object();
  };
  struct RunControl {
    std::string problem_id;
    std::string request_id;
    ControlJob job;
    std::uint64_t counter = 0;
  };
  // Every control job and session numbered up to `counter` is cancelled.
  struct EndControl {
    std::uint64_t counter = 0;
  };
  struct UpdateCatalog {
    std::string version;
  };
  struct CloseConnection {};
  struct BlockConnection {};

  std::variant<Emit, Send, RunCall, RunControl, EndControl, UpdateCatalog, CloseConnection, BlockConnection>
      value;
};

using SessionEffects = std::vector<SessionEffect>;

// Appends the second list to the first, in order.
void append_effects(SessionEffects& to, SessionEffects from);

}  // namespace mendly::app::core
