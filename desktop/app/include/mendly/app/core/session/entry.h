#pragma once
// The lines of a problem's conversation and the records that travel with them. One JSON form
// serves the windows' events, the snapshot and the store's `entries` column; only the store's
// copy is ever read back.
//
// What callers rely on:
// - The writers append compact JSON (members in declared order, `kind` first, optional members
//   left out, never null) through base's writer, so any text, invalid UTF-8 included, is written
//   (as U+FFFD) and writing cannot fail.
// - parse_entry reads one entry (object, `kind` anywhere, or the positional array form) and
//   fails on the first fault with the reader's text; parse_entries reads the stored column: one
//   array with only white space around it, one bad element refusing the whole list.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/app/core/session/call_entry.h"
#include "mendly/app/core/session/session_words.h"
#include "mendly/base/json_reader.h"

namespace mendly::app::core {

struct AttachmentNote {
  AttachmentKind kind = AttachmentKind::screenshot;
  std::uint64_t bytes = 0;
  friend bool operator==(const AttachmentNote&, const AttachmentNote&) = default;
};

struct StopChange {
  std::string call_id;
  std::string title;
  std::optional<std::int64_t> undo_id;
  std::string text;
  friend bool operator==(const StopChange&, const StopChange&) = default;
};

struct Entry {
  struct User {
    std::string id;
    std::string text;
    std::vector<AttachmentNote> attachments;
    friend bool operator==(const User&, const User&) = default;
  };
  struct Assistant {
    std::string id;
    std::string text;
    bool done = false;
    friend bool operator==(const Assistant&, const Assistant&) = default;
  };
  struct Stop {
    std::string id;
    StopState state = StopState::stopping;
    std::string text;
    bool done = false;
    std::vector<StopChange> changes;
    friend bool operator==(const Stop&, const Stop&) = default;
  };
  struct Control {
    std::string id;
    ControlState state = ControlState::permissions;
    std::optional<Permissions> permissions;
    std::string text;
    bool done = false;
    friend bool operator==(const Control&, const Control&) = default;
  };

  std::variant<User, Assistant, CallEntry, Stop, Control> value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct SessionInfo {
  std::string email;
  std::string server_version;
  bool can_stop = false;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

struct ConversationView {
  std::string id;
  std::optional<std::string> title;
  std::vector<Entry> earlier;
  std::uint32_t problems = 0;
  std::int64_t started_at = 0;
  friend bool operator==(const ConversationView&, const ConversationView&) = default;
};

void write_entry(std::string& out, const Entry& entry);
// A JSON array of entries ([] when empty).
void write_entries(std::string& out, std::span<const Entry> entries);
// ,"entries":[...] for the snapshot's open problem.
void write_entries_field(std::string& out, std::span<const Entry> entries);
// ,"changes":[...] of a Stop line, left out when empty.
void write_changes_field(std::string& out, std::span<const StopChange> changes);
void write_session_info(std::string& out, const SessionInfo& info);
void write_conversation_view(std::string& out, const ConversationView& view);
void write_control_permissions(std::string& out, const Permissions& permissions);

// One entry at the start of the text (white space before it skipped); what follows is not read.
[[nodiscard]] base::json::ReadResult<Entry> parse_entry(std::string_view text) noexcept;
// The stored column: one array of entries and nothing but white space around it.
[[nodiscard]] base::json::ReadResult<std::vector<Entry>> parse_entries(std::string_view text) noexcept;

}  // namespace mendly::app::core
