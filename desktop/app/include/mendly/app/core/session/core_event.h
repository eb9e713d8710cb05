#pragma once
// The payload of the window event "core": what the session tells the main window. One JSON
// object whose first member `kind` names the kind (connection, session, problem, entry,
// conversation, error), written with the records' own writers, compact, members in declared
// order, absent members left out (never null).
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mendly/app/core/protocol/connection_state.h"
#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/session/entry.h"

namespace mendly::app::core {

// The problem as the windows see it. "problem_id", "status", "title" and "summary" (when set),
// "ended", then "local" and "stopping" only when true.
struct ProblemSummary {
  std::string problem_id;
  ProblemStatus status = ProblemStatus::diagnosing;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  bool ended = false;
  bool local = false;
  bool stopping = false;
  friend bool operator==(const ProblemSummary&, const ProblemSummary&) = default;
};

struct CoreEvent {
  struct Connection {
    ConnectionState connection;
  };
  struct Session {
    SessionInfo session;
  };
  struct Problem {
    ProblemSummary problem;
  };
  struct EntryChanged {
    std::string problem_id;
    Entry entry;
  };
  struct Conversation {
    ConversationView conversation;
  };
  struct Error {
    std::string code;
    std::string message;
    std::optional<std::string> problem_id;
    bool fatal = false;
  };

  std::variant<Connection, Session, Problem, EntryChanged, Conversation, Error> value;
};

// "connection", "session", "problem", "entry", "conversation" or "error".
[[nodiscard]] std::string_view core_event_kind(const CoreEvent& event) noexcept;

void write_problem_summary(std::string& out, const ProblemSummary& summary);
// Writing cannot fail; invalid UTF-8 in a text is written as U+FFFD.
[[nodiscard]] std::string write_core_event(const CoreEvent& event);

}  // namespace mendly::app::core
