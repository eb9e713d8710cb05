/*
 * Reads JSON text through a Reader that moves one index over the input and returns failures as
 * ReadError values with a line and column, keeping to serde_json's grammar and messages. Callers
 * ask for a typed value, take a whole one with read_value, or pass over one with skip_value.
 * Containers are driven in steps: begin, then next_element, or next_key followed by colon(), with
 * a value read after each, until the end is reported, then the matching end call. Those steps
 * share the index, the remaining depth and a per-level first-element flag. parse_strict runs the
 * whole sequence for a complete document.
 */
#include "mendly/base/json_reader.h"
#include "mendly/base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

namespace mendly::base::json {
namespace {

// The wording follows serde_json's messages. kEofValue also covers input that ends inside a
// literal or a number.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursion = "recursion limit exceeded";

// JSON allows just these four bytes between tokens; std::isspace would also accept vertical tab
// and form feed.
bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Returns -1 for a byte that is no hex digit, so that hex_escape can tell it from a real zero.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Ok() for the ReadResult<std::monostate> returns.
constexpr std::monostate kOk{};

}  // namespace

std::string ReadError::to_text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string describe_unsigned(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}
std::string describe_signed(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}

// Rust's Display of an f64: the shortest digits that read back, never in exponent form, with
// ".0" added to a whole number as serde does.
std::string describe_float(double value) {
  // Fixed notation can be long: the largest double has 309 digits, and the smallest ones need
  // about 324 places after the point, so a usual 32-byte buffer would not do.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc{} ? std::string(buffer, end) : std::string("NaN");
  // Keeps ".0" off infinities and NaN, which have no point either. 1000 becomes "1000.0", while
  // 0.5 stays as it is.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return fmt::format("floating point `{}`", text);
}

std::string describe_number(const Number& number) {
  return std::visit(
      [](auto v) -> std::string {
        using V = decltype(v);
        // The visitor takes `v` by value, so V has no const or reference to strip before these
        // comparisons.
        if constexpr (std::is_same_v<V, std::uint64_t>)
          return describe_unsigned(v);
        else if constexpr (std::is_same_v<V, std::int64_t>)
          return describe_signed(v);
        else
          return describe_float(v);
      },
      number);
}

// Rust's Debug form of a str, the way serde quotes a string it did not expect.
std::string describe_string(std::string_view value) {
  return "string " + text::debug_quote(value);
}

// --- positions -------------------------------------------------------------------------------

Position Reader::position_of(std::size_t index) const noexcept {
  const std::string_view before = text_.substr(0, index);
  const auto last_newline = before.rfind('\n');
  const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  // Counts newlines up to and including the last one before `index`. The text is scanned again on
  // every call, which spares the scanning code from keeping a line counter.
  const auto lines =
      static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
  return Position{1 + lines, index - start_of_line};
}

Position Reader::position() const noexcept {
  return position_of(index_);
}
// Counts the byte about to be read as well. The clamp makes an error at the end of input point at
// the last byte instead of past it.
Position Reader::peek_position() const noexcept {
  return position_of(std::min(text_.size(), index_ + 1));
}

// Use this once the offending byte has been consumed, and peek_error while it is still unread.
// Mixing them up shifts the reported column by one.
ReadError Reader::error(std::string message) const {
  const Position p = position();
  return ReadError{std::move(message), p.line, p.column};
}

ReadError Reader::peek_error(std::string message) const {
  const Position p = peek_position();
  return ReadError{std::move(message), p.line, p.column};
}

// An error that already has a place keeps it, so the position set where the failure was found
// survives as the error passes outwards through enclosing reads.
ReadError Reader::locate(ReadError e) const {
  if (e.has_position()) return e;
  const Position p = position();
  e.line = p.line;
  e.column = p.column;
  return e;
}

// Used for errors found in what was read and not in the syntax, such as the duplicate field in
// read_value. peek() skips whitespace even when no '}' follows, so the reported place can still
// move.
ReadError Reader::locate_in_object(ReadError e) noexcept {
  if (e.has_position()) return e;
  // serde_json closes the object before placing the error, whatever the error was.
  if (peek() == '}') advance();
  return locate(std::move(e));
}

// Steps over one ']' or one comma, and after a comma over the whitespace too. In `[1, 2]` with the
// reader just after the 1, the index goes from 2 to 4 and the error lands on column 4.
ReadError Reader::locate_in_array(ReadError e) noexcept {
  if (e.has_position()) return e;
  const auto next = peek();
  if (next == ']') {
    advance();
  } else if (next == ',') {
    advance();
    (void)peek();
  }
  return locate(std::move(e));
}

// --- scanning --------------------------------------------------------------------------------

std::optional<char> Reader::peek_raw() const noexcept {
  // Leaves whitespace in place. The scanners of literals, numbers and escapes rely on this, since
  // a space there must end or break the token.
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

// Moves index_ past whitespace for good, which changes the place a later error() reports. The
// returned byte itself stays unread.
std::optional<char> Reader::peek() noexcept {
  while (index_ < text_.size() && is_white_space(text_[index_])) ++index_;
  return peek_raw();
}

// Matches the rest of a literal whose first letter the caller has consumed. The wrong byte is
// consumed before the error, so `nulx` fails at column 4.
ReadResult<std::monostate> Reader::expect_ident(std::string_view rest) {
  for (const char want : rest) {
    const auto got = peek_raw();
    if (!got) return std::unexpected(error(std::string(kEofValue)));
    ++index_;
    if (*got != want) return std::unexpected(error(std::string(kExpectedIdent)));
  }
  return kOk;
}

ReadResult<std::uint16_t> Reader::hex_escape() {
  // The subtraction cannot wrap because index_ stays within the text. Moving to the end first
  // makes the error point at the end of input.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error(std::string(kEofString)));
  }
  int value = 0;
  // A bad digit is only noted here, so that all four bytes are consumed before the error and its
  // position falls after the whole escape.
  bool bad = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[index_ + i]);
    if (digit < 0) bad = true;
    // A bad digit counts as 0 to keep the value from going negative. Four digits give at most
    // 0xFFFF, which fits the 16-bit result.
    value = value * 16 + std::max(digit, 0);
  }
  index_ += 4;
  if (bad) return std::unexpected(error(std::string(kInvalidEscape)));
  return static_cast<std::uint16_t>(value);
}

