/*
 * Writes a message for the server as one compact JSON object, appended piece by piece to a single
 * string. write_client_message reserves room, writes the type word from the variant's index and
 * lets std::visit choose the write_body overload for the held alternative. The member helpers
 * continue an object that already has a first member, so each object's opening brace and first key
 * are written by hand. Optional members without a value are left out, not written as null.
 */
#include "mendly/app/core/protocol/client_message.h"

#include <array>

#include "../record_fields.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core {

namespace {

namespace json = base::json;

// Indexed by message.value.index(), so the order must be that of the variant's alternatives. A new
// alternative needs its word at the same position, or messages go out under the wrong type.
constexpr std::array<std::string_view, 9> kTypes{"hello",         "start_problem",   "user_message",
                                                 "call_approved", "function_result", "user_event",
                                                 "end_problem",   "stop_turn",       "control_reply"};

// Members after the first one of an object; every key here is a fixed ASCII name.
void text(std::string& out, std::string_view name, std::string_view value) {
  detail::append_member_key(out, name);
  json::append_string(out, value);
}
void integer(std::string& out, std::string_view name, std::int64_t value) {
  detail::append_member_key(out, name);
  out += std::to_string(value);
}
void boolean(std::string& out, std::string_view name, bool value) {
  detail::append_member_key(out, name);
  out += value ? "true" : "false";
}

// Writes whichever of the three optional parts are set and does not check that they suit the kind;
// that is up to whoever builds the attachment.
void write_attachment(std::string& out, const Attachment& a) {
  out += "{\"kind\":";
  json::append_string(out, name_of(a.kind));
  if (a.mime) text(out, "mime", name_of(*a.mime));
  if (a.data_base64) text(out, "data_base64", *a.data_base64);
  if (a.text) text(out, "text", *a.text);
  out.push_back('}');
}

// An empty list is written as "attachments":[]. Callers skip this function for an absent list, so
// the server can tell the two apart.
void write_attachments(std::string& out, const std::vector<Attachment>& attachments) {
  detail::append_member_key(out, "attachments");
  out.push_back('[');
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_attachment(out, attachments[i]);
  }
  out.push_back(']');
}

void write_device(std::string& out, const DeviceInfo& d) {
  detail::append_member_key(out, "device");
  out += "{\"platform\":";
  json::append_string(out, common::platform_name(d.platform));
  text(out, "os_version", d.os_version);
  text(out, "model", d.model);
  if (d.chip) text(out, "chip", *d.chip);
  if (d.memory_gb) integer(out, "memory_gb", *d.memory_gb);
  text(out, "app_version", d.app_version);
  text(out, "catalog_version", d.catalog_version);
  if (d.last_scan) {
    // last_scan is already a JSON value and goes in as a nested value, not as a quoted string.
    detail::append_member_key(out, "last_scan");
    json::append_compact(out, *d.last_scan);
  }
  out.push_back('}');
}

// Enough room for the long texts a message carries (screenshots), so the buffer grows once.
std::size_t size_hint(const std::optional<std::vector<Attachment>>& attachments) {
  // 128 characters allow for the fixed members and 64 for the keys of each attachment. One
  // attachment with 1,000,000 characters of Base64 gives 128 + 64 + 1,000,000 = 1,000,192. It is
  // only a hint: a message that turns out longer makes the string grow.
  std::size_t size = 128;
  if (attachments) {
    for (const auto& a : *attachments) {
      size += 64 + (a.data_base64 ? a.data_base64->size() : 0) + (a.text ? a.text->size() : 0);
    }
  }
  return size;
}

void write_body(std::string& out, const ClientMessage::Hello& m) {
  integer(out, "protocol", m.protocol);
  text(out, "token", m.token);
  text(out, "device_id", m.device_id);
  text(out, "app_version", m.app_version);
  text(out, "platform", common::platform_name(m.platform));
  text(out, "os_version", m.os_version);
  text(out, "catalog_version", m.catalog_version);
  if (m.locale) text(out, "locale", *m.locale);
  // Without a problem to resume the whole member is left out; with one, both the id and the last
  // sequence number are sent.
  if (m.resume) {
    detail::append_member_key(out, "resume");
    out += "{\"problem_id\":";
    json::append_string(out, m.resume->problem_id);
    integer(out, "last_seq", m.resume->last_seq);
    out.push_back('}');
  }
}

