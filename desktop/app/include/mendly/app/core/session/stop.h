#pragma once
// Stop: the user asks the service to end its turn. What can stop on the device stops at once, an
// action already running is let finish, and a stop line lists the changes of this turn with
// their undo records. The Stop is finished once the service confirms it (turn_stopped) and no
// running action remains, and given up (the line "superseded") when the problem ends first.
#include <optional>
#include <string_view>
#include <vector>

#include "mendly/app/core/session/session_state.h"

namespace mendly::app::core {

inline constexpr std::string_view kDiskRepairFunction = "system.disk_repair";
inline constexpr std::string_view kDiskVerifyFunction = "system.disk_verify";

// Nothing when Stop cannot act: the service does not take Stop, not online, a Stop pending, no
// open problem with the service, or a call waiting for the user.
[[nodiscard]] SessionEffects request_stop(SessionState& state);
[[nodiscard]] Entry make_stop_entry(std::string id, StopState state, std::vector<StopChange> changes,
                                    std::optional<std::string_view> running_function);
// The change an action line in phase ok made, judged with the lines that follow it.
[[nodiscard]] StopChange stop_change(const CallEntry& action, std::span<const Entry> later);
[[nodiscard]] SessionEffects settle_stop_entry(SessionState& state, std::string_view entry_id, StopState next,
                                               std::optional<StopChange> extra);
// Gives the pending Stop up; the caller adds the problem event.
[[nodiscard]] SessionEffects supersede_pending_stop(SessionState& state);
// The running action the Stop waits for has ended (with its change when it ended ok).
[[nodiscard]] SessionEffects end_stopped_call(SessionState& state, std::optional<StopChange> change);

}  // namespace mendly::app::core