// After a backslash.
ReadResult<std::monostate> Reader::escape(std::string& out) {
  const auto c = peek_raw();
  if (!c) return std::unexpected(error(std::string(kEofString)));
  // Consumes the escape letter before it is judged, so an unknown one is included in the column of
  // the invalid escape error.
  ++index_;
  switch (*c) {
    case '"':
      out.push_back('"');
      return kOk;
    case '\\':
      out.push_back('\\');
      return kOk;
    case '/':
      out.push_back('/');
      return kOk;
    case 'b':
      out.push_back('\b');
      return kOk;
    case 'f':
      out.push_back('\f');
      return kOk;
    case 'n':
      out.push_back('\n');
      return kOk;
    case 'r':
      out.push_back('\r');
      return kOk;
    case 't':
      out.push_back('\t');
      return kOk;
    case 'u':
      break;
    default:
      return std::unexpected(error(std::string(kInvalidEscape)));
  }
  auto first = hex_escape();
  if (!first) return std::unexpected(std::move(first).error());
  const std::uint32_t n1 = *first;
  // A trailing surrogate cannot come first; it gets the same message as a leading one without its
  // partner.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error(std::string(kLoneSurrogate)));
  // Anything outside 0xD800 to 0xDBFF is a complete code point at this stage, as trailing
  // surrogates were refused above.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    text::append_utf8(out, n1);
    return kOk;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char want : {'\\', 'u'}) {
    const auto next = peek_raw();
    if (!next) return std::unexpected(error(std::string(kEofString)));
    ++index_;
    if (*next != want) return std::unexpected(error(std::string(kEndOfHexEscape)));
  }
  auto second = hex_escape();
  if (!second) return std::unexpected(std::move(second).error());
  const std::uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(std::string(kLoneSurrogate)));
  // Each half carries ten bits, and 0x10000 is the offset of the first code point that needs a
  // pair. For D83D and DE00 the halves are 0x3D and 0x200, which join to 0xF600 and give 0x1F600.
  text::append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return kOk;
}

