// Judging a notifying site by its name: its host, its own name under the known endings, and the
// reasons it looks like a scam.
#include "mendly/app/functions/windows/browser/site_signals.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "mendly/app/core/redact/regex.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using core::redact::Regex;

// Turns a browser's key for a site into a host, then judges that host by its name. host_of cuts
// the key down and lowers it; scam_reasons sorts out number addresses, local names and well-known
// sites before it tests the name; site_verdict adds the site to show and decides whether it is
// flagged. The word lists come from the site-check script, parsed once on first use. The tests
// compare lower-case text, so hosts should come from host_of or be lowered beforehand.
constexpr std::size_t kSiteKeyUnitsLimit = 300;
// Also how far ahead of now a set time may lie and still count as recent, which allows for clocks
// that disagree.
constexpr double kSiteDayMs = 86'400'000.0;
constexpr double kSiteRecentMs = 2'592'000'000.0;  // 30 days

// Compiles a pattern on first use, once even when several threads arrive together. Each pattern
// needs a flag and a slot of its own: with a shared pair, the second pattern would get the first
// one's expression.
const Regex& site_fixed_pattern(std::once_flag& once, core::redact::SharedRegex& slot, std::string_view source) {
  std::call_once(once, [&] {
    auto compiled = Regex::compile(source);
    if (!compiled) std::terminate();  // a fixed pattern
    slot = std::move(*compiled);
  });
  return *slot;
}

// Group 2 is the host, without scheme, wildcard prefix, final dot, port or slash:
// "[*.]shop.example:443" gives "shop.example". The letters are lower case only, so the subject has
// to be lowered first.
const Regex& chromium_site_pattern() {
  static std::once_flag once;
  static core::redact::SharedRegex slot;
  return site_fixed_pattern(once, slot,
                            R"(^(?:(https?)://)?(?:\[\*\.\])?(\[[0-9a-f:.]+\]|[a-z0-9_-]+(?:\.[a-z0-9_-]+)*)\.?)"
                            R"((?::(?:[0-9]{1,5}|\*))?/?$)");
}

const Regex& ipv4_pattern() {
  static std::once_flag once;
  static core::redact::SharedRegex slot;
  return site_fixed_pattern(once, slot, R"(^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$)");
}

// The brackets are part of the match, and host_of keeps them in the host it returns.
const Regex& ipv6_host_pattern() {
  static std::once_flag once;
  static core::redact::SharedRegex slot;
  return site_fixed_pattern(once, slot, R"(^\[[0-9a-f:.]+\]$)");
}

// The groups of a match of the whole subject ("$" alone would also let a final line feed by).
std::optional<Regex::Groups> whole_match(const Regex& pattern, std::string_view subject) {
  auto found = pattern.find_groups(subject);
  // A search that failed and one that found nothing are treated alike: no match.
  if (!found || !*found) return std::nullopt;
  const auto& whole = (**found)[0];
  if (!whole || whole->start != 0 || whole->end != subject.size()) return std::nullopt;
  return std::move(**found);
}

// A group that took no part in the match gives an empty view. The view points into the subject,
// which has to outlive it.
std::string_view site_group_text(std::string_view subject, const std::optional<core::redact::RegexMatch>& group) {
  return group ? subject.substr(group->start, group->end - group->start) : std::string_view{};
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one part, which site_of relies on.
std::vector<std::string_view> site_split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto cut = text.find(separator);
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

std::string site_join(std::span<const std::string_view> labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += '.';
    out += labels[i];
  }
  return out;
}

// Finds a part anywhere in the text, not just as a whole word.
bool site_contains_any(std::string_view text, std::span<const std::string> parts) {
  return std::ranges::any_of(parts, [&](const std::string& part) { return text.find(part) != std::string_view::npos; });
}

bool site_contains_any(std::string_view text, const std::unordered_set<std::string>& parts) {
  return std::ranges::any_of(parts, [&](const std::string& part) { return text.find(part) != std::string_view::npos; });
}

std::unordered_set<std::string> site_word_set(std::vector<std::string> words) {
  return {std::make_move_iterator(words.begin()), std::make_move_iterator(words.end())};
}

}  // namespace

// Reads one list from script text without running it. A list that isn't found gives an empty
// result, not an error.
std::vector<std::string> parse_word_list(std::string_view text, std::string_view name) {
  // The whole declaration is searched for, so a mere use of the name elsewhere in the script isn't
  // taken for the list.
  const std::string head = "const " + std::string(name) + " = ";
  const auto start = text.find(head);
  if (start == std::string_view::npos) return {};
  const auto open = text.find('[', start);
  if (open == std::string_view::npos) return {};
  const auto close = text.find(']', open);
  if (close == std::string_view::npos) return {};
  const auto pieces = site_split(text.substr(open + 1, close - open - 1), '\'');
  std::vector<std::string> words;
  // Cutting at the quotes leaves the words at the odd places: 'a', 'b' splits into an empty piece,
  // a, a comma with a space, b and an empty piece, so 1 and 3 are the words.
  for (std::size_t i = 1; i < pieces.size(); i += 2) words.emplace_back(pieces[i]);
  return words;
}

