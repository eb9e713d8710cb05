#pragma once
// The windows read the names themselves: alias tokens in the copies of session data that go to
// the main window (each core event, the snapshot, the text a control action types) are put back
// to their real values. The session state keeps its tokens. Revealing never fails: a token
// without a row stays, and a store error leaves that one text as it was.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/session/core_event.h"
#include "mendly/app/core/session/session_state.h"
#include "mendly/app/core/store.h"

namespace mendly::app::core {

struct Core;

// `complete` false: a token that reaches the very end of the text may be the front of a longer
// one still streaming, and stays.
[[nodiscard]] std::string reveal_text(Store& store, std::string_view text, bool complete);
// Every string at any depth; object keys are not touched.
[[nodiscard]] nlohmann::json reveal_json_value(Store& store, const nlohmann::json& value);
// Assistant text, call `why` and `params`, control text; user and stop lines as they are.
[[nodiscard]] Entry reveal_entry(Store& store, const Entry& entry);
[[nodiscard]] ConversationView reveal_conversation(Store& store, const ConversationView& view);
[[nodiscard]] CoreEvent reveal_event(const CoreEvent& event, Core& core);
[[nodiscard]] Snapshot reveal_snapshot(const Snapshot& snapshot, Core& core);

}  // namespace mendly::app::core
