#pragma once
// The word sets and the two small records that the conversation entries, the attachments sent to
// the service and a few command arguments carry. Words are written as plain strings; the wider
// forms (a one-member object) are accepted on reading only (mendly/app/core/word_set.h).
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/word_set.h"
#include "mendly/base/json_tree.h"
#include "mendly/common/catalog.h"

namespace mendly::app::core {

enum class CallPhase {
  awaiting_approval,
  awaiting_answer,
  approved,
  running,
  ok,
  error,
  denied,
  blocked,
  timeout,
  stopped
};
enum class ControlState { permissions, working, done, needs_user, cannot, took_over, stopped, failed };
enum class StopState { stopping, stopped, superseded };
enum class AttachmentKind { screenshot, error_text };
enum class AttachmentMime { image_png, image_jpeg };
enum class PermissionGroup { printer, network, power, cleanup, apps, devices, system, settings };
enum class PermissionMode { auto_, ask, never };

template <>
struct WordList<CallPhase> {
  static constexpr std::array<std::string_view, 10> words{
      "awaiting_approval", "awaiting_answer", "approved", "running", "ok", "error", "denied",
      "blocked",           "timeout",         "stopped"};
};
template <>
struct WordList<ControlState> {
  static constexpr std::array<std::string_view, 8> words{"permissions", "working",   "done",    "needs_user",
                                                         "cannot",      "took_over", "stopped", "failed"};
};
template <>
struct WordList<StopState> {
  static constexpr std::array<std::string_view, 3> words{"stopping", "stopped", "superseded"};
};
template <>
struct WordList<AttachmentKind> {
  static constexpr std::array<std::string_view, 2> words{"screenshot", "error_text"};
};
template <>
struct WordList<AttachmentMime> {
  static constexpr std::array<std::string_view, 2> words{"image/png", "image/jpeg"};
};
template <>
struct WordList<PermissionGroup> {
  static constexpr std::array<std::string_view, 8> words{"printer", "network", "power",  "cleanup",
                                                         "apps",    "devices", "system", "settings"};
};
template <>
struct WordList<PermissionMode> {
  static constexpr std::array<std::string_view, 3> words{"auto", "ask", "never"};
};

// The mime of a command's Attachment argument: JSON null means no mime.
[[nodiscard]] std::expected<std::optional<AttachmentMime>, std::string> read_attachment_mime_argument(
    const nlohmann::json& value);

// The catalog's words inside a stored call entry, with the catalog's own word lookups.
[[nodiscard]] std::expected<common::FunctionKind, std::string> read_entry_function_kind(
    const base::json::Tree& value);
[[nodiscard]] std::expected<common::Risk, std::string> read_entry_risk(const base::json::Tree& value);
[[nodiscard]] std::expected<common::UndoStrategy, std::string> read_entry_undo_strategy(
    const base::json::Tree& value);

struct ErrorInfo {
  std::string code;
  std::string message;
  friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
};

struct Permissions {
  bool screen = false;
  bool accessibility = false;
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

// {"code":...,"message":...} and {"screen":...,"accessibility":...}, appended to out.
void write_error_info(std::string& out, const ErrorInfo& error);
void write_permissions(std::string& out, const Permissions& permissions);

// From a stored entry: an object (unknown members skipped) or an array of exactly two fields.
[[nodiscard]] std::expected<ErrorInfo, std::string> read_error_info(const base::json::Tree& value);
[[nodiscard]] std::expected<Permissions, std::string> read_permissions(const base::json::Tree& value);

}  // namespace mendly::app::core
