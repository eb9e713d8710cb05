/*
 * Turns one request line into a HelperRequest and a HelperResponse into one reply line. The reader
 * walks the JSON object key by key, is strict about known fields and lets unknown ones pass, and
 * gives every error a place in the line. Neither entry point lets an exception out: running out of
 * memory becomes a read error, and a failed write becomes a fixed line. The version range and the
 * folder paths are not judged while reading; serve_connection does that afterwards, using
 * is_absolute_windows_path.
 */
#include "mendly/helper/protocol.h"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <new>

#include "mendly/base/expected.h"
#include "mendly/base/json_writer.h"

namespace mendly::helper {
namespace {

using base::json::Number;
using base::json::Reader;
using base::json::ReadError;
using base::json::ReadResult;
using Ok = std::monostate;

// Only a number held as unsigned can pass: 4294967295 is accepted, 4294967296 is refused as an
// invalid value. One held as signed is an invalid value too, and one held as a double is an
// invalid type even if it is whole.
ReadResult<std::uint32_t> read_u32(Reader& r) {
  MENDLY_TRY(const Number number, r.read_number("u32"));
  if (const auto* u = std::get_if<std::uint64_t>(&number)) {
    if (*u <= UINT32_MAX) return static_cast<std::uint32_t>(*u);
    return std::unexpected(
        r.error(fmt::format("invalid value: {}, expected u32", base::json::describe_unsigned(*u))));
  }
  if (const auto* i = std::get_if<std::int64_t>(&number)) {
    return std::unexpected(
        r.error(fmt::format("invalid value: {}, expected u32", base::json::describe_signed(*i))));
  }
  return std::unexpected(r.error(
      fmt::format("invalid type: {}, expected u32", base::json::describe_float(std::get<double>(number)))));
}

// Looks at the first character before reading, so an array or a string is refused as the wrong
// type without being parsed. A repeated key inside the object is an error as well.
ReadResult<nlohmann::json> read_object_value(Reader& r) {
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next != '{') return std::unexpected(r.invalid_type("a map"));
  return r.read_value(base::json::DuplicateKeys::refuse);
}

ReadResult<HelperRequest> read_request(Reader& r) {
  // The positions matter: they are the case numbers of the switch below and the bits of `seen`,
  // and the required fields must come first.
  static constexpr std::array<std::string_view, 6> kNames{"version",  "catalog_dir", "scripts_base",
                                                          "function", "params",      "undo"};
  constexpr std::size_t kRequired = 5;  // all but undo
  HelperRequest out;
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next != '{') return std::unexpected(r.invalid_type("struct HelperRequest"));
  MENDLY_TRY(Ok begun, r.begin_object());
  (void)begun;
  std::bitset<kNames.size()> seen;
  while (true) {
    MENDLY_TRY(auto key, r.next_key());
    if (!key) break;
    // One past the last name stands for an unknown key.
    std::size_t index = kNames.size();
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (kNames[i] == *key) index = i;
    }
    // Checked before the value is read, so a second "function" can never overwrite the first.
    // Unknown keys may repeat.
    if (index < kNames.size() && seen.test(index)) {
      return std::unexpected(r.locate_in_object(ReadError{fmt::format("duplicate field `{}`", *key)}));
    }
    MENDLY_TRY(Ok colon, r.colon());
    (void)colon;
    switch (index) {
      case 0: {
        MENDLY_TRY(out.version, read_u32(r));
        break;
      }
      case 1: {
        MENDLY_TRY(out.catalog_dir, r.read_string());
        break;
      }
      case 2: {
        MENDLY_TRY(out.scripts_base, r.read_string());
        break;
      }
      case 3: {
        MENDLY_TRY(out.function, r.read_string());
        break;
      }
      case 4: {
        MENDLY_TRY(out.params, read_object_value(r));
        break;
      }
      case 5: {
        // An undo of null leaves the field empty, just as if it were absent, but still counts as
        // seen, so a second undo is a duplicate.
        MENDLY_TRY(const bool is_null, r.take_null());
        if (!is_null) {
          MENDLY_TRY(auto undo, r.read_value(base::json::DuplicateKeys::refuse));
          out.undo = std::move(undo);
        }
        break;
      }
      default: {
        MENDLY_TRY(Ok skipped, r.skip_value());
        (void)skipped;
        // Goes past seen.set below, which would throw for index 6, outside the six bits.
        continue;
      }
    }
    seen.set(index);
  }
  // Reports the first missing field in the order of kNames, whatever order the request used.
  for (std::size_t i = 0; i < kRequired; ++i) {
    if (!seen.test(i))
      return std::unexpected(r.locate_in_object(ReadError{fmt::format("missing field `{}`", kNames[i])}));
  }
  MENDLY_TRY(Ok closed, r.end_object());
  (void)closed;
  // Runs after the closing brace, so that text following the object fails the request.
  MENDLY_TRY(Ok finished, r.finish());
  (void)finished;
  return out;
}

[[nodiscard]] bool is_separator(char c) {
  return c == '\\' || c == '/';
}
[[nodiscard]] bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

base::json::ReadResult<HelperRequest> read_helper_request(std::string_view line) noexcept {
  try {
    Reader reader(line);
    auto request = read_request(reader);
    // The error gets its place from the reader, which must therefore still be alive here.
    if (!request) return std::unexpected(reader.locate(request.error()));
    return std::move(*request);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadError{"out of memory"});
  }
}

Refused make_refusal(std::string_view code, std::string_view message) {
  return Refused{std::string(code), std::string(message)};
}

// A failure that carries no error of its own still needs a code and a message, so it gets a
// general refusal.
Refused refusal_from_check(const common::FunctionOutcome& failure) {
  if (const auto* error = failure.error()) return make_refusal(error->code, error->message);
  return make_refusal("bad_request", "The call was rejected.");
}

// The line has no newline; serve_connection adds it. The outcome goes in as ready-made JSON, while
// code and message pass through append_string, which adds the quotes and escapes.
std::string write_helper_response(const HelperResponse& response) noexcept {
  try {
    if (const auto* reply = std::get_if<OutcomeReply>(&response)) {
      return R"({"type":"outcome","outcome":)" + common::write_function_outcome(reply->outcome) + "}";
    }
    const auto& refused = std::get<Refused>(response);
    std::string out = R"({"type":"refused","code":)";
    base::json::append_string(out, refused.code);
    out += R"(,"message":)";
    base::json::append_string(out, refused.message);
    out += '}';
    return out;
  } catch (...) {
    return std::string(kEncodeFailedLine);
  }
}

bool is_absolute_windows_path(std::string_view path) noexcept {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return true;
  // \\server\share, \\?\..., \\.\...: two separators and something after them.
  return path.size() > 2 && is_separator(path[0]) && is_separator(path[1]);
}

}  // namespace mendly::helper
