/*
 * Converts the stored sign-in record, a device with its secret key and an optional session, to
 * JSON text and back. Reading checks the type of each field and stops at the first problem. Error
 * texts name the field and the kind of value found, but not the value, since the record holds
 * secrets.
 */
#include "mendly/app/core/auth/stored_auth.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core::auth {
namespace {

std::string_view type_name_stored_auth(const nlohmann::json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

// The where text is put behind the field name, so a missing token in the session is reported as a
// missing field token of session. For the outer record it is empty.
std::expected<std::string, std::string> required_string(const nlohmann::json& object, std::string_view key,
                                                        std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`{}", key, where));
  if (!it->is_string()) {
    return std::unexpected(
        fmt::format("field `{}`{} is {}, expected a string", key, where, type_name_stored_auth(*it)));
  }
  return it->get<std::string>();
}

}  // namespace

std::string stored_auth_text(const StoredAuth& record) {
  base::json::ObjectWriter writer;
  writer.field("device_id", record.device_id).field("secret_key", record.secret_key);
  if (record.session) {
    base::json::ObjectWriter session;
    session.field("email", record.session->email)
        .field("token", record.session->token)
        .field("expires_at", record.session->expires_at);
    // The session is already finished JSON, so it goes in raw; as an ordinary string field it
    // would be quoted and escaped.
    writer.raw_field("session", std::move(session).finish());
  } else {
    // The reader treats null and a missing session alike, as signed out of any session.
    writer.raw_field("session", "null");
  }
  return std::move(writer).finish();
}

std::expected<StoredAuth, std::string> read_stored_auth(std::string_view text) {
  auto parsed = base::json::parse_strict(text);
  if (!parsed) {
    // The reader's own message may quote a string of the record (the key, the token); only the
    // position goes out.
    if (parsed.error().has_position()) {
      return std::unexpected(fmt::format("not a readable JSON record at line {} column {}",
                                         parsed.error().line, parsed.error().column));
    }
    return std::unexpected(std::string{"not a readable JSON record"});
  }
  const nlohmann::json& value = *parsed;
  if (!value.is_object())
    return std::unexpected(fmt::format("the record is {}, expected an object", type_name_stored_auth(value)));

  StoredAuth record;
  auto device_id = required_string(value, "device_id", "");
  if (!device_id) return std::unexpected(std::move(device_id).error());
  auto secret_key = required_string(value, "secret_key", "");
  if (!secret_key) return std::unexpected(std::move(secret_key).error());
  record.device_id = std::move(*device_id);
  record.secret_key = std::move(*secret_key);

  // Anything other than an object or null is an error, so a damaged session is not mistaken for an
  // absent one.
  if (const auto it = value.find("session"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) {
      return std::unexpected(
          fmt::format("field `session` is {}, expected an object or null", type_name_stored_auth(*it)));
    }
    Session session;
    // Pairs each key with the member it fills. The session is built apart and joins the record
    // only when all three are present; expires_at is taken as text, with no check here that it is
    // a time.
    for (const auto& [key, slot] : {std::pair{"email", &session.email}, std::pair{"token", &session.token},
                                    std::pair{"expires_at", &session.expires_at}}) {
      auto member = required_string(*it, key, " of `session`");
      if (!member) return std::unexpected(std::move(member).error());
      *slot = std::move(*member);
    }
    record.session = std::move(session);
  }
  return record;
}

}  // namespace mendly::app::core::auth