namespace {

// The index of the first quote, backslash or control byte at or after `from` (the end when there
// is none); sets `high` when a byte at or above 0x80 comes before it. Eight bytes at a time, as
// string contents are most of a document.
std::size_t scan_plain_string_bytes(std::string_view text, std::size_t from, bool& high) noexcept {
  // Multiplying kOnes by a byte repeats it in all eight positions: a quote, 0x22, becomes
  // 0x2222222222222222.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  // Exact "does any byte of x equal 0" test (no false positives for the word as a whole).
  const auto has_zero_byte = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighBits) != 0; };
  std::size_t i = from;
  while (text.size() - i >= 8) {
    std::uint64_t word = 0;
    // memcpy allows a load from any offset without an alignment requirement. Byte order does not
    // matter, as the tests ask only whether some byte matches and not which one.
    std::memcpy(&word, text.data() + i, 8);
    // Control bytes: below 0x20 exactly when the byte's top three bits are clear.
    const bool control = has_zero_byte(word & 0xE0E0E0E0E0E0E0E0ULL);
    // XOR with a repeated byte turns the matching positions into zero. A hit leaves this word to
    // the byte loop below, which finds the exact stop.
    if (control || has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\'))) break;
    // Must come after the break: in a word that holds a stop, a high byte may lie behind it and
    // belong to later text. The byte loop sets the flag for the ones in front.
    if ((word & kHighBits) != 0) high = true;
    i += 8;
  }
  // Handles the word that contains the stop as well as the last seven or fewer bytes of the text.
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) high = true;
  }
  return i;
}

}  // namespace

// After the opening quote; consumes the closing one.
ReadResult<std::string> Reader::parse_string_body() {
  std::string out;
  std::size_t start = index_;
  // Escapes only ever add well-formed UTF-8, so only bytes taken as they are need the check.
  bool high = false;
  // Alternates between plain runs, which are appended in one go, and escapes, which escape()
  // decodes. `start` marks the first byte not yet copied, so a run must be appended before index_
  // moves past the byte that ended it. `high` carries over from run to run.
  while (true) {
    index_ = scan_plain_string_bytes(text_, index_, high);
    if (index_ >= text_.size()) return std::unexpected(error(std::string(kEofString)));
    const char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      // Like serde_json, the bytes are checked once the string is complete.
      if (high && !text::is_valid_utf8(out)) return std::unexpected(error(std::string(kInvalidCodePoint)));
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      auto done = escape(out);
      if (!done) return std::unexpected(std::move(done).error());
      // The next run begins behind the escape; its decoded bytes are already in `out`, and an
      // older `start` would copy the raw escape as well.
      start = index_;
      continue;
    }
    // Consumes the control byte so that error() counts it in the column.
    ++index_;
    return std::unexpected(error(std::string(kControlChar)));
  }
}

// Builds the string and drops it, so a skipped string passes the same escape, control byte and
// UTF-8 checks as one that is read.
ReadResult<std::monostate> Reader::skip_string_body() {
  auto s = parse_string_body();
  if (!s) return std::unexpected(std::move(s).error());
  return kOk;
}

