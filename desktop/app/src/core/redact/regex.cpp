#include "mendly/app/core/redact/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

namespace mendly::app::core::redact {
namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

// One match block per thread, reused by every search; one pair of offsets is all we read.
pcre2_match_data* thread_match_data() noexcept {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data{pcre2_match_data_create(1, nullptr)};
  return data.get();
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR message[256];
  if (pcre2_get_error_message(code, message, sizeof message) < 0) return fmt::format("PCRE2 error {}", code);
  return reinterpret_cast<const char*>(message);
}

RegexError match_error(int code) {
  switch (code) {
    case PCRE2_ERROR_MATCHLIMIT:
      return RegexError{"the match limit was reached"};
    case PCRE2_ERROR_DEPTHLIMIT:
      return RegexError{"the depth limit was reached"};
    case PCRE2_ERROR_HEAPLIMIT:
      return RegexError{"the heap limit was reached"};
    case PCRE2_ERROR_JIT_STACKLIMIT:
      return RegexError{"the JIT stack limit was reached"};
    case PCRE2_ERROR_NOMEMORY:
      return RegexError{"out of memory"};
    default:
      return RegexError{"the search failed: " + pcre2_message(code)};
  }
}

// The byte length of the UTF-8 sequence at `at`, at least 1: how far a search steps after an
// empty match.
std::size_t char_length_at(std::string_view text, std::size_t at) noexcept {
  std::size_t length = 1;
  while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80 &&
         length < 4) {
    ++length;
  }
  return length;
}

}  // namespace

std::expected<std::shared_ptr<const Regex>, std::string> Regex::compile(std::string_view source,
                                                                        RegexCase case_mode,
                                                                        RegexLimits limits) {
  // UTF + UCP for Unicode classes, \b and case folding; MATCH_INVALID_UTF so that a subject with
  // a stray byte is searched rather than refused (the byte matches nothing).
  // Owned from the start, so that the PCRE2 objects go with it on every way out.
  std::shared_ptr<Regex> regex(new Regex());
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (case_mode == RegexCase::insensitive) options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                                   &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    return std::unexpected(fmt::format("the expression does not compile at offset {}: {}", error_offset,
                                       pcre2_message(error_code)));
  }
  regex->code_ = code;
  // JIT where the platform has it; its matches honour the match limit too. Without it the
  // interpreter runs the same expression.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);

  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (context == nullptr) return std::unexpected(std::string("out of memory compiling an expression"));
  regex->match_context_ = context;
  pcre2_set_match_limit(context, limits.match_limit);
  pcre2_set_depth_limit(context, limits.depth_limit);
  pcre2_set_heap_limit(context, limits.heap_limit_kib);
  return regex;
}

Regex::~Regex() {
  pcre2_code_free(static_cast<pcre2_code*>(code_));
  pcre2_match_context_free(static_cast<pcre2_match_context*>(match_context_));
}

RegexResult<std::optional<RegexMatch>> Regex::find(std::string_view subject, std::size_t start) const {
  pcre2_match_data* data = thread_match_data();
  if (data == nullptr) return std::unexpected(RegexError{"out of memory"});
  if (start > subject.size()) return std::optional<RegexMatch>{};
  // pcre2_match runs the JIT code when there is some.
  const int rc =
      pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                  subject.size(), start, 0, data, static_cast<pcre2_match_context*>(match_context_));
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>{};
  if (rc < 0) return std::unexpected(match_error(rc));
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
  return std::optional<RegexMatch>{RegexMatch{offsets[0], offsets[1]}};
}

RegexResult<std::vector<RegexMatch>> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  std::size_t position = 0;
  while (position <= subject.size()) {
    auto found = find(subject, position);
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) break;
    matches.push_back(**found);
    if ((*found)->end > (*found)->start) {
      position = (*found)->end;
    } else if ((*found)->end >= subject.size()) {
      break;
    } else {
      position = (*found)->end + char_length_at(subject, (*found)->end);
    }
  }
  return matches;
}

RegexResult<std::optional<Regex::Groups>> Regex::find_groups(std::string_view subject,
                                                             std::size_t start) const {
  // A block sized for this expression's groups, made per search: group searches are rare.
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data{
      pcre2_match_data_create_from_pattern(static_cast<const pcre2_code*>(code_), nullptr)};
  if (!data) return std::unexpected(RegexError{"out of memory"});
  if (start > subject.size()) return std::optional<Groups>{};
  const int rc =
      pcre2_match(static_cast<const pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                  subject.size(), start, 0, data.get(), static_cast<pcre2_match_context*>(match_context_));
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Groups>{};
  if (rc < 0) return std::unexpected(match_error(rc));
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  Groups groups;
  for (std::uint32_t i = 0; i < pairs; ++i) {
    if (offsets[2 * i] == PCRE2_UNSET) {
      groups.emplace_back();
    } else {
      groups.emplace_back(RegexMatch{offsets[2 * i], offsets[2 * i + 1]});
    }
  }
  return std::optional<Groups>{std::move(groups)};
}

RegexResult<std::vector<Regex::Groups>> Regex::find_all_groups(std::string_view subject) const {
  std::vector<Groups> matches;
  std::size_t position = 0;
  while (position <= subject.size()) {
    auto found = find_groups(subject, position);
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) break;
    const RegexMatch whole = *(**found)[0];
    matches.push_back(std::move(**found));
    if (whole.end > whole.start) {
      position = whole.end;
    } else if (whole.end >= subject.size()) {
      break;
    } else {
      position = whole.end + char_length_at(subject, whole.end);
    }
  }
  return matches;
}

}  // namespace mendly::app::core::redact