void write_body(std::string& out, const ClientMessage::StartProblem& m) {
  text(out, "problem_id", m.problem_id);
  text(out, "text", m.text);
  if (m.source) text(out, "source", name_of(*m.source));
  if (m.attachments) write_attachments(out, *m.attachments);
  // The device is not optional here, and it repeats the versions that hello sends.
  write_device(out, m.device);
  // Earlier entries keep their order in the vector; a present but empty vector gives "earlier":[].
  if (m.earlier) {
    detail::append_member_key(out, "earlier");
    out.push_back('[');
    for (std::size_t i = 0; i < m.earlier->size(); ++i) {
      if (i > 0) out.push_back(',');
      out += "{\"role\":";
      json::append_string(out, name_of((*m.earlier)[i].role));
      text(out, "text", (*m.earlier)[i].text);
      out.push_back('}');
    }
    out.push_back(']');
  }
}

void write_body(std::string& out, const ClientMessage::UserMessage& m) {
  text(out, "problem_id", m.problem_id);
  text(out, "text", m.text);
  if (m.attachments) write_attachments(out, *m.attachments);
}

void write_body(std::string& out, const ClientMessage::CallApproved& m) {
  text(out, "problem_id", m.problem_id);
  text(out, "call_id", m.call_id);
  // The JSON key is "auto", which C++ reserves as a keyword, hence the longer member name.
  boolean(out, "auto", m.auto_approved);
  if (m.always_allow) boolean(out, "always_allow", *m.always_allow);
}

void write_body(std::string& out, const ClientMessage::FunctionResult& m) {
  text(out, "problem_id", m.problem_id);
  text(out, "call_id", m.call_id);
  text(out, "status", name_of(m.status));
  // Result and error are tested separately, so nothing here stops a message from carrying both or
  // neither; the status is always written.
  if (m.result) {
    detail::append_member_key(out, "result");
    json::append_compact(out, *m.result);
  }
  if (m.error) {
    detail::append_member_key(out, "error");
    write_error_info(out, *m.error);
  }
  if (m.duration_ms) integer(out, "duration_ms", *m.duration_ms);
}

void write_body(std::string& out, const ClientMessage::UserEvent& m) {
  text(out, "problem_id", m.problem_id);
  text(out, "event", name_of(m.event));
  if (m.call_id) text(out, "call_id", *m.call_id);
}

void write_body(std::string& out, const ClientMessage::EndProblem& m) {
  text(out, "problem_id", m.problem_id);
  text(out, "reason", name_of(m.reason));
}

void write_body(std::string& out, const ClientMessage::StopTurn& m) {
  text(out, "problem_id", m.problem_id);
  integer(out, "seen_seq", m.seen_seq);
}

void write_body(std::string& out, const ClientMessage::ControlReply& m) {
  text(out, "problem_id", m.problem_id);
  text(out, "request_id", m.request_id);
  boolean(out, "ok", m.ok);
  if (m.text) text(out, "text", *m.text);
  // The image becomes a nested object whose size members are plain numbers; the png text is the
  // part that write_client_message reserves room for.
  if (m.image) {
    detail::append_member_key(out, "image");
    out += "{\"png\":";
    json::append_string(out, m.image->png);
    integer(out, "width", m.image->width);
    integer(out, "height", m.image->height);
    out.push_back('}');
  }
  if (m.kind) text(out, "kind", name_of(*m.kind));
  if (m.error) text(out, "error", *m.error);
  if (m.duration_ms) integer(out, "duration_ms", *m.duration_ms);
}

}  // namespace

std::string write_client_message(const ClientMessage& message) {
  std::string out;
  // Start value for messages without long texts. The alternatives exclude each other, so at most
  // one of the three tests below changes it.
  std::size_t hint = 128;
  if (const auto* start = std::get_if<ClientMessage::StartProblem>(&message.value))
    hint = size_hint(start->attachments);
  if (const auto* user = std::get_if<ClientMessage::UserMessage>(&message.value))
    hint = size_hint(user->attachments);
  if (const auto* reply = std::get_if<ClientMessage::ControlReply>(&message.value); reply && reply->image) {
    hint += reply->image->png.size();
  }
  out.reserve(hint);
  out += "{\"type\":\"";
  // The type words need no escaping, so they are appended as they are between the quotes.
  out += kTypes[message.value.index()];
  out.push_back('"');
  // The type must already be in place, since every body continues the object after it. A StopTurn
  // with problem "p1" and seen_seq 7 becomes {"type":"stop_turn","problem_id":"p1","seen_seq":7}.
  std::visit([&](const auto& body) { write_body(out, body); }, message.value);
  out.push_back('}');
  return out;
}

}  // namespace mendly::app::core