// After an optional '-' (positive false). Follows serde_json's grammar and error positions.
ReadResult<Number> Reader::parse_number_body(bool positive, bool want_value) {
  // A negative number starts one byte back, at the '-' the caller has consumed, because
  // std::from_chars needs the sign in the literal.
  const std::size_t start = positive ? index_ : index_ - 1;
  const auto first = peek_raw();
  if (!first) return std::unexpected(error(std::string(kEofValue)));
  ++index_;
  std::uint64_t significand = 0;
  bool overflow = false;
  if (*first == '0') {
    const auto next = peek_raw();
    // A leading zero must stand alone, so `01` fails here while `0`, `0.5` and `0e1` go on.
    if (next && is_digit(*next)) return std::unexpected(peek_error(std::string(kInvalidNumber)));
  } else if (*first >= '1' && *first <= '9') {
    significand = static_cast<std::uint64_t>(*first - '0');
    while (const auto next = peek_raw()) {
      if (!is_digit(*next)) break;
      const auto digit = static_cast<std::uint64_t>(*next - '0');
      if (!overflow) {
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        // Tests before multiplying, so the product cannot wrap. With 1844674407370955161 so far, a
        // 5 still fits and gives the 64-bit maximum, but a 6 lowers the bound to ...160 and sets
        // overflow. Later digits are then consumed without being added.
        if (significand > (kMax - digit) / 10) {
          overflow = true;  // beyond 64 bits the number is read as a float
        } else {
          significand = significand * 10 + digit;
        }
      }
      ++index_;
    }
  } else {
    return std::unexpected(error(std::string(kInvalidNumber)));
  }

  bool is_float = overflow;
  long long exponent = 0;  // saturating; only its sign and size matter for range
  if (peek_raw() == '.') {
    is_float = true;
    ++index_;
    std::size_t digits = 0;
    while (const auto next = peek_raw()) {
      if (!is_digit(*next)) break;
      ++index_;
      ++digits;
    }
    // At least one digit must follow the point: `1.` at the end of input is an EOF error, `1.x` an
    // invalid number.
    if (digits == 0) {
      if (peek_raw()) return std::unexpected(peek_error(std::string(kInvalidNumber)));
      return std::unexpected(peek_error(std::string(kEofValue)));
    }
  }
  if (const auto e = peek_raw(); e == 'e' || e == 'E') {
    is_float = true;
    ++index_;
    bool negative_exponent = false;
    if (const auto sign = peek_raw(); sign == '+' || sign == '-') {
      negative_exponent = *sign == '-';
      ++index_;
    }
    const auto d = peek_raw();
    if (!d) return std::unexpected(error(std::string(kEofValue)));
    ++index_;
    // The byte was consumed just before, so the column includes it. `1e` and `1e+` at the end of
    // input stop at the EOF check above.
    if (!is_digit(*d)) return std::unexpected(error(std::string(kInvalidNumber)));
    exponent = *d - '0';
    while (const auto next = peek_raw()) {
      if (!is_digit(*next)) break;
      // The cap keeps the next step at no more than 10,000,000,009, so a very long exponent cannot
      // overflow a long long.
      exponent = std::min<long long>(exponent * 10 + (*next - '0'), 1'000'000'000);
      ++index_;
    }
    if (negative_exponent) exponent = -exponent;
  }

  if (!is_float) {
    // Integers without a sign are kept as uint64_t, even when they would fit a signed type.
    if (positive) return Number{significand};
    // -0 and integers below i64's range are floats, as serde_json reads them.
    if (significand == 0 ||
        significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      if (!want_value) return Number{0.0};
      return Number{-static_cast<double>(significand)};
    }
    // The subtraction wraps modulo 2^64 and the cast reads the result as negative. This also works
    // for 9223372036854775808, whose positive form does not fit an int64_t but whose negation is
    // the lowest one.
    return Number{static_cast<std::int64_t>(0 - significand)};
  }
  // A skipped number has had its grammar checked by now, but its range is not, so skip_value
  // passes over `1e999` while a read refuses it.
  if (!want_value) return Number{0.0};

  const std::string_view literal = text_.substr(start, index_ - start);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large, or so small that it becomes zero: decide by the decimal exponent of the first
    // significant digit.
    const std::size_t digits_begin = positive ? 0 : 1;
    // With no exponent find_first_of gives npos, and the minimum turns that into the length of the
    // literal; `point` below works the same way.
    const std::size_t mantissa_end = std::min(literal.find_first_of("eE"), literal.size());
    const std::string_view mantissa = literal.substr(digits_begin, mantissa_end - digits_begin);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first_significant = mantissa.find_first_not_of("0.");
    long long magnitude = 0;
    if (first_significant != std::string_view::npos) {
      // Gives the power of ten by which 0.d... must be scaled. `123e400` has magnitude 3, and 403
      // is above zero, so it is too large. `0.001e-400` has magnitude -2, and -402 makes it zero.
      magnitude = first_significant < point ? static_cast<long long>(point - first_significant)
                                            : -static_cast<long long>(first_significant - point - 1);
    }
    if (first_significant != std::string_view::npos && exponent + magnitude > 0) {
      return std::unexpected(error(std::string(kOutOfRange)));
    }
    // from_chars leaves `value` untouched when out of range, so the zero is set here and keeps the
    // sign of the literal.
    value = positive ? 0.0 : -0.0;
  } else if (ec != std::errc{} || ptr != literal.data() + literal.size()) {
    return std::unexpected(error(std::string(kInvalidNumber)));
  }
  return Number{value};
}

