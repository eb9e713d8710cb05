#pragma once
// ECMA-262 patterns through PCRE2 (UTF + UCP), with every match bounded by the validator's limits.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "mendly/common/json_schema.h"

namespace mendly::common::json_schema::detail {

enum class MatchResult { matched, not_matched, limit_exceeded };

class Regex {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<const Regex>, std::string> compile(
      std::string_view pattern, const Limits& limits);

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Unanchored search, as ECMA-262's RegExp.prototype.test. Safe to call from several threads.
  [[nodiscard]] MatchResult search(std::string_view subject) const noexcept;

  [[nodiscard]] const std::string& source() const noexcept { return source_; }

 private:
  Regex() = default;
  std::string source_;
  void* code_ = nullptr;           // pcre2_code_8
  void* match_context_ = nullptr;  // pcre2_match_context_8
  bool jit_ = false;
};

// The pattern rewritten where ECMA-262 and PCRE2 differ in ways that matter: `\d`/`\D` are ASCII
// digits in ECMA-262 but Unicode digits under UCP.
[[nodiscard]] std::string translate_ecma_pattern(std::string_view pattern);

}  // namespace mendly::common::json_schema::detail
