/*
 * Decides whether two pieces of text name the same printer, device or host, and normalizes such
 * text for comparison. Printer names are lowercased, stripped of driver wording and split into a
 * maker, plain words and model tokens; the model comparisons work on that parsed form alone. The
 * UUID, host-name, device-key and text-cleaning helpers are independent of the parser. The
 * functions keep no state, but the two-name comparisons depend on argument order.
 */
#include "mendly/app/functions/windows/printers/lookup/name_matching.h"

#include <algorithm>
#include <array>

#include "mendly/base/crypto.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

// Applied before tokenizing, because the hyphen or space would otherwise split the maker into two
// words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kMakerSpellings = {{
    {"hewlett-packard", "hp"},
    {"hewlett packard", "hp"},
}};
constexpr std::string_view kCutMarkers[] = {"-airprint", " - ipp everywhere", ","};
// Dropped from names before model parsing; otherwise entries with digits, such as "pcl6" or "ps3",
// would be taken for models.
constexpr std::string_view kDriverWords[] = {
    "pcl",    "pcl3",    "pcl3gui",  "pcl5",       "pcl5c",     "pcl5e",      "pcl6",
    "pclxl",  "ps",      "ps3",      "postscript", "xps",       "gdi",        "v3",
    "v4",     "class",   "driver",   "drivers",    "universal", "printing",   "upd",
    "series", "printer", "airprint", "mopria",     "ipp",       "everywhere", "wsd",
};
constexpr std::string_view kMakers[] = {
    "hp",      "oki",     "dell",    "fuji",    "utax",    "canon",   "epson",    "xerox",
    "ricoh",   "sharp",   "kodak",   "konica",  "pantum",  "lenovo",  "sindoh",   "brother",
    "samsung", "lexmark", "kyocera", "minolta", "toshiba", "fujitsu", "fujifilm", "panasonic",
};
// Twelve digits fit easily in 64 bits, so the number can be built without an overflow check.
constexpr std::size_t kMaxModelDigits = 12;
constexpr std::uint64_t kMaxRangeSpan = 100;

bool is_ascii_alnum_name_matching(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex_name_matching(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
}


template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&table)[N]) {
  return std::ranges::find(table, word) != std::end(table);
}

struct NameToken {
  std::string text;
  // True when a single hyphen directly links this token to the next one, as in "4000-4050"; the
  // parser needs this to recognize a model range.
  bool hyphen_joined = false;
};

// Splits on everything that isn't an ASCII letter or digit, including the bytes of non-ASCII
// characters. Tokens are therefore never empty.
std::vector<NameToken> name_tokens(std::string_view text) {
  std::vector<NameToken> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_alnum_name_matching(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_ascii_alnum_name_matching(text[i])) ++i;
    const bool joined = i + 1 < text.size() && text[i] == '-' && is_ascii_alnum_name_matching(text[i + 1]);
    tokens.push_back({std::string(text.substr(start, i - start)), joined});
  }
  return tokens;
}

// Tokens of one or two characters must be identical. Longer ones need the same prefix and number,
// and one suffix must begin the other: "m404" agrees with "m404dn", but "m404n" doesn't. If m is a
// range, n's number must fall inside it and suffixes are ignored, so "4000-4050" accepts "4020dn".
// A range in n matches only identical text.
bool models_agree(const ModelToken& m, const ModelToken& n) {
  if (m.text.size() <= 2) return m.text == n.text;
  if (m.text == n.text) return true;
  const bool n_single = n.number == n.number_hi;
  if (m.number == m.number_hi) {
    return n_single && n.prefix == m.prefix && n.number == m.number &&
           (n.suffix.starts_with(m.suffix) || m.suffix.starts_with(n.suffix));
  }
  return n_single && n.prefix == m.prefix && n.number >= m.number && n.number <= m.number_hi;
}

// Short tokens such as "3" are too common to identify a model, so at least one of three or more
// characters is required.
bool has_long_model(const ParsedName& parsed) {
  return std::ranges::any_of(parsed.models, [](const ModelToken& m) { return m.text.size() >= 3; });
}

