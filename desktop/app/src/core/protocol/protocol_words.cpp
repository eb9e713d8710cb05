/*
 * Converts single protocol words and two small records between their wire form and C++ types. Both
 * records have one field and share read_one_field_record, which accepts an object or an array and
 * passes the field to the caller's conversion. Errors travel back as text through the MENDLY_TRY
 * macros.
 */
#include "mendly/app/core/protocol/protocol_words.h"

#include <fmt/format.h>

#include "../record_fields.h"
#include "mendly/base/expected.h"

namespace mendly::app::core {

namespace {

using detail::FieldSpec;
using detail::Presence;

// The expected-length text below says "1 element" outright, so a second field needs more than a
// longer array here.
constexpr std::array<FieldSpec, 1> kProtocolWordsUserFields{{{"email", Presence::required}}};
constexpr std::array<FieldSpec, 1> kApprovalFields{{{"required", Presence::required}}};

// One-field records of the service: an object or an array of exactly the one field.
template <typename Record>
detail::FieldResult<void> read_one_field_record(const base::json::Tree& value,
                                                std::span<const FieldSpec> fields, std::string_view name,
                                                const detail::ConvertField& convert) {
  detail::FieldResult<void> read;
  if (const auto* members = value.as_object()) {
    read = detail::read_object_fields(*members, fields, convert);
  } else if (const auto* values = value.as_array()) {
    read = detail::read_array_fields(*values, fields, fmt::format("struct {} with 1 element", name), convert);
  } else {
    // Neither an object nor an array, null included: the error names what was found and the record
    // that was wanted.
    return std::unexpected(detail::invalid_type(value, fmt::format("struct {}", name)));
  }
  return read;
}

}  // namespace

std::expected<ProblemStatus, std::string> problem_status_from_text(std::string_view text) {
  return value_of<ProblemStatus>(text);
}

ProblemStatus stored_problem_status(std::string_view text) {
  // A stored word that is not known counts as ended, so one odd row does not make reading fail.
  return problem_status_from_text(text).value_or(ProblemStatus::ended);
}

std::string blocked_reason_text(BlockedReason reason) {
  return std::string(name_of(reason));
}

std::expected<ServerMessageHelloOkUser, std::string> read_hello_ok_user(const base::json::Tree& value) {
  ServerMessageHelloOkUser user;
  // The conversion ignores the index because there is only one field. An error inside the lambda
  // first leaves the lambda, then this function.
  MENDLY_TRY_VOID(read_one_field_record<ServerMessageHelloOkUser>(
      value, kProtocolWordsUserFields, "ServerMessageHelloOkUser",
      [&](std::size_t, const base::json::Tree& field) -> detail::FieldResult<void> {
        MENDLY_TRY(user.email, detail::read_text(field));
        return {};
      }));
  return user;
}

std::expected<Approval, std::string> read_approval(const base::json::Tree& value) {
  Approval approval;
  MENDLY_TRY_VOID(read_one_field_record<Approval>(
      value, kApprovalFields, "Approval",
      [&](std::size_t, const base::json::Tree& field) -> detail::FieldResult<void> {
        // Goes through read_bool, so `required` is filled from the field's value and not from its
        // mere presence.
        MENDLY_TRY(approval.required, detail::read_bool(field));
        return {};
      }));
  return approval;
}

}  // namespace mendly::app::core