// The names must match the script's declarations to the letter: a renamed list comes back empty,
// and its rule then finds nothing. The two lists kept as vectors are walked and searched for
// inside a name.
ScamWordLists parse_scam_word_lists(std::string_view text) {
  ScamWordLists lists;
  lists.odd_endings = site_word_set(parse_word_list(text, "ODD_ENDINGS"));
  lists.scam_parts = parse_word_list(text, "SCAM_PARTS");
  lists.scam_words = site_word_set(parse_word_list(text, "SCAM_WORDS"));
  lists.company_words = parse_word_list(text, "COMPANY_WORDS");
  lists.well_known = site_word_set(parse_word_list(text, "WELL_KNOWN"));
  lists.suffixes = site_word_set(parse_word_list(text, "SUFFIXES"));
  return lists;
}

const ScamWordLists& scam_word_lists() {
  // A local static, so the language runs the parse once even when threads race for it, and the
  // reference stays good until the program ends.
  static const ScamWordLists lists = parse_scam_word_lists(kSiteCheckScript);
  return lists;
}

// Example: "[*.]Shop.Example:443,*" is cut at the comma, lowered and matched, and gives
// "shop.example". A key that doesn't fit the pattern as a whole gives nothing.
std::optional<std::string> host_of(std::string_view key) {
  // Counted in UTF-16 units, not bytes, and on the whole key, before anything is cut off.
  if (text::utf8_to_utf16(key).size() > kSiteKeyUnitsLimit) return std::nullopt;
  // Without a comma, find gives npos and substr keeps the whole key; the next line works the same
  // way.
  key = key.substr(0, key.find(','));
  key = key.substr(0, key.find('^'));
  const std::string lowered = text::to_lowercase(key);
  auto groups = whole_match(chromium_site_pattern(), lowered);
  if (!groups || groups->size() < 3 || !(*groups)[2]) return std::nullopt;
  // Copied out, because the group is a view into the local lowered text.
  return std::string(site_group_text(lowered, (*groups)[2]));
}

// No value means the host is a name, not a number address. The IPv6 tests work on the text as
// written, without parsing the address.
std::optional<AddressKind> number_address_kind(std::string_view host) {
  if (whole_match(ipv6_host_pattern(), host)) {
    const std::string_view inner = host.substr(1, host.size() - 2);
    const bool local = inner == "::1" || inner.starts_with("fc") || inner.starts_with("fd") ||
                       (inner.size() >= 3 && inner.starts_with("fe") &&
                        std::string_view("89ab").find(inner[2]) != std::string_view::npos);
    return local ? AddressKind::local : AddressKind::public_address;
  }
  if (auto groups = whole_match(ipv4_pattern(), host)) {
    auto number = [&](std::size_t index) {
      const std::string_view digits = site_group_text(host, (*groups)[index]);
      int value = 0;
      // The pattern lets at most three digits through, so the value fits an int and the result
      // needs no check.
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
      return value;
    };
    const int a = number(1), b = number(2);
    const bool local = a == 10 || a == 127 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31) ||
                       (a == 169 && b == 254);
    return local ? AddressKind::local : AddressKind::public_address;
  }
  return std::nullopt;
}

// Gives the part of a host its owner registered: a known ending plus one label, or else the last
// two labels. For "a.b.co.uk", "b.co.uk" is no known ending but "co.uk" is, so the site is
// "b.co.uk".
std::string site_of(const ScamWordLists& lists, std::string_view host) {
  const auto labels = site_split(host, '.');
  const std::size_t n = labels.size();
  // Longer endings are tried first, so a three-label ending wins over a shorter one inside it.
  // Starting at n - 1 at most leaves a label in front for last(k + 1). A host of two labels, even
  // one that is itself a known ending, skips the loop.
  for (std::size_t k = std::min<std::size_t>(n - 1, 3); k >= 2 && n >= 3; --k) {
    if (lists.suffixes.contains(site_join(std::span(labels).last(k)))) return site_join(std::span(labels).last(k + 1));
  }
  return site_join(std::span(labels).last(std::min<std::size_t>(n, 2)));
}

