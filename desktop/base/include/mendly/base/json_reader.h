#pragma once
// The strict JSON reader for every document that comes from outside (catalog, signature files,
// messages, stored credentials).
//
// What callers rely on:
// - Exactly one UTF-8 JSON value, surrounded only by space, tab, line feed and carriage return.
//   A byte-order mark is not white space: it is refused as "expected value" at line 1 column 1.
// - A member given twice in one object is refused ("duplicate field `name`"), nesting 128 levels
//   deep or more is refused ("recursion limit exceeded"; the document's own array or object is
//   level 1, so 127 levels read), invalid UTF-8 and lone surrogate escapes in strings are refused.
// - Numbers keep their class: a non-negative integer that fits 64 bits is number_unsigned, a
//   negative one that fits is number_integer, everything else (fraction, exponent, larger
//   integers) is number_float; a float that overflows is "number out of range".
// - Messages and positions are those of serde_json, the reader our formats were first written
//   against: the line is 1-based, the column counts bytes, and an error about a byte not yet
//   consumed points at that byte. to_text() appends " at line L column C".
// - Nothing here throws.
//
// parse_strict reads a whole document into a value tree. Record decoders that must report
// errors the way a field-by-field reader does (missing and duplicate fields, wrong types, with
// their positions) use Reader, the pull parser under parse_strict, directly.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace mendly::base::json {

struct Position {
  std::size_t line = 0;  // 0: no position known
  std::size_t column = 0;
};

struct ReadError {
  std::string message;
  std::size_t line = 0;  // 0 until a position is attached
  std::size_t column = 0;

  [[nodiscard]] bool has_position() const noexcept { return line != 0; }
  // "{message} at line {l} column {c}", or the message alone when no position is known.
  [[nodiscard]] std::string to_text() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

// Reads one document with every rule above; duplicate members are refused.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict(std::string_view text) noexcept;

// How read_value treats a member name given twice in one object.
enum class DuplicateKeys { refuse, keep_last };

// A JSON number as read, in its class.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// serde's description of an unexpected value inside "invalid type: ..." messages.
[[nodiscard]] std::string describe_unsigned(std::uint64_t value);
[[nodiscard]] std::string describe_signed(std::int64_t value);
[[nodiscard]] std::string describe_float(double value);
[[nodiscard]] std::string describe_number(const Number& number);
[[nodiscard]] std::string describe_string(std::string_view value);

// A pull parser over one buffer (which must outlive it). Each read_* expects the value to be
// next (white space is skipped first). Errors come back positioned, except the ones a decoder
// makes itself (missing field and the like), which it positions with locate*().
class Reader {
 public:
  static constexpr std::size_t kDepthLimit = 128;

  explicit Reader(std::string_view text) noexcept : text_(text) {}

  // Skips white space; the next byte, or nothing at the end of the input.
  [[nodiscard]] std::optional<char> peek() noexcept;
  // Consumes the byte that peek() returned.
  void advance() noexcept { ++index_; }
  [[nodiscard]] std::size_t offset() const noexcept { return index_; }

  // Where serde_json reports an error: after what was consumed, or at the next byte.
  [[nodiscard]] Position position() const noexcept;
  [[nodiscard]] Position peek_position() const noexcept;
  [[nodiscard]] ReadError error(std::string message) const;
  [[nodiscard]] ReadError peek_error(std::string message) const;

  // A decoder's own error that has no position yet gets the one the enclosing value's reader
  // gives it: locate() here, locate_in_object() after the object's closing brace (when it is
  // next), locate_in_array() after the array's end (when it is next).
  [[nodiscard]] ReadError locate(ReadError error) const;
  [[nodiscard]] ReadError locate_in_object(ReadError error) noexcept;
  [[nodiscard]] ReadError locate_in_array(ReadError error) noexcept;

  // "invalid type: {what was found}, expected {expected}"; a scalar is consumed to describe it,
  // an array or object is not. A malformed value gives its own syntax error instead.
  [[nodiscard]] ReadError invalid_type(std::string_view expected);

  // Scalars; on a value of another type, invalid_type(expected).
  [[nodiscard]] ReadResult<std::string> read_string(std::string_view expected = "a string");
  [[nodiscard]] ReadResult<bool> read_bool(std::string_view expected = "a boolean");
  [[nodiscard]] ReadResult<Number> read_number(std::string_view expected = "a number");
  [[nodiscard]] ReadResult<std::monostate> read_null(std::string_view expected = "unit");
  // An optional value: consumes a null and answers true; anything else is left for the caller.
  [[nodiscard]] ReadResult<bool> take_null();

  // Arrays: begin_array() at '[' (counts a level), next_element() before each element (true
  // when one follows; ']' is left for end_array), end_array() after the last.
  [[nodiscard]] ReadResult<std::monostate> begin_array();
  [[nodiscard]] ReadResult<bool> next_element();
  [[nodiscard]] ReadResult<std::monostate> end_array();

  // Objects: begin_object() at '{', next_key() gives each member name (nothing at '}'),
  // colon() before its value, end_object() after the last member.
  [[nodiscard]] ReadResult<std::monostate> begin_object();
  [[nodiscard]] ReadResult<std::optional<std::string>> next_key();
  [[nodiscard]] ReadResult<std::monostate> colon();
  [[nodiscard]] ReadResult<std::monostate> end_object();

  // Any value as a tree, counting levels against the depth limit.
  [[nodiscard]] ReadResult<nlohmann::json> read_value(DuplicateKeys duplicates);
  // Checks and passes over one value of any depth without building it; the depth limit does
  // not apply, as nothing is kept.
  [[nodiscard]] ReadResult<std::monostate> skip_value();
  // Only white space may follow the document.
  [[nodiscard]] ReadResult<std::monostate> finish();

 private:
  [[nodiscard]] Position position_of(std::size_t index) const noexcept;
  [[nodiscard]] std::optional<char> peek_raw() const noexcept;
  [[nodiscard]] ReadResult<std::monostate> expect_ident(std::string_view rest);
  [[nodiscard]] ReadResult<std::string> parse_string_body();
  [[nodiscard]] ReadResult<std::monostate> skip_string_body();
  [[nodiscard]] ReadResult<Number> parse_number_body(bool positive, bool want_value);
  [[nodiscard]] ReadResult<std::uint16_t> hex_escape();
  [[nodiscard]] ReadResult<std::monostate> escape(std::string& out);

  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t remaining_depth_ = kDepthLimit;
  // Whether the open container at each level still waits for its first element.
  std::bitset<kDepthLimit> first_;
  [[nodiscard]] std::size_t level() const noexcept { return kDepthLimit - remaining_depth_; }
};

}  // namespace mendly::base::json
