#pragma once
// The on-device judgement of a site that may send notifications: whether its name looks like a
// scam, and why. Only the site's name and the time of its permission are read.
//
// The word lists come from the built-in site-check script text (kSiteCheckScript), read once
// per process; a list whose declaration is missing is empty and only flags fewer sites.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace mendly::app::functions {

struct ScamWordLists {
  std::unordered_set<std::string> odd_endings;
  std::vector<std::string> scam_parts;
  std::unordered_set<std::string> scam_words;
  std::vector<std::string> company_words;
  std::unordered_set<std::string> well_known;
  std::unordered_set<std::string> suffixes;
};

// The built-in site-check script of browser.notification_sites.
extern const std::string_view kSiteCheckScript;

[[nodiscard]] std::vector<std::string> parse_word_list(std::string_view text, std::string_view name);
[[nodiscard]] ScamWordLists parse_scam_word_lists(std::string_view text);
// SCAM_WORD_LISTS: parse_scam_word_lists of the built-in script, built on first use.
[[nodiscard]] const ScamWordLists& scam_word_lists();

enum class AddressKind { local, public_address };
struct SiteVerdict {
  std::string site;
  std::vector<std::string> why;
  bool flagged = false;
  friend bool operator==(const SiteVerdict&, const SiteVerdict&) = default;
};

[[nodiscard]] std::optional<std::string> host_of(std::string_view key);
[[nodiscard]] std::optional<AddressKind> number_address_kind(std::string_view host);
[[nodiscard]] std::string site_of(const ScamWordLists& lists, std::string_view host);
[[nodiscard]] bool looks_random(std::string_view label);
[[nodiscard]] std::vector<std::string> scam_reasons(const ScamWordLists& lists, std::string_view host,
                                                    std::optional<double> set_ms, double now);
[[nodiscard]] SiteVerdict site_verdict(const ScamWordLists& lists, std::string_view host,
                                       std::optional<double> set_ms, double now);
// The same with the built-in lists.
[[nodiscard]] SiteVerdict site_verdict(std::string_view host, std::optional<double> set_ms, double now);

}  // namespace mendly::app::functions
