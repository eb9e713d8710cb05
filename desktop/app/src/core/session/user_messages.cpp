/*
 * Builds what the user sends: the message that opens a problem, later messages, their attachments
 * and the device description. Each message splits into two forms, a shown entry with trimmed and
 * shortened text, and an outgoing message whose text passes through filter_outgoing_text.
 * Attachments are first reduced by prepare_screenshots; the entry then keeps only their kind and
 * size, while the message carries the filtered content. Opening a problem resets the entry
 * counters and replaces the whole problem state, and later messages add to that state.
 */
#include "mendly/app/core/session/user_messages.h"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "../record_fields.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/scan/last_scan.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

constexpr std::string_view kUserMessagesLog = "mendly_desktop_lib::core::session";
// These limits count characters, not bytes, since they are applied with take_chars.
constexpr std::size_t kUserMessagesVersionChars = 32;
constexpr std::size_t kModelChars = 80;
constexpr std::size_t kChipChars = 40;

// Gives the size shown for an attachment. Four base64 characters hold three bytes, so 1000
// characters give 750; padding is counted too, which can make the figure up to two bytes high. The
// cast comes before the multiplication so that the product is computed in 64 bits.
std::uint64_t note_bytes(const Attachment& attachment) {
  if (attachment.kind == AttachmentKind::error_text) return attachment.text ? attachment.text->size() : 0;
  if (!attachment.data_base64) return 0;
  return static_cast<std::uint64_t>(base::text::count_chars(*attachment.data_base64)) * 3 / 4;
}

// A screenshot needs both a type and some data; an empty data string is treated like a missing
// one.
bool screenshot_fits(const Attachment& attachment) {
  if (!attachment.mime || !attachment.data_base64 || attachment.data_base64->empty()) return false;
  // A text of at most that many bytes has at most that many characters.
  const std::string& data = *attachment.data_base64;
  // The cheap byte comparison settles the usual case, and the characters are counted only when it
  // fails.
  return data.size() <= kScreenshotBase64Chars || base::text::count_chars(data) <= kScreenshotBase64Chars;
}

std::optional<std::vector<Attachment>> sent_attachments(Core& core, const std::vector<Attachment>& kept) {
  // No attachments is sent as an absent field rather than as an empty list.
  if (kept.empty()) return std::nullopt;
  return filter_attachment_text(core, kept);
}

detail::FieldResult<std::optional<std::string>> optional_text_argument(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return std::unexpected(detail::invalid_type(value, "a string"));
  return std::optional<std::string>{value.get<std::string>()};
}

// Only the kind is required. The other fields stay empty when their key is absent or null, but a
// value of the wrong type fails the whole attachment.
detail::FieldResult<Attachment> attachment_argument(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "struct Attachment"));
  Attachment attachment;
  const auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(std::string("missing field `kind`"));
  MENDLY_TRY(attachment.kind, read_argument_word<AttachmentKind>(*kind));
  if (const auto mime = value.find("mime"); mime != value.end()) {
    MENDLY_TRY(attachment.mime, read_attachment_mime_argument(*mime));
  }
  if (const auto data = value.find("data_base64"); data != value.end()) {
    MENDLY_TRY(attachment.data_base64, optional_text_argument(*data));
  }
  if (const auto text = value.find("text"); text != value.end()) {
    MENDLY_TRY(attachment.text, optional_text_argument(*text));
  }
  return attachment;
}

}  // namespace

OpenedProblem compose_user_message(SessionState& state, std::string_view text,
                                   std::optional<ProblemSource> source, std::vector<Attachment> attachments,
                                   DeviceInfo device, Core& core,
                                   std::optional<std::vector<EarlierTurn>> earlier) {
  // The id is made before the current problem is touched, so when none can be made that problem
  // stays in place and the caller gets an empty id with the matching effects.
  auto problem_id = make_session_id(state);
  if (!problem_id) return OpenedProblem{.problem_id = std::nullopt, .effects = no_random_id_effects()};
  // The id is passed as a copy because it is still needed for the returned value.
  SessionEffects effects = compose_user_message_with_id(
      state, *problem_id, text, source, std::move(attachments), std::move(device), core, std::move(earlier));
  return OpenedProblem{.problem_id = std::move(problem_id), .effects = std::move(effects)};
}