// --- typed reads -----------------------------------------------------------------------------

ReadError Reader::invalid_type(std::string_view expected) {
  // Scalars are read in full, so that the message can quote them and the position falls behind
  // them. If the value is itself malformed, that syntax error is returned in place of the type
  // error.
  const auto next = peek();
  std::string found;
  switch (next.value_or('\0')) {
    case 'n': {
      advance();
      if (auto ok = expect_ident("ull"); !ok) return std::move(ok).error();
      found = "null";
      break;
    }
    case 't': {
      advance();
      if (auto ok = expect_ident("rue"); !ok) return std::move(ok).error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      advance();
      if (auto ok = expect_ident("alse"); !ok) return std::move(ok).error();
      found = "boolean `false`";
      break;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      const bool positive = *next != '-';
      if (!positive) advance();
      auto number = parse_number_body(positive, /*want_value=*/true);
      if (!number) return std::move(number).error();
      found = describe_number(*number);
      break;
    }
    case '"': {
      advance();
      auto s = parse_string_body();
      if (!s) return std::move(s).error();
      found = describe_string(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    // End of input also arrives here through value_or, but the typed reads below report it
    // themselves before they call this.
    default:
      return peek_error(std::string(kExpectedValue));
  }
  return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

// The end of input, a wrong type and a malformed string give three different errors; `expected`
// appears in the wrong-type message alone.
ReadResult<std::string> Reader::read_string(std::string_view expected) {
  const auto next = peek();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next != '"') return std::unexpected(invalid_type(expected));
  advance();
  return parse_string_body();
}

ReadResult<bool> Reader::read_bool(std::string_view expected) {
  const auto next = peek();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next == 't' || *next == 'f') {
    advance();
    // `next` holds a copy of the first letter, so it still tells true from false after advance().
    if (auto ok = expect_ident(*next == 't' ? "rue" : "alse"); !ok)
      return std::unexpected(std::move(ok).error());
    return *next == 't';
  }
  return std::unexpected(invalid_type(expected));
}

ReadResult<Number> Reader::read_number(std::string_view expected) {
  const auto next = peek();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next == '-') {
    advance();
    // The '-' has to be consumed first, since parse_number_body steps back one byte to include it.
    return parse_number_body(false, true);
  }
  if (is_digit(*next)) return parse_number_body(true, true);
  return std::unexpected(invalid_type(expected));
}

