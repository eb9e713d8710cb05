/*
 * Turns ECMA-262 patterns into compiled PCRE2 code and runs searches with it. Compiling rewrites
 * the pattern text where the two syntaxes differ, hands it to PCRE2, tries JIT and attaches the
 * match limits; the finished object owns both PCRE2 handles and is not changed by searching. A
 * search borrows its thread's match block and reports one of three outcomes, so a caller has to
 * treat a match that was cut short separately from a plain mismatch.
 */
#include "json_schema/regex.h"

// Has to precede pcre2.h: it makes the unsuffixed names used here stand for the 8-bit library, so
// patterns and subjects are byte strings.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

#include <fmt/format.h>

namespace mendly::common::json_schema::detail {
namespace {

// Nesting of parentheses accepted in a pattern; PCRE2's compiler recurses on them.
constexpr std::uint32_t kParensNestLimit = 64;

struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const noexcept { pcre2_match_data_free(d); }
};

// One match block per thread, reused by every search: the valid path allocates nothing. One
// pair of offsets is enough because only "matched or not" is asked.
pcre2_match_data* thread_match_data() noexcept {
  // Creation gives null when memory is short, which search tests for.
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data{pcre2_match_data_create(1, nullptr)};
  return data.get();
}

// ECMA-262 names General_Category values in full; PCRE2 10.42 knows only the short forms.
std::string_view short_category(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {{"Letter", "L"},
                                                                             {"Cased_Letter", "L&"},
                                                                             {"Uppercase_Letter", "Lu"},
                                                                             {"Lowercase_Letter", "Ll"},
                                                                             {"Titlecase_Letter", "Lt"},
                                                                             {"Modifier_Letter", "Lm"},
                                                                             {"Other_Letter", "Lo"},
                                                                             {"Mark", "M"},
                                                                             {"Combining_Mark", "M"},
                                                                             {"Nonspacing_Mark", "Mn"},
                                                                             {"Spacing_Mark", "Mc"},
                                                                             {"Enclosing_Mark", "Me"},
                                                                             {"Number", "N"},
                                                                             {"Decimal_Number", "Nd"},
                                                                             {"digit", "Nd"},
                                                                             {"Letter_Number", "Nl"},
                                                                             {"Other_Number", "No"},
                                                                             {"Punctuation", "P"},
                                                                             {"punct", "P"},
                                                                             {"Connector_Punctuation", "Pc"},
                                                                             {"Dash_Punctuation", "Pd"},
                                                                             {"Open_Punctuation", "Ps"},
                                                                             {"Close_Punctuation", "Pe"},
                                                                             {"Initial_Punctuation", "Pi"},
                                                                             {"Final_Punctuation", "Pf"},
                                                                             {"Other_Punctuation", "Po"},
                                                                             {"Symbol", "S"},
                                                                             {"Math_Symbol", "Sm"},
                                                                             {"Currency_Symbol", "Sc"},
                                                                             {"Modifier_Symbol", "Sk"},
                                                                             {"Other_Symbol", "So"},
                                                                             {"Separator", "Z"},
                                                                             {"Space_Separator", "Zs"},
                                                                             {"Line_Separator", "Zl"},
                                                                             {"Paragraph_Separator", "Zp"},
                                                                             {"Other", "C"},
                                                                             {"Control", "Cc"},
                                                                             {"cntrl", "Cc"},
                                                                             {"Format", "Cf"},
                                                                             {"Surrogate", "Cs"},
                                                                             {"Private_Use", "Co"},
                                                                             {"Unassigned", "Cn"}};
  // Lookup is exact, case included. Names that are absent, such as short forms and scripts, pass
  // through unchanged: Lu stays Lu, Greek stays Greek.
  for (const auto& [full, abbreviation] : kNames) {
    if (full == name) return abbreviation;
  }
  return name;
}

// "\p{...}" body in PCRE2 form: "General_Category=X", "gc=X", "Script=X", "sc=X" lose their
// prefix, long category names become short ones.
std::string property_name(std::string_view body) {
  // At most one prefix is dropped, hence the break. gc=Letter becomes L, and Script=Greek becomes
  // Greek, which PCRE2 accepts on its own.
  for (const std::string_view prefix : {"General_Category=", "gc=", "Script=", "sc="}) {
    if (body.starts_with(prefix)) {
      body.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(short_category(body));
}

}  // namespace

// Makes one pass over the bytes, with in_class as the state carried between them. Multi-byte UTF-8
// needs no care, since its bytes are 0x80 or above and cannot look like a backslash or bracket.
// Syntax is left for pcre2_compile to judge.
std::string translate_ecma_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Consuming the escaped character together with its backslash keeps \[ and \] from switching
    // in_class. A lone backslash at the very end misses this branch and is copied as is at the
    // bottom.
    if (c == '\\' && i + 1 < pattern.size()) {
      const char n = pattern[++i];
      if (n == 'd') {
        // Inside a class the brackets must go, as the range joins the members already there: [\d_]
        // becomes [0-9_], while a bare \d becomes [0-9].
        out += in_class ? "0-9" : "[0-9]";
      } else if (n == 'D') {
        // Under ALT_BSUX "\\x" takes two digits only, so the top code point goes in as UTF-8.
        out += in_class ? "\\x00-/:-\xF4\x8F\xBF\xBF" : "[^0-9]";
      } else if ((n == 'p' || n == 'P') && i + 1 < pattern.size() && pattern[i + 1] == '{' &&
                 pattern.find('}', i + 2) != std::string_view::npos) {
        // The condition above has already found this brace. \p{gc=Letter} comes out as \p{L}, and
        // setting i to the brace lets the loop's own increment move past it.
        const auto close = pattern.find('}', i + 2);
        out += c;
        out += n;
        out += '{';
        out += property_name(pattern.substr(i + 2, close - i - 2));
        out += '}';
        i = close;
      } else {
        out += c;
        out += n;
      }
      continue;
    }
    // A second '[' inside a class must not count as nesting, as the first unescaped ']' ends the
    // class.
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // ECMA-262 closes a class at its first ']' ("[]" matches nothing, "[^]" anything), which
      // PCRE2_ALLOW_EMPTY_CLASS also does, so nothing to skip here.
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

std::expected<std::shared_ptr<const Regex>, std::string> Regex::compile(std::string_view pattern,
                                                                        const Limits& limits) {
  if (pattern.size() > limits.max_pattern_length) {
    return std::unexpected(fmt::format("pattern is longer than {} bytes", limits.max_pattern_length));
  }
  const std::string translated = translate_ecma_pattern(pattern);

  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (cctx == nullptr) return std::unexpected(std::string("out of memory compiling a pattern"));
  pcre2_set_parens_nest_limit(cctx, kParensNestLimit);
  // PCRE2 sees the translated text, which can be longer than the source: \d grows from two bytes
  // to five. With a limit of 100 this ceiling is 264 bytes; a translation above it fails in
  // pcre2_compile and comes back as an error.
  pcre2_set_max_pattern_length(cctx, limits.max_pattern_length * 2 + 64);
  pcre2_set_compile_extra_options(cctx, PCRE2_EXTRA_ALT_BSUX);

  // UTF + UCP; `$` only at the very end and `\uXXXX` escapes, as in ECMA-262.
  const std::uint32_t options =
      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // The length is passed explicitly, so a zero byte does not end the pattern. With PCRE2_UTF set
  // and its check left on, ill-formed UTF-8 is a compile error too.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                   options, &error_code, &error_offset, cctx);
  // The compiled code does not refer to this context, so it is freed at once, ahead of the error
  // return.
  pcre2_compile_context_free(cctx);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return std::unexpected(fmt::format("pattern \"{}\" is not a valid regular expression ({})", pattern,
                                       reinterpret_cast<const char*>(message)));
  }
  // JIT where the platform has it; its matches honour the match limit too.
  const bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;

  pcre2_match_context* mctx = pcre2_match_context_create(nullptr);
  if (mctx == nullptr) {
    // No Regex owns the code yet, so it has to be released by hand on this exit.
    pcre2_code_free(code);
    return std::unexpected(std::string("out of memory compiling a pattern"));
  }
  // The match limit caps backtracking in both engines; the depth and heap limits apply to
  // pcre2_match, not to JIT code. The heap figure is in KiB.
  pcre2_set_match_limit(mctx, limits.regex_match_limit);
  pcre2_set_depth_limit(mctx, limits.regex_depth_limit);
  pcre2_set_heap_limit(mctx, limits.regex_heap_limit_kib);

  // The private constructor rules out std::make_shared. Once both handles are stored, the
  // destructor is what frees them.
  std::shared_ptr<Regex> regex(new Regex());
  regex->source_ = std::string(pattern);
  regex->code_ = code;
  regex->match_context_ = mctx;
  regex->jit_ = jit;
  return regex;
}

// The header holds the handles as void pointers, so each is cast back for its own free call;
// PCRE2's free functions accept null.
Regex::~Regex() {
  pcre2_code_free(static_cast<pcre2_code*>(code_));
  pcre2_match_context_free(static_cast<pcre2_match_context*>(match_context_));
}

MatchResult Regex::search(std::string_view subject) const noexcept {
  pcre2_match_data* data = thread_match_data();
  if (data == nullptr) return MatchResult::limit_exceeded;
  // Pure ASCII is valid UTF-8, so the compiled code may run without PCRE2's own checks; anything
  // else goes through pcre2_match, which checks the UTF-8 first.
  if (jit_ && std::ranges::all_of(subject, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // pcre2_jit_match skips the UTF-8 check, and running UTF code on ill-formed text is undefined,
    // which is why the ASCII test comes first.
    const int rc =
        pcre2_jit_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                        subject.size(), 0, 0, data, static_cast<pcre2_match_context*>(match_context_));
    // A match with more captures than the single offset pair can hold returns 0, not a positive
    // count: (a)b on "ab" does. So 0 counts as matched.
    if (rc >= 0) return MatchResult::matched;
    return rc == PCRE2_ERROR_NOMATCH ? MatchResult::not_matched : MatchResult::limit_exceeded;
  }
  const int rc =
      pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                  subject.size(), 0, 0, data, static_cast<pcre2_match_context*>(match_context_));
  if (rc >= 0) return MatchResult::matched;
  if (rc == PCRE2_ERROR_NOMATCH) return MatchResult::not_matched;
  // Limits, JIT stack, invalid UTF-8 in the subject: never a pass.
  return MatchResult::limit_exceeded;
}

}  // namespace mendly::common::json_schema::detail