// Guesses from the shape of a label whether a machine made it up: a long run of consonants, many
// changes between digits and other characters, or no vowels at all.
bool looks_random(std::string_view label) {
  std::u32string s;
  const std::u16string units = text::utf8_to_utf16(label);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair so that it counts as one character towards the length: D83D and
      // DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The ++i steps over the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    // Hyphens are dropped, so a run of consonants carries on across one.
    if (c != U'-') s.push_back(c);
  }
  std::size_t letters = 0, vowels = 0, run = 0, longest = 0, switches = 0;
  auto is_digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c >= U'a' && c <= U'z') {
      ++letters;
      // With y among the vowels, "rhythms" has a longest run of 4 and isn't taken for random.
      if (std::u32string_view(U"aeiouy").find(c) != std::u32string_view::npos) {
        ++vowels;
        run = 0;
      } else {
        longest = std::max(longest, ++run);
      }
    } else {
      run = 0;
    }
    // "a1b2c" changes at each step, four times in all, which is enough for the test below.
    if (i > 0 && is_digit(c) != is_digit(s[i - 1])) ++switches;
  }
  return (longest >= 6 && s.size() >= 7) || switches >= 4 || (vowels == 0 && letters >= 7);
}

// The early returns give an empty list, so a local address or a well-known site isn't marked even
// as recent. The other reasons add up, in a fixed order.
std::vector<std::string> scam_reasons(const ScamWordLists& lists, std::string_view host,
                                      std::optional<double> set_ms, double now) {
  std::vector<std::string> why;
  // A number address skips the name tests: its labels are digits and would say nothing.
  if (auto kind = number_address_kind(host)) {
    if (*kind == AddressKind::local) return why;
    why.emplace_back("number_address");
  } else {
    // Names without a dot and names under these endings belong to the local machine or network,
    // not to a public website.
    if (host.find('.') == std::string_view::npos || host.ends_with(".local") || host.ends_with(".localhost") ||
        host.ends_with(".home.arpa")) {
      return why;
    }
    const std::string site = site_of(lists, host);
    // Compared by the site, not the host: "mail.google.com" passes as google.com, while
    // "google.com.alerts.xyz" is judged as alerts.xyz.
    if (lists.well_known.contains(site)) return why;
    // For "shop.co.uk" the label is "shop" and the ending is "uk", the part after the last dot.
    const std::string_view label = std::string_view(site).substr(0, site.find('.'));
    const std::string_view ending = std::string_view(site).substr(site.rfind('.') + 1);
    std::vector<std::string_view> words;
    // Words are the unbroken runs of a to z, so "win-prize24" gives "win" and "prize".
    for (std::size_t at = 0; at < label.size();) {
      if (label[at] < 'a' || label[at] > 'z') {
        ++at;
        continue;
      }
      const std::size_t begin = at;
      while (at < label.size() && label[at] >= 'a' && label[at] <= 'z') ++at;
      words.push_back(label.substr(begin, at - begin));
    }
    // A company's name counts as a word of its own, or at the start with a scam word somewhere
    // after it. "apple-shop" and "applesupport" match; "applebees" and "pineapple" don't.
    const bool fake_company = std::ranges::any_of(lists.company_words, [&](const std::string& company) {
      if (std::ranges::find(words, company) != words.end()) return true;
      if (!label.starts_with(company)) return false;
      const std::string_view rest = label.substr(company.size());
      // Here the short scam words count inside the rest as well, because text glued to the
      // company's name has no word boundary to go by.
      return site_contains_any(rest, lists.scam_parts) || site_contains_any(rest, lists.scam_words);
    });
    if (fake_company) why.emplace_back("fake_company");
    // The short words must be whole words here: "win-now" matches through "win", while "winter"
    // doesn't.
    if (site_contains_any(label, lists.scam_parts) ||
        std::ranges::any_of(words, [&](std::string_view word) { return lists.scam_words.contains(std::string(word)); })) {
      why.emplace_back("scam_words");
    }
    if (lists.odd_endings.contains(std::string(ending))) why.emplace_back("odd_ending");
    if (looks_random(label)) why.emplace_back("random_name");
  }
  // Recent is added to another reason and doesn't stand alone. The time may lie up to a day ahead
  // of now and must be less than 30 days back; exactly 30 days is too old.
  if (!why.empty() && set_ms && *set_ms <= now + kSiteDayMs && now - *set_ms < kSiteRecentMs) why.emplace_back("recent");
  return why;
}

SiteVerdict site_verdict(const ScamWordLists& lists, std::string_view host, std::optional<double> set_ms, double now) {
  SiteVerdict verdict{.why = scam_reasons(lists, host, set_ms, now)};
  verdict.site = number_address_kind(host) ? std::string(host) : site_of(lists, host);
  // Being recent isn't a ground for flagging by itself, and this test keeps to that whatever order
  // the reasons come in.
  verdict.flagged = std::ranges::any_of(verdict.why, [](const std::string& reason) { return reason != "recent"; });
  return verdict;
}

// Uses the built-in lists, so the first call also pays for parsing them.
SiteVerdict site_verdict(std::string_view host, std::optional<double> set_ms, double now) {
  return site_verdict(scam_word_lists(), host, set_ms, now);
}

}  // namespace mendly::app::functions