SessionEffects compose_user_message_with_id(SessionState& state, std::string problem_id,
                                            std::string_view text, std::optional<ProblemSource> source,
                                            std::vector<Attachment> attachments, DeviceInfo device,
                                            Core& core, std::optional<std::vector<EarlierTurn>> earlier) {
  // The new problem starts with a fresh entry list, so numbering restarts. This must come before
  // new_user_entry, which raises the counter and names the first entry "u_1".
  state.user_entry_counter = 0;
  state.stop_entry_counter = 0;
  state.control_entry_counter = 0;
  // This is a view into the caller's text, not a copy, so that text must stay alive for the whole
  // call.
  const std::string_view trimmed = base::text::trim_text(text);
  std::vector<Attachment> kept = prepare_screenshots(std::move(attachments));
  // The entry shows the user's own words, cut to length; the filter is applied only to what is
  // sent.
  Entry line = new_user_entry(state, base::text::take_chars(trimmed, kUserTextChars), kept);
  // Overwrites any earlier problem completely. The first entry is already in the list when
  // problem_event reads the state below.
  state.problem = ProblemState{.problem_id = problem_id,
                               .status = ProblemStatus::diagnosing,
                               .title = std::nullopt,
                               .summary = std::nullopt,
                               .entries = {line},
                               .last_seq = 0,
                               .turn_start = 0,
                               .ended = false,
                               .local = false,
                               .stopping = false};
  SessionEffects effects = problem_event(state);
  effects.push_back(entry_event(problem_id, line));

  ClientMessage::StartProblem start{.problem_id = problem_id,
                                    .text = filter_outgoing_text(core, trimmed, kUserTextChars),
                                    .source = source,
                                    .attachments = sent_attachments(core, kept),
                                    .device = std::move(device),
                                    .earlier = std::move(earlier)};
  // Keeps a copy of the start message, marked as not yet sent. It must be taken before the next
  // line moves the message away.
  state.held_start = HeldStart{.start = start, .problem_id = problem_id, .held = {}, .sent = false};
  effects.push_back(send(ClientMessage{std::move(start)}));
  return effects;
}

SessionEffects post_user_message(SessionState& state, std::string_view text,
                                 std::vector<Attachment> attachments, Core& core) {
  // A message is ignored without any effect when there is no problem, or when it has ended or is
  // local.
  if (!state.problem || state.problem->ended || state.problem->local) return {};
  ProblemState& problem = *state.problem;
  const std::string_view trimmed = base::text::trim_text(text);
  std::vector<Attachment> kept = prepare_screenshots(std::move(attachments));
  Entry line = new_user_entry(state, base::text::take_chars(trimmed, kUserTextChars), kept);

  // The position is taken before the entry is added, so with 6 entries the turn starts at 6, which
  // is the new message itself. A message sent while work is still going on joins the current turn
  // instead. request_stop uses this position to limit which changes it lists.
  if (problem.status == ProblemStatus::waiting_for_user) problem.turn_start = problem.entries.size();
  problem.entries.push_back(line);
  SessionEffects effects;
  effects.push_back(entry_event(problem.problem_id, line));
  // An unacknowledged stop is repeated ahead of the message, with the sequence number from the
  // original press, so the new message is not queued without the stop before it.
  if (state.pending_stop && !state.pending_stop->acknowledged) {
    append_effects(effects, hold_or_send(state, ClientMessage{ClientMessage::StopTurn{
                                                    .problem_id = problem.problem_id,
                                                    .seen_seq = state.pending_stop->seen_seq}}));
  }
  ClientMessage::UserMessage message{.problem_id = problem.problem_id,
                                     .text = filter_outgoing_text(core, trimmed, kUserTextChars),
                                     .attachments = sent_attachments(core, kept)};
  append_effects(effects, hold_or_send(state, ClientMessage{std::move(message)}));
  return effects;
}

// The entry stores a note for each attachment instead of its data, which keeps large pictures out
// of the conversation list.
Entry new_user_entry(SessionState& state, std::string shown_text, const std::vector<Attachment>& kept) {
  state.user_entry_counter += 1;
  Entry::User user{.id = "u_" + std::to_string(state.user_entry_counter), .text = std::move(shown_text)};
  user.attachments.reserve(kept.size());
  for (const auto& attachment : kept) {
    user.attachments.push_back(AttachmentNote{.kind = attachment.kind, .bytes = note_bytes(attachment)});
  }
  return Entry{std::move(user)};
}

