/*
 * Writes a core event as one JSON object: a kind word first, then the members that belong to the
 * variant alternative it holds. The kind word is looked up by the variant's index, while the
 * members are chosen by type, so the table and the variant must stay in step. Nested values append
 * to the same output string through their own writers.
 */
#include "mendly/app/core/session/core_event.h"

#include <array>

#include "../record_fields.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core {

namespace {

namespace json = base::json;

// Must follow the order of the alternatives in the event's variant: index 3 gives "entry". A word
// out of place would label one kind of event with the members of another.
constexpr std::array<std::string_view, 6> kCoreEventKinds{"connection", "session",      "problem",
                                                          "entry",      "conversation", "error"};

void event_text_member(std::string& out, std::string_view name, std::string_view text) {
  detail::append_member_key(out, name);
  json::append_string(out, text);
}

}  // namespace

// The view points at a literal in the table, so it stays valid after the event is gone.
std::string_view core_event_kind(const CoreEvent& event) noexcept {
  return kCoreEventKinds[event.value.index()];
}

// The id is written by hand because the first member takes no comma; the ones after it bring their
// own.
void write_problem_summary(std::string& out, const ProblemSummary& summary) {
  out += "{\"problem_id\":";
  json::append_string(out, summary.problem_id);
  event_text_member(out, "status", name_of(summary.status));
  if (summary.title) event_text_member(out, "title", *summary.title);
  if (summary.summary) event_text_member(out, "summary", *summary.summary);
  out += summary.ended ? ",\"ended\":true" : ",\"ended\":false";
  // Unlike ended, which is always written, these two flags appear only when true, so a reader must
  // take their absence as false.
  if (summary.local) out += ",\"local\":true";
  if (summary.stopping) out += ",\"stopping\":true";
  out.push_back('}');
}

std::string write_core_event(const CoreEvent& event) {
  std::string out = "{\"kind\":\"";
  out += core_event_kind(event);
  out.push_back('"');
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, CoreEvent::Connection>) {
          detail::append_member_key(out, "connection");
          write_connection_state(out, e.connection);
        } else if constexpr (std::is_same_v<E, CoreEvent::Session>) {
          detail::append_member_key(out, "session");
          write_session_info(out, e.session);
        } else if constexpr (std::is_same_v<E, CoreEvent::Problem>) {
          detail::append_member_key(out, "problem");
          write_problem_summary(out, e.problem);
        } else if constexpr (std::is_same_v<E, CoreEvent::EntryChanged>) {
          event_text_member(out, "problem_id", e.problem_id);
          detail::append_member_key(out, "entry");
          write_entry(out, e.entry);
        } else if constexpr (std::is_same_v<E, CoreEvent::Conversation>) {
          detail::append_member_key(out, "conversation");
          write_conversation_view(out, e.conversation);
        } else {
          event_text_member(out, "code", e.code);
          event_text_member(out, "message", e.message);
          // Left out when the error isn't tied to a problem.
          if (e.problem_id) event_text_member(out, "problem_id", *e.problem_id);
          out += e.fatal ? ",\"fatal\":true" : ",\"fatal\":false";
        }
      },
      event.value);
  out.push_back('}');
  return out;
}

}  // namespace mendly::app::core
