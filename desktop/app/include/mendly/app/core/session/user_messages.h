#pragma once
// Everything the user writes leaves the device here: the first message of a problem (inside
// start_problem) and every later one (user_message), with the checks on attachments, the privacy
// filter of outgoing texts and the device record of a new problem.
//
// What callers rely on:
// - The user's own line keeps the text as typed (trimmed, first 4000 characters); only the copy
//   for the service goes through the privacy filter. When the filter cannot run, the service
//   gets kFilterFailedLine in place of the text, never the text itself.
// - At most four attachments are kept; a screenshot without mime or data, or with more than
//   8,000,000 characters of Base64, is dropped with a warning; a blank error text silently.
// - Limits count Unicode characters, never bytes, and never split a character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/session/problem_lifecycle.h"
#include "mendly/app/core/session/session_state.h"

namespace mendly::app::core {

struct Core;

inline constexpr std::size_t kUserTextChars = 4000;
inline constexpr std::size_t kErrorTextChars = 8000;
inline constexpr std::size_t kAttachmentsKept = 4;
inline constexpr std::size_t kScreenshotBase64Chars = 8'000'000;
inline constexpr std::uint32_t kControlMinBuild = 19041;
inline constexpr std::string_view kFilterFailedLine =
    "(The app could not run its privacy filter on this text, so it was not sent.)";

// Opens a new problem with the service: new id, counters at 0, the user's line, the filtered
// start_problem kept as the held start and sent.
[[nodiscard]] OpenedProblem compose_user_message(SessionState& state, std::string_view text,
                                                 std::optional<ProblemSource> source,
                                                 std::vector<Attachment> attachments, DeviceInfo device,
                                                 Core& core, std::optional<std::vector<EarlierTurn>> earlier);
// The same with the problem id already made.
[[nodiscard]] SessionEffects compose_user_message_with_id(SessionState& state, std::string problem_id,
                                                          std::string_view text,
                                                          std::optional<ProblemSource> source,
                                                          std::vector<Attachment> attachments,
                                                          DeviceInfo device, Core& core,
                                                          std::optional<std::vector<EarlierTurn>> earlier);
// A message inside the open problem; nothing for no problem, an ended or a local one.
[[nodiscard]] SessionEffects post_user_message(SessionState& state, std::string_view text,
                                               std::vector<Attachment> attachments, Core& core);
[[nodiscard]] Entry new_user_entry(SessionState& state, std::string shown_text,
                                   const std::vector<Attachment>& kept);
[[nodiscard]] std::vector<Attachment> prepare_screenshots(std::vector<Attachment> attachments);
// The filtered text cut to `limit` characters, or kFilterFailedLine (uncut) with a warning.
[[nodiscard]] std::string filter_outgoing_text(Core& core, std::string_view text, std::size_t limit);
[[nodiscard]] std::vector<Attachment> filter_attachment_text(Core& core, std::vector<Attachment> attachments);
// Reads the store (the kept scan): call it before taking the session lock.
[[nodiscard]] DeviceInfo build_device_info(Core& core, std::string_view app_version);
// True when the version's third dot-separated part (the build) is a number of at least 19041.
[[nodiscard]] bool read_control_supported(const std::optional<std::string>& windows_version);
// The command argument "attachments": absent or null is an empty list; anything malformed is the
// reader's error, before any session step runs.
[[nodiscard]] std::expected<std::vector<Attachment>, std::string> parse_attachments_arg(
    const nlohmann::json& args);

}  // namespace mendly::app::core