std::vector<Attachment> prepare_screenshots(std::vector<Attachment> attachments) {
  std::vector<Attachment> kept;
  for (auto& attachment : attachments) {
    // The limit counts attachments that were kept, so dropped ones do not use up a place. Those
    // beyond the limit are left out without a log line.
    if (kept.size() == kAttachmentsKept) break;
    if (attachment.kind == AttachmentKind::error_text) {
      // The text is cut first and then tested, so one that is blank within the limit is dropped.
      // The attachment is rebuilt with the text alone, leaving out any type or picture data that
      // came with it.
      std::string text = base::text::take_chars(attachment.text.value_or(std::string{}), kErrorTextChars);
      if (base::text::trim_text(text).empty()) continue;
      kept.push_back(Attachment{.kind = AttachmentKind::error_text,
                                .mime = std::nullopt,
                                .data_base64 = std::nullopt,
                                .text = std::move(text)});
      continue;
    }
    if (!screenshot_fits(attachment)) {
      base::log::warn(kUserMessagesLog, "dropping a screenshot that is missing data or too large");
      continue;
    }
    kept.push_back(std::move(attachment));
  }
  return kept;
}

// Works on its own copy, so the caller's list keeps the unfiltered text. Each attachment that has
// text is filtered, whatever its kind.
std::vector<Attachment> filter_attachment_text(Core& core, std::vector<Attachment> attachments) {
  for (auto& attachment : attachments) {
    if (attachment.text) attachment.text = filter_outgoing_text(core, *attachment.text, kErrorTextChars);
  }
  return attachments;
}

DeviceInfo build_device_info(Core& core, std::string_view app_version) {
  const DeviceFacts& facts = core.device;
  // Unknown facts get a fixed word here, while the chip, memory and last scan below are simply
  // left unset.
  DeviceInfo device{
      .platform = common::Platform::windows,
      .os_version = base::text::take_chars(facts.os_version.value_or("unknown"), kUserMessagesVersionChars),
      .model = base::text::take_chars(facts.model.value_or("PC"), kModelChars),
      .app_version = base::text::take_chars(app_version, kUserMessagesVersionChars),
      .catalog_version = base::text::take_chars(core.catalog ? core.catalog->catalog.version : "none",
                                                kUserMessagesVersionChars),
  };
  if (facts.cpu) device.chip = base::text::take_chars(*facts.cpu, kChipChars);
  if (facts.memory_gb) {
    // Values above the signed maximum are capped, because a direct cast would turn them negative.
    device.memory_gb = static_cast<std::int64_t>(std::min<std::uint64_t>(
        *facts.memory_gb, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  }
  if (auto scan = load_last_scan(core)) device.last_scan = std::move(scan->result);
  return device;
}

// Reads the third part of a dotted version and compares it with the minimum build. An absent or
// malformed version counts as unsupported.
bool read_control_supported(const std::optional<std::string>& windows_version) {
  if (!windows_version) return false;
  std::string_view rest = *windows_version;
  // Drops the first two parts: "10.0.19045.1234" becomes "19045.1234". A version such as "10.0"
  // has no second dot and is refused.
  for (int part = 0; part < 2; ++part) {
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot + 1);
  }
  // With no further dot, find returns npos and substr takes the whole rest, so a three-part
  // version works as well.
  std::string_view build = rest.substr(0, rest.find('.'));
  // One leading plus is accepted; from_chars would not take it, so it is removed here.
  if (build.starts_with('+')) build.remove_prefix(1);
  if (build.empty()) return false;
  for (const char c : build) {
    if (c < '0' || c > '9') return false;
  }
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(build.data(), build.data() + build.size(), number);
  // Digits alone can still be too large: 4294967296 does not fit in 32 bits, gives an error and
  // counts as unsupported.
  if (error != std::errc{} || end != build.data() + build.size()) return false;
  return number >= kControlMinBuild;
}

// Missing or null attachments give an empty list, as do arguments that are not an object. Any
// other type is an error, and the first bad element fails the call without returning the ones read
// before it.
std::expected<std::vector<Attachment>, std::string> parse_attachments_arg(const nlohmann::json& args) {
  std::vector<Attachment> attachments;
  if (!args.is_object()) return attachments;
  const auto value = args.find("attachments");
  if (value == args.end() || value->is_null()) return attachments;
  if (!value->is_array()) return std::unexpected(detail::invalid_type(*value, "a sequence"));
  attachments.reserve(value->size());
  for (const auto& element : *value) {
    MENDLY_TRY(auto attachment, attachment_argument(element));
    attachments.push_back(std::move(attachment));
  }
  return attachments;
}

}  // namespace mendly::app::core