// A fully qualified name may end in a dot; removing it first lets the ".local" test see the real
// ending.
std::string strip_trailing_dots_lower(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return base::text::ascii_lowercase(text);
}

}  // namespace

// Accepts one run of digits with optional text around it: "m404dn" gives prefix "m", number 404
// and suffix "dn". A second run of digits, as in "a4b5", makes the token a plain word. A single
// model has number equal to number_hi.
std::optional<ModelToken> parse_model_token(std::string_view token) {
  const auto digit = std::ranges::find_if(token, is_ascii_digit);
  if (digit == token.end()) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(digit - token.begin());
  std::size_t end = start;
  while (end < token.size() && is_ascii_digit(token[end])) ++end;
  const std::string_view digits = token.substr(start, end - start);
  const std::string_view suffix = token.substr(end);
  if (digits.size() > kMaxModelDigits || std::ranges::any_of(suffix, is_ascii_digit)) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  return ModelToken{.prefix = std::string(token.substr(0, start)),
                    .suffix = std::string(suffix),
                    .text = std::string(token),
                    .number = number,
                    .number_hi = number};
}

// The order of steps matters: makers are unified and trailing driver text cut before bracketed
// remarks are removed, and only then is the text split into tokens.
ParsedName parse_printer_name(std::string_view input) {
  std::string text = base::text::to_lowercase(input);
  for (const auto& [from, to] : kMakerSpellings) base::text::replace_all(text, from, to);
  for (std::string_view marker : kCutMarkers) {
    if (const auto at = text.find(marker); at != std::string::npos) text.resize(at);
  }
  const std::string_view trimmed = base::text::trim_text(text);
  // A name that starts and ends with parentheses keeps its contents, since removing them could
  // leave nothing to compare.
  const bool wrapped = trimmed.starts_with('(') && trimmed.ends_with(')');
  if (!wrapped) {
    std::string kept;
    int depth = 0;
    for (char c : text) {
      if (c == '(' || c == '[') {
        ++depth;
      } else if (c == ')' || c == ']') {
        // Clamped at zero so that a stray closing bracket doesn't hide the text after it. An
        // opening bracket that is never closed drops the rest of the name.
        depth = std::max(0, depth - 1);
      } else if (depth == 0) {
        kept.push_back(c);
      }
    }
    text = std::move(kept);
  }

  ParsedName parsed;
  const auto tokens = name_tokens(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i].text;
    // Skips a driver language together with its separate version: the "6" of "pcl 6" would
    // otherwise be stored as a model.
    if ((token == "ps" || token == "pcl") && i + 1 < tokens.size() && tokens[i + 1].text.size() <= 2 &&
        is_ascii_digit(tokens[i + 1].text.front())) {
      ++i;
      continue;
    }
    if (one_of(token, kDriverWords)) continue;
    if (auto m = parse_model_token(token)) {
      // Joins "4000-4050" into one range from 4000 to 4050. The second part may omit the prefix,
      // as in "m404-405". If the numbers don't rise or are more than 100 apart, the first token is
      // stored alone and the next one is parsed in its own turn.
      if (tokens[i].hyphen_joined && i + 1 < tokens.size()) {
        auto n = parse_model_token(tokens[i + 1].text);
        if (n && (n->prefix == m->prefix || n->prefix.empty()) && n->number > m->number &&
            n->number - m->number <= kMaxRangeSpan) {
          parsed.models.push_back(ModelToken{.prefix = m->prefix,
                                             .suffix = {},
                                             .text = m->text + "-" + n->text,
                                             .number = m->number,
                                             .number_hi = n->number});
          ++i;
          continue;
        }
      }
      parsed.models.push_back(std::move(*m));
      continue;
    }
    // The maker is recognized only ahead of any other word or model. Later repeats of it are
    // dropped, while a different maker's name further on counts as an ordinary word.
    if (parsed.maker) {
      if (token != *parsed.maker) parsed.words.push_back(token);
    } else if (parsed.words.empty() && parsed.models.empty() && one_of(token, kMakers)) {
      parsed.maker = token;
    } else {
      parsed.words.push_back(token);
    }
  }
  return parsed;
}

