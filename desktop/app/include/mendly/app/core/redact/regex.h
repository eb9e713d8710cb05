#pragma once
// The regular expressions of the privacy filter: PCRE2 with UTF and UCP (Unicode \b, \w and
// case folding). A compiled expression is immutable and may be searched from any number of
// threads at once. Every search runs under match and depth limits, and a search that reaches one
// is an error, never "no match": the filter then fails closed instead of letting out a name it
// could not look for. Errors never quote the expression or the subject, which hold private names.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::app::core::redact {

struct RegexLimits {
  std::uint32_t match_limit = 10'000'000;  // PCRE2's own default, set explicitly
  std::uint32_t depth_limit = 1'000;       // our expressions nest a few levels at most
  std::uint32_t heap_limit_kib = 20'000;
};

enum class RegexCase { sensitive, insensitive };

// Byte offsets into the subject, end exclusive.
struct RegexMatch {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const RegexMatch&, const RegexMatch&) = default;
};

// Why a search could not be completed: "the match limit was reached" and the like.
struct RegexError {
  std::string text;

  friend bool operator==(const RegexError&, const RegexError&) = default;
};

template <typename T>
using RegexResult = std::expected<T, RegexError>;

class Regex {
 public:
  // The source is passed with its length, so a NUL in it is a character like any other. A
  // failure gives PCRE2's reason and the offset, never the source.
  [[nodiscard]] static std::expected<std::shared_ptr<const Regex>, std::string> compile(
      std::string_view source, RegexCase case_mode = RegexCase::sensitive, RegexLimits limits = {});

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The leftmost match that begins at or after the byte offset `start` (which must be at most
  // the subject's length); the expression sees the whole subject, so \b looks at the character
  // before `start`. A subject that is not valid UTF-8 is searched all the same: an ill-formed
  // sequence matches nothing and stands between words.
  [[nodiscard]] RegexResult<std::optional<RegexMatch>> find(std::string_view subject,
                                                            std::size_t start = 0) const;

  // Every match, leftmost-first and without overlap, in order; after an empty match the search
  // goes on one character later.
  [[nodiscard]] RegexResult<std::vector<RegexMatch>> find_all(std::string_view subject) const;

  // A match with its capture groups: element 0 is the whole match, element n the n-th group
  // (nothing for a group that took no part in the match).
  using Groups = std::vector<std::optional<RegexMatch>>;
  [[nodiscard]] RegexResult<std::optional<Groups>> find_groups(std::string_view subject,
                                                               std::size_t start = 0) const;
  // Every match with its groups, as find_all walks them.
  [[nodiscard]] RegexResult<std::vector<Groups>> find_all_groups(std::string_view subject) const;

 private:
  Regex() = default;
  void* code_ = nullptr;           // pcre2_code_8
  void* match_context_ = nullptr;  // pcre2_match_context_8
};

using SharedRegex = std::shared_ptr<const Regex>;

}  // namespace mendly::app::core::redact
