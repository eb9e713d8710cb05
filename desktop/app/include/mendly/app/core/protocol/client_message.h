/*
 * Holds the program's outgoing messages as plain values: a caller fills one alternative of
 * ClientMessage, and write_client_message turns it into the text of a frame. The word lists give
 * the spelling of the enums declared here, and the small records after them are nested inside the
 * messages. These types keep no rule about which optional members belong together, so the caller
 * decides that. Eight of the nine messages name their problem by problem_id; Hello does so only
 * through its optional resume.
 */
#pragma once
// What the program says to the service: one ClientMessage per text frame, written compactly with
// `type` first and the members in declared order; members without a value are left out.
//
// A written `hello` carries the session token: never log it, put it in an error text or let a
// test print it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/session/session_words.h"
#include "mendly/common/catalog.h"

namespace mendly::app::core {

enum class ControlFailure { refused, failed, took_over, unavailable };
enum class EarlierRole { user, assistant };
// The status words of a function outcome.
enum class ResultStatus { ok, error, denied, timeout };

template <>
struct WordList<ControlFailure> {
  // The words stand in enumerator order: took_over has the value 2 and words[2] is "took_over". A
  // new enumerator needs its word at the same place and a larger array size; a missing word would
  // compile as an empty text.
  static constexpr std::array<std::string_view, 4> words{"refused", "failed", "took_over", "unavailable"};
};
template <>
struct WordList<EarlierRole> {
  static constexpr std::array<std::string_view, 2> words{"user", "assistant"};
};
template <>
struct WordList<ResultStatus> {
  static constexpr std::array<std::string_view, 4> words{"ok", "error", "denied", "timeout"};
};

struct ResumeInfo {
  std::string problem_id;
  std::int64_t last_seq = 0;
  friend bool operator==(const ResumeInfo&, const ResumeInfo&) = default;
};

// platform, os_version, app_version and catalog_version also stand in Hello; the two are separate
// copies, so the caller fills both.
struct DeviceInfo {
  common::Platform platform = common::Platform::windows;
  std::string os_version;
  std::string model;
  std::optional<std::string> chip;
  std::optional<std::int64_t> memory_gb;
  std::string app_version;
  std::string catalog_version;
  std::optional<nlohmann::json> last_scan;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct EarlierTurn {
  EarlierRole role = EarlierRole::user;
  std::string text;
  friend bool operator==(const EarlierTurn&, const EarlierTurn&) = default;
};

struct ControlImage {
  // This is the encoded text, not the image bytes: each started group of 3 bytes takes 4
  // characters, so 10 bytes give 16.
  std::string png;  // standard Base64 with padding
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const ControlImage&, const ControlImage&) = default;
};

struct Attachment {
  AttachmentKind kind = AttachmentKind::screenshot;
  std::optional<AttachmentMime> mime;
  std::optional<std::string> data_base64;
  std::optional<std::string> text;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct ClientMessage {
  struct Hello {
    std::int64_t protocol = 1;
    std::string token;
    std::string device_id;
    std::string app_version;
    common::Platform platform = common::Platform::windows;
    std::string os_version;
    std::string catalog_version;
    std::optional<std::string> locale;
    std::optional<ResumeInfo> resume;
    friend bool operator==(const Hello&, const Hello&) = default;
  };
  struct StartProblem {
    std::string problem_id;
    std::string text;
    std::optional<ProblemSource> source;
    // An unset list and an empty one are different values: they compare unequal, and only the
    // unset one counts as having no value.
    std::optional<std::vector<Attachment>> attachments;
    DeviceInfo device;
    std::optional<std::vector<EarlierTurn>> earlier;
    friend bool operator==(const StartProblem&, const StartProblem&) = default;
  };
  struct UserMessage {
    std::string problem_id;
    std::string text;
    std::optional<std::vector<Attachment>> attachments;
    friend bool operator==(const UserMessage&, const UserMessage&) = default;
  };
  struct CallApproved {
    std::string problem_id;
    std::string call_id;
    // `auto` is a C++ keyword, so the field cannot bear the member's name.
    bool auto_approved = false;  // the member `auto`
    std::optional<bool> always_allow;
    friend bool operator==(const CallApproved&, const CallApproved&) = default;
  };
  struct FunctionResult {
    std::string problem_id;
    std::string call_id;
    // Starts as ok, so a path that ends in an error, a denial or a timeout must set it.
    ResultStatus status = ResultStatus::ok;
    std::optional<nlohmann::json> result;
    std::optional<ErrorInfo> error;
    std::optional<std::int64_t> duration_ms;
    friend bool operator==(const FunctionResult&, const FunctionResult&) = default;
  };
  struct UserEvent {
    std::string problem_id;
    UserEventKind event = UserEventKind::undo;
    std::optional<std::string> call_id;
    friend bool operator==(const UserEvent&, const UserEvent&) = default;
  };
  struct EndProblem {
    std::string problem_id;
    EndReason reason = EndReason::user_closed;
    friend bool operator==(const EndProblem&, const EndProblem&) = default;
  };
  struct StopTurn {
    std::string problem_id;
    std::int64_t seen_seq = 0;
    friend bool operator==(const StopTurn&, const StopTurn&) = default;
  };
  struct ControlReply {
    std::string problem_id;
    std::string request_id;
    // Starts as false, unlike the status of FunctionResult: a reply has to claim success
    // explicitly.
    bool ok = false;
    std::optional<std::string> text;
    std::optional<ControlImage> image;
    std::optional<ControlFailure> kind;
    std::optional<std::string> error;
    std::optional<std::int64_t> duration_ms;
    friend bool operator==(const ControlReply&, const ControlReply&) = default;
  };

  // A default-constructed message holds the first alternative, a Hello with protocol 1 and an
  // empty token, so moving Hello from the front changes what an unfilled message is.
  std::variant<Hello, StartProblem, UserMessage, CallApproved, FunctionResult, UserEvent, EndProblem,
               StopTurn, ControlReply>
      value;
  friend bool operator==(const ClientMessage&, const ClientMessage&) = default;
};

// The message's text; writing cannot fail (invalid UTF-8 in a text is written as U+FFFD).
[[nodiscard]] std::string write_client_message(const ClientMessage& message);

}  // namespace mendly::app::core