bool has_model_words(std::string_view text) {
  const ParsedName parsed = parse_printer_name(text);
  return has_long_model(parsed) && (parsed.maker || !parsed.words.empty());
}

// Every plain word of the first name must occur in the second, which may have more. "HP LaserJet
// M404" matches "HP LaserJet Pro M404dn", but not the other way round, because "pro" is missing
// there. Both names need a long model and a maker or word.
bool same_printer_model(std::string_view a_text, std::string_view b_text) {
  const ParsedName a = parse_printer_name(a_text);
  const ParsedName b = parse_printer_name(b_text);
  if (!has_long_model(a) || !(a.maker || !a.words.empty()) || !has_long_model(b)) return false;
  if (!b.maker && b.words.empty()) return false;
  // A missing maker on either side isn't a conflict; only two different ones are.
  if (a.maker && b.maker && *a.maker != *b.maker) return false;
  for (const auto& word : a.words) {
    if (std::ranges::find(b.words, word) == b.words.end()) return false;
  }
  for (const auto& m : a.models) {
    for (const auto& n : b.models) {
      if (models_agree(m, n)) return true;
    }
  }
  return false;
}

// Cuts to max_chars before trimming, so the result can be shorter than the limit. Control
// characters become spaces rather than disappearing, which keeps the words around them apart.
std::string normalize_words(std::string_view text, std::size_t max_chars) {
  const std::string taken = base::text::take_chars(text, max_chars);
  std::string out;
  std::string_view rest(taken);
  while (!rest.empty()) {
    const auto c = base::text::decode_utf8_char(rest);
    if (c.valid && (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F))) {
      out.push_back(' ');
    } else {
      out.append(rest.substr(0, c.length));
    }
    rest.remove_prefix(c.length);
  }
  return std::string(base::text::trim_text(out));
}

// Accepts the bare 36-character form or the same with "urn:uuid:" in front (9 + 36 = 45) and
// returns the bare form in lowercase, so results can be compared directly.
std::optional<std::string> normalize_uuid(std::string_view text) {
  std::string t = base::text::ascii_lowercase(base::text::trim_text(text));
  if (t.size() <= 8) return std::nullopt;
  if (t.starts_with("urn:uuid:")) {
    if (t.size() != 45) return std::nullopt;
    t.erase(0, 9);
  } else if (t.size() != 36) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_ascii_hex_name_matching(t[i])) return std::nullopt;
  }
  return t;
}

// Derives a short id from the hash of scope and name, so the same pair gives the same id on each
// run without showing the scope. The scope is trimmed and lowercased, but the name is used as is,
// so a change in its case changes the id. A blank scope gives no id.
std::optional<std::string> device_key(std::string_view scope, std::string_view name) {
  const std::string_view trimmed = base::text::trim_text(scope);
  if (trimmed.empty()) return std::nullopt;
  const std::string joined = base::text::ascii_lowercase(trimmed) + "|" + std::string(name);
  return base::crypto::sha256_hex(joined).substr(0, 12);
}

bool same_host_name(std::string_view a_text, std::string_view b_text) {
  std::string a = strip_trailing_dots_lower(a_text);
  std::string b = strip_trailing_dots_lower(b_text);
  if (a.empty() || b.empty()) return false;
  if (a.ends_with(".local")) a.resize(a.size() - 6);
  if (b.ends_with(".local")) b.resize(b.size() - 6);
  if (a == b) return true;
  // A dotless second name is compared with the first label of the first: "printer.lan" matches
  // "printer", while the reverse order doesn't.
  if (b.find('.') == std::string::npos) return a.substr(0, a.find('.')) == b;
  return false;
}

// Strips parentheses of either kind from the ends without pairing them; those inside the text
// stay, so "(a) b" becomes "a) b".
std::string trim_parens(std::string_view text) {
  while (!text.empty() && (text.front() == '(' || text.front() == ')')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '(' || text.back() == ')')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace mendly::app::functions