ReadResult<std::monostate> Reader::read_null(std::string_view expected) {
  const auto next = peek();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next != 'n') return std::unexpected(invalid_type(expected));
  advance();
  return expect_ident("ull");
}

// False means no null is there and just whitespace was consumed, so the caller can read the value
// normally; the end of input also gives false. An 'n' commits to null, so `nope` is an error and
// not false.
ReadResult<bool> Reader::take_null() {
  if (peek() != 'n') return false;
  advance();
  if (auto ok = expect_ident("ull"); !ok) return std::unexpected(std::move(ok).error());
  return true;
}

// --- containers ------------------------------------------------------------------------------

ReadResult<std::monostate> Reader::begin_array() {
  // Refuses the container that would bring the count to zero: starting from 3, two levels open and
  // the third fails. The caller must have peeked the '[', as advance() does not check what it
  // passes.
  if (--remaining_depth_ == 0) return std::unexpected(peek_error(std::string(kRecursion)));
  advance();
  // Marks this level as having no element yet, so next_element does not ask for a comma before the
  // first one.
  first_.set(level());
  return kOk;
}

ReadResult<bool> Reader::next_element() {
  auto next = peek();
  if (!next) return std::unexpected(peek_error(std::string(kEofList)));
  // Leaves the ']' for end_array, which also gives the depth back; stopping at false without that
  // call would keep the level counted.
  if (*next == ']') return false;
  // From the second element on a comma must come first. In `[,1]` the comma is let through here
  // and fails when the caller tries to read it as a value.
  if (!first_.test(level())) {
    if (*next != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    advance();
    next = peek();
  }
  first_.reset(level());
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  // Reached for a ']' behind a comma, as one without a comma has returned false above.
  if (*next == ']') return std::unexpected(peek_error(std::string(kTrailingComma)));
  return true;
}

ReadResult<std::monostate> Reader::end_array() {
  // Undoes the decrement of begin_array, so sibling arrays do not add up towards the limit.
  ++remaining_depth_;
  const auto next = peek();
  if (next == ']') {
    advance();
    return kOk;
  }
  // Reached when the caller stops before the end, for instance after a fixed number of elements. A
  // comma right before ']' is a trailing comma; with more behind it, the rest is trailing
  // characters.
  if (next == ',') {
    advance();
    if (peek() == ']') return std::unexpected(peek_error(std::string(kTrailingComma)));
    return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  }
  if (next) return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  return std::unexpected(peek_error(std::string(kEofList)));
}

ReadResult<std::monostate> Reader::begin_object() {
  if (--remaining_depth_ == 0) return std::unexpected(peek_error(std::string(kRecursion)));
  advance();
  first_.set(level());
  return kOk;
}

ReadResult<std::optional<std::string>> Reader::next_key() {
  auto next = peek();
  if (!next) return std::unexpected(peek_error(std::string(kEofObject)));
  // An empty optional means the object has ended, with the '}' left for end_object. An empty key
  // `""` is a set optional, so the two stay apart.
  if (*next == '}') return std::optional<std::string>{};
  if (!first_.test(level())) {
    if (*next != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    advance();
    next = peek();
  }
  first_.reset(level());
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next == '}') return std::unexpected(peek_error(std::string(kTrailingComma)));
  if (*next != '"') return std::unexpected(peek_error("key must be a string"));
  advance();
  auto key = parse_string_body();
  if (!key) return std::unexpected(std::move(key).error());
  // The reader now stands behind the closing quote of the key; the caller must call colon() before
  // it reads the value.
  return std::optional<std::string>{std::move(*key)};
}

ReadResult<std::monostate> Reader::colon() {
  const auto next = peek();
  if (next == ':') {
    advance();
    return kOk;
  }
  if (next) return std::unexpected(peek_error("expected `:`"));
  return std::unexpected(peek_error(std::string(kEofObject)));
}

ReadResult<std::monostate> Reader::end_object() {
  ++remaining_depth_;
  const auto next = peek();
  if (next == '}') {
    advance();
    return kOk;
  }
  // Unlike end_array, this does not look past the comma, so extra members are reported as a
  // trailing comma too.
  if (next == ',') return std::unexpected(peek_error(std::string(kTrailingComma)));
  if (next) return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  return std::unexpected(peek_error(std::string(kEofObject)));
}

// --- whole values ----------------------------------------------------------------------------

ReadResult<nlohmann::json> Reader::read_value(DuplicateKeys duplicates) {
  const auto next = peek();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  switch (*next) {
    case 'n':
      advance();
      if (auto ok = expect_ident("ull"); !ok) return std::unexpected(std::move(ok).error());
      return nlohmann::json(nullptr);
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return std::unexpected(std::move(b).error());
      return nlohmann::json(*b);
    }
    case '"': {
      advance();
      auto s = parse_string_body();
      if (!s) return std::unexpected(std::move(s).error());
      return nlohmann::json(std::move(*s));
    }
    case '[': {
      if (auto ok = begin_array(); !ok) return std::unexpected(std::move(ok).error());
      nlohmann::json array = nlohmann::json::array();
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        // Recursion is bounded because begin_array and begin_object fail once the depth runs out.
        auto element = read_value(duplicates);
        if (!element) return std::unexpected(std::move(element).error());
        array.get_ref<nlohmann::json::array_t&>().push_back(std::move(*element));
      }
      if (auto ok = end_array(); !ok) return std::unexpected(std::move(ok).error());
      return array;
    }
    case '{': {
      if (auto ok = begin_object(); !ok) return std::unexpected(std::move(ok).error());
      nlohmann::json object = nlohmann::json::object();
      // Works on the underlying map, which nlohmann::json keeps sorted by key, so that the search
      // and the hinted insert can share an iterator.
      auto& members = object.get_ref<nlohmann::json::object_t&>();
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(std::move(key).error());
        if (!*key) break;
        // One search of the members per key, none when the keys come in order (as writers
        // that sort them write them): the place found is where the member goes.
        auto place = members.end();
        // Keys a, c, b show the paths: a goes into an empty map, c follows a and goes to the end,
        // and b is searched for and placed before c.
        if (!members.empty() && !(members.rbegin()->first < **key)) {
          place = members.lower_bound(**key);
          if (place != members.end() && place->first == **key) {
            // A repeated key is refused before its colon and value are read. Otherwise `place`
            // stays on the old member and its value is replaced below, so the last one wins.
            if (duplicates == DuplicateKeys::refuse) {
              return std::unexpected(
                  locate_in_object(ReadError{fmt::format("duplicate field `{}`", **key)}));
            }
          }
        }
        if (auto ok = colon(); !ok) return std::unexpected(std::move(ok).error());
        auto value = read_value(duplicates);
        if (!value) return std::unexpected(std::move(value).error());
        // `place` is still valid: the nested read fills its own json and leaves `members` alone.
        if (place != members.end() && place->first == **key) {
          place->second = std::move(*value);
        } else {
          members.emplace_hint(place, std::move(**key), std::move(*value));
        }
      }
      if (auto ok = end_object(); !ok) return std::unexpected(std::move(ok).error());
      return object;
    }
    default:
      break;
  }
  if (*next == '-' || is_digit(*next)) {
    auto number = read_number();
    if (!number) return std::unexpected(std::move(number).error());
    // Keeps the kind of the number, so unsigned, signed and float stay distinct in the json value.
    return std::visit([](auto v) { return nlohmann::json(v); }, *number);
  }
  return std::unexpected(peek_error(std::string(kExpectedValue)));
}

