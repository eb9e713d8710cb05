/*
 * Replaces the aliases in session data with the values the store holds for them, and does so on
 * copies, so the caller's data keeps the aliases. An event or a snapshot is copied whole, and its
 * problem summary, entries and conversation are then rewritten field by field. These paths meet in
 * reveal_text, which asks the alias table.
 */
#include "mendly/app/core/session/reveal.h"

#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/app/core/core.h"
#include "mendly/app/core/redact/alias_table.h"

namespace mendly::app::core {

namespace {

void reveal_optional(Store& store, std::optional<std::string>& text) {
  if (text) text = reveal_text(store, *text, true);
}

void reveal_summary(Store& store, ProblemSummary& summary) {
  reveal_optional(store, summary.title);
  reveal_optional(store, summary.summary);
}

}  // namespace

// When the lookup yields no result, the text comes back unchanged. Callers pass complete as false
// only for text that can still grow.
std::string reveal_text(Store& store, std::string_view text, bool complete) {
  auto revealed =
      redact::lookup_alias_value(store, text, complete ? redact::Complete::yes : redact::Complete::no);
  if (!revealed) return std::string(text);
  return std::move(*revealed);
}

// Walks the value recursively and rebuilds arrays and objects, revealing string values only. Keys,
// numbers, booleans and null are kept: {"path":"A","ids":[1,"B"]} has A and B looked up, while
// path, ids and 1 stay as they are.
nlohmann::json reveal_json_value(Store& store, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return reveal_text(store, value.get_ref<const std::string&>(), true);
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& element : value) out.push_back(reveal_json_value(store, element));
      return out;
    }
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : value.items()) out[key] = reveal_json_value(store, member);
      return out;
    }
    default:
      return value;
  }
}

Entry reveal_entry(Store& store, const Entry& entry) {
  Entry out = entry;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Entry::Assistant>) {
          // While done is false, a later delta may complete an alias that is cut off at the end of
          // the text, so the lookup is told that the text is not final.
          e.text = reveal_text(store, e.text, e.done);
        } else if constexpr (std::is_same_v<E, CallEntry>) {
          reveal_optional(store, e.why);
          e.params = reveal_json_value(store, e.params);
        } else if constexpr (std::is_same_v<E, Entry::Control>) {
          e.text = reveal_text(store, e.text, true);
        }
      },
      out.value);
  return out;
}

ConversationView reveal_conversation(Store& store, const ConversationView& view) {
  ConversationView out{.id = view.id,
                       .title = view.title,
                       .earlier = {},
                       .problems = view.problems,
                       .started_at = view.started_at};
  reveal_optional(store, out.title);
  out.earlier.reserve(view.earlier.size());
  for (const auto& entry : view.earlier) out.earlier.push_back(reveal_entry(store, entry));
  return out;
}

// Events of the kinds not named here are returned as unchanged copies.
CoreEvent reveal_event(const CoreEvent& event, Core& core) {
  CoreEvent out = event;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, CoreEvent::Problem>) {
          reveal_summary(core.store, e.problem);
        } else if constexpr (std::is_same_v<E, CoreEvent::EntryChanged>) {
          e.entry = reveal_entry(core.store, e.entry);
        } else if constexpr (std::is_same_v<E, CoreEvent::Conversation>) {
          e.conversation = reveal_conversation(core.store, e.conversation);
        }
      },
      out.value);
  return out;
}

Snapshot reveal_snapshot(const Snapshot& snapshot, Core& core) {
  Snapshot out = snapshot;
  if (out.problem) {
    reveal_summary(core.store, out.problem->summary);
    for (auto& entry : out.problem->entries) entry = reveal_entry(core.store, entry);
  }
  if (out.conversation) out.conversation = reveal_conversation(core.store, *out.conversation);
  return out;
}

}  // namespace mendly::app::core
