#pragma once
// The session's side of screen control: the service's control requests become a control line in
// the conversation and jobs for the control worker; the worker's results become control_reply
// messages. Every job and result carries its control session's counter, so a late result never
// changes a newer session.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/protocol/server_message.h"
#include "mendly/app/core/session/session_state.h"

namespace mendly::app::core {

inline constexpr std::size_t kReplyTextChars = 500;

// What the worker made of one job.
struct ControlOutcomeValue {
  struct Text {
    std::string text;
  };
  struct Picture {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct Failure {
    ControlFailure kind = ControlFailure::failed;
    std::optional<std::string> message;  // none: the job was cancelled
  };
  std::variant<Text, Picture, Failure> value;
};

struct ControlResult {
  ControlOutcomeValue outcome;
  std::string problem_id;
  std::string request_id;
  std::uint64_t counter = 0;
  std::uint64_t duration_ms = 0;
};

[[nodiscard]] SessionEffects begin_control(SessionState& state, const ServerMessage::ControlRequest& request);
[[nodiscard]] SessionEffects forward_control_request(SessionState& state,
                                                     const ServerMessage::ControlRequest& request,
                                                     ControlOp op);
[[nodiscard]] SessionEffects end_control(SessionState& state, const ServerMessage::ControlRequest& request);
[[nodiscard]] SessionEffects cancel_control_request(SessionState& state, ControlEnd reason);
[[nodiscard]] SessionEffects on_control_result(SessionState& state, const ControlResult& result);
[[nodiscard]] SessionEffects update_control_entry(SessionState& state, std::string_view entry_id,
                                                  ControlState next, std::optional<Permissions> permissions,
                                                  std::string text);
// Texts cut to 500 characters; a picture whose Base64 form passes 8,000,000 characters becomes
// the failure "The screenshot is too big to send.".
[[nodiscard]] ClientMessage make_control_reply(std::string_view problem_id, std::string_view request_id,
                                               const ControlOutcomeValue& outcome,
                                               std::optional<std::uint64_t> duration_ms);
[[nodiscard]] SessionEffect control_reply_effect(const ServerMessage::ControlRequest& request,
                                                 const ControlOutcomeValue& outcome);

}  // namespace mendly::app::core