ReadResult<std::monostate> Reader::skip_value() {
  // Iterative, so that a deep skipped value cannot exhaust the stack. Each entry is the
  // closing byte of an open container.
  std::vector<char> open;
  // Each pass starts one value. For `{"a":[1,2]}` the stack grows to '}' and ']', the comma after
  // 1 leads to another pass, and after 2 both closers are popped. The reader's depth limit is not
  // used here.
  while (true) {
    const auto next = peek();
    if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
    switch (*next) {
      case 'n':
      case 't':
      case 'f': {
        advance();
        const std::string_view rest = *next == 'n' ? "ull" : *next == 't' ? "rue" : "alse";
        if (auto ok = expect_ident(rest); !ok) return std::unexpected(std::move(ok).error());
        break;
      }
      case '"': {
        advance();
        if (auto ok = skip_string_body(); !ok) return std::unexpected(std::move(ok).error());
        break;
      }
      case '[':
      case '{': {
        advance();
        const char close = *next == '[' ? ']' : '}';
        // An empty container closes at once.
        if (peek() == close) {
          advance();
          break;
        }
        // The '}' goes on the stack before the first key is read, since the loop below handles the
        // later keys and needs to know it is in an object.
        open.push_back(close);
        if (close == '}') {
          if (peek() != '"') {
            if (!peek()) return std::unexpected(peek_error(std::string(kEofObject)));
            return std::unexpected(peek_error("key must be a string"));
          }
          advance();
          if (auto ok = skip_string_body(); !ok) return std::unexpected(std::move(ok).error());
          if (auto ok = colon(); !ok) return std::unexpected(std::move(ok).error());
        }
        continue;  // the first element or member value
      }
      default:
        if (*next == '-' || is_digit(*next)) {
          const bool positive = *next != '-';
          if (!positive) advance();
          auto number = parse_number_body(positive, /*want_value=*/false);
          if (!number) return std::unexpected(std::move(number).error());
          break;
        }
        return std::unexpected(peek_error(std::string(kExpectedValue)));
    }
    // A value is complete: close containers or move to the next element or member.
    while (true) {
      // Returns right behind the last byte of the value, before any whitespace or comma that
      // belongs to the enclosing container.
      if (open.empty()) {
        return kOk;
      }
      const char close = open.back();
      const auto after = peek();
      if (after == close) {
        advance();
        open.pop_back();
        // The container just closed is itself a complete value of the one around it, so the same
        // checks run again for the next closer.
        continue;
      }
      if (after == ',') {
        advance();
        if (close == '}') {
          const auto key = peek();
          if (!key) return std::unexpected(peek_error(std::string(kEofValue)));
          if (*key == '}') return std::unexpected(peek_error(std::string(kTrailingComma)));
          if (*key != '"') return std::unexpected(peek_error("key must be a string"));
          advance();
          if (auto ok = skip_string_body(); !ok) return std::unexpected(std::move(ok).error());
          if (auto ok = colon(); !ok) return std::unexpected(std::move(ok).error());
        } else if (peek() == ']') {
          return std::unexpected(peek_error(std::string(kTrailingComma)));
        }
        // Leaves the inner loop with the reader before the next value, which the outer loop then
        // starts.
        break;
      }
      if (!after) return std::unexpected(peek_error(std::string(close == ']' ? kEofList : kEofObject)));
      return std::unexpected(peek_error(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`"));
    }
  }
}

ReadResult<std::monostate> Reader::finish() {
  // peek() passes trailing whitespace, so what is left can only be extra content. Call this after
  // the top-level value.
  if (peek()) return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  return kOk;
}

ReadResult<nlohmann::json> parse_strict(std::string_view text) noexcept {
  // Running out of memory becomes an error without a position, as an exception leaving a noexcept
  // function would end the program.
  try {
    Reader reader(text);
    auto value = reader.read_value(DuplicateKeys::refuse);
    if (!value) return value;
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done).error());
    return value;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadError{"out of memory"});
  }
}

}  // namespace mendly::base::json
