/*
 * Checks Wi-Fi and printer names given as parameters, and handles the alias tokens, such as
 * WIFI_1, that stand for names. declared_private_params builds the list of declared members from
 * which check_private_params learns each member's kind. That function puts a fixed placeholder
 * token in place of each real name, while ask_alias_resolver works the other way and puts the
 * resolver's answer in place of a token. has_misplaced_alias finds tokens where no fitting kind is
 * declared, and reject_alias_params reports where they sit. Refusals come back as bad_params
 * outcomes, apart from a failed lookup, which has its own code.
 */
#include "mendly/common/private_params.h"

#include <fmt/format.h>

#include <array>

#include "mendly/base/text.h"

namespace mendly::common {
namespace {

struct AliasKindNames {
  AliasKind kind;
  std::string_view prefix;  // in tokens
  std::string_view stored;  // in the alias table's kind column
};

// A new AliasKind needs a row here, or its names come back empty and its tokens are not
// recognised. The array size must equal the number of rows: a spare row would have an empty
// prefix, and "_1" would then parse as a token.
constexpr std::array<AliasKindNames, 6> kAliasKindNames = {{
    {AliasKind::wifi, "WIFI", "wifi"},
    {AliasKind::user, "USER", "user"},
    {AliasKind::host, "HOST", "host"},
    {AliasKind::serial, "SERIAL", "serial"},
    {AliasKind::mac, "MAC", "mac"},
    {AliasKind::printer, "PRINTER", "printer"},
}};

// Only Wi-Fi and printer names can be declared, so USER, HOST, SERIAL and MAC tokens fit nowhere,
// and where nothing is declared no token fits.
[[nodiscard]] bool token_fits(AliasKind token, std::optional<PrivateParamKind> declared) noexcept {
  if (!declared) return false;
  return (*declared == PrivateParamKind::wifi && token == AliasKind::wifi) ||
         (*declared == PrivateParamKind::printer && token == AliasKind::printer);
}

[[nodiscard]] FunctionOutcome bad_params_private_params(std::string message) {
  return error_outcome("bad_params", message);
}

// Control and format characters and the line and paragraph separators (Unicode 16), except the
// zero-width non-joiner and joiner, which some scripts need inside names.
[[nodiscard]] bool is_refused_char(char32_t c) noexcept {
  struct Range {
    char32_t first;
    char32_t last;
  };
  // Both ends of a range are included. The joiners U+200C and U+200D pass because they fall in the
  // gap between the entries for 200B and 200E.
  static constexpr Range kRanges[] = {
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200B},   {0x200E, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const Range& range : kRanges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

[[nodiscard]] bool has_refused_char(std::string_view text) noexcept {
  while (!text.empty()) {
    // ASCII, most names, without decoding: only the C0 controls and DEL are refused there.
    if (const auto byte = static_cast<unsigned char>(text.front()); byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) return true;
      text.remove_prefix(1);
      continue;
    }
    const auto decoded = base::text::decode_utf8_char(text);
    if (decoded.valid && is_refused_char(decoded.value)) return true;
    // The loop ends only if the decoder reports a length of at least 1, also for bytes that do not
    // decode.
    text.remove_prefix(decoded.length);
  }
  return false;
}

// The limit counts characters, not bytes, and an empty part fails.
[[nodiscard]] bool plain_printer_part(std::string_view part, std::size_t max_chars) noexcept {
  if (part.find_first_of("\\,") != std::string_view::npos) return false;
  const std::size_t chars = base::text::count_chars(part);
  return chars >= 1 && chars <= max_chars;
}

}  // namespace

std::string_view alias_kind_name(AliasKind kind) noexcept {
  for (const auto& names : kAliasKindNames) {
    if (names.kind == kind) return names.prefix;
  }
  return "";
}

std::string_view alias_kind_stored_name(AliasKind kind) noexcept {
  for (const auto& names : kAliasKindNames) {
    if (names.kind == kind) return names.stored;
  }
  return "";
}

// The match is exact and case-sensitive: "wifi" is found, "WIFI" is not.
std::optional<AliasKind> alias_kind_from_stored_name(std::string_view stored) noexcept {
  for (const auto& names : kAliasKindNames) {
    if (names.stored == stored) return names.kind;
  }
  return std::nullopt;
}

std::string_view private_param_kind_name(PrivateParamKind kind) noexcept {
  return kind == PrivateParamKind::wifi ? "wifi" : "printer";
}

// The number is the same for each value, so two Wi-Fi members both become WIFI_1. The text must
// remain a token that parse_alias_token accepts for the same kind.
std::string_view placeholder_token(PrivateParamKind kind) noexcept {
  return kind == PrivateParamKind::wifi ? "WIFI_1" : "PRINTER_1";
}

// The whole text must be a known prefix, an underscore and 1 to 6 ASCII digits. WIFI_12 splits
// into WIFI and 12 and is accepted; wifi_1, WIFI_1234567 and WIFI_1_2 are not, the last because
// the split is at the first underscore and leaves "1_2" as digits. The number itself is not
// returned.
std::optional<AliasKind> parse_alias_token(std::string_view text) noexcept {
  const std::size_t underscore = text.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = text.substr(0, underscore);
  const std::string_view digits = text.substr(underscore + 1);
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  for (const auto& names : kAliasKindNames) {
    if (prefix == names.prefix) return names.kind;
  }
  return std::nullopt;
}

// One unknown kind fails the whole call and no partial list is returned. The prefix serves only to
// show the member's path in the message.
OutcomeResult<DeclaredPrivateParams> declared_private_params(
    const std::map<std::string, std::string>& aliases, std::string_view prefix) {
  DeclaredPrivateParams declared;
  declared.reserve(aliases.size());
  for (const auto& [name, kind] : aliases) {
    if (kind == "wifi") {
      declared.emplace_back(name, PrivateParamKind::wifi);
    } else if (kind == "printer") {
      declared.emplace_back(name, PrivateParamKind::printer);
    } else {
      return std::unexpected(bad_params_private_params(fmt::format(
          "{}/{} holds a kind of name ({}) this version of Mendly does not know", prefix, name, kind)));
    }
  }
  return declared;
}

std::optional<PrivateParamKind> declared_kind(const DeclaredPrivateParams& declared,
                                              std::string_view name) noexcept {
  for (const auto& [n, kind] : declared) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

// The declared kind applies to the value itself and not to what it contains: with Wi-Fi declared,
// "WIFI_1" is in place but ["WIFI_1"] is misplaced. Object keys are not examined, only their
// values.
bool has_misplaced_alias(const nlohmann::json& value, std::optional<PrivateParamKind> declared) noexcept {
  if (value.is_string()) {
    const auto token = parse_alias_token(value.get_ref<const std::string&>());
    return token && !token_fits(*token, declared);
  }
  if (value.is_array() || value.is_object()) {
    for (const auto& element : value) {
      if (has_misplaced_alias(element, std::nullopt)) return true;
    }
  }
  return false;
}

OutcomeResult<void> reject_alias_params(const nlohmann::json& value, std::string_view path,
                                        std::optional<PrivateParamKind> declared) {
  // This test spares the path formatting below when there is nothing to report. The walk then
  // stops at the first misplaced token, with a path such as params/list/0.
  if (!has_misplaced_alias(value, declared)) return {};
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const auto token = parse_alias_token(text);
    if (token && !token_fits(*token, declared)) {
      return std::unexpected(bad_params_private_params(
          fmt::format("{} is {}, an alias that does not name what it takes", path, text)));
    }
    return {};
  }
  if (value.is_array()) {
    std::size_t index = 0;
    for (const auto& element : value) {
      auto checked = reject_alias_params(element, fmt::format("{}/{}", path, index), std::nullopt);
      if (!checked) return checked;
      ++index;
    }
    return {};
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      auto checked = reject_alias_params(member, fmt::format("{}/{}", path, key), std::nullopt);
      if (!checked) return checked;
    }
  }
  return {};
}

// Strings that are not tokens, and values that are not strings, stay as they are. The answer has
// two layers: an error means the lookup itself failed, an empty optional means the token names
// nothing, and otherwise the name replaces the token. The token's prefix is not compared with the
// kind here; that comparison belongs to reject_alias_params.
OutcomeResult<void> ask_alias_resolver(nlohmann::json& value, PrivateParamKind kind, std::string_view path,
                                       const AliasResolver& resolver) {
  if (!value.is_string()) return {};
  const std::string token = value.get<std::string>();
  if (!parse_alias_token(token)) return {};
  // With no resolver set, each token counts as unknown and gives bad_params, not
  // alias_lookup_failed.
  AliasAnswer answer = resolver ? resolver(kind, token) : AliasAnswer{std::nullopt};
  if (!answer) return std::unexpected(error_outcome("alias_lookup_failed", answer.error()));
  if (!*answer) {
    return std::unexpected(bad_params_private_params(
        fmt::format("{} is {}, which names nothing this computer knows", path, token)));
  }
  value = std::move(**answer);
  return {};
}

// The object is changed in place, so after an error the members visited earlier may already hold
// placeholders. Anything but an object is accepted untouched.
OutcomeResult<void> check_private_params(nlohmann::json& object, const DeclaredPrivateParams& declared,
                                         std::string_view prefix, Platform platform) {
  if (!object.is_object()) return {};
  for (auto& [key, value] : object.items()) {
    const auto kind = declared_kind(declared, key);
    if (!kind) {
      if (!has_misplaced_alias(value, std::nullopt)) continue;
      auto checked = reject_alias_params(value, fmt::format("{}/{}", prefix, key), std::nullopt);
      if (!checked) return checked;
      continue;
    }
    // A declared member may be null, and it stays null instead of getting a placeholder.
    if (value.is_null()) continue;
    if (!value.is_string())
      return std::unexpected(bad_params_private_params(fmt::format("{}/{} is not a name", prefix, key)));
    if (const auto broken = check_alias_value(*kind, value.get_ref<const std::string&>(), platform)) {
      return std::unexpected(bad_params_private_params(fmt::format("{}/{} {}", prefix, key, *broken)));
    }
    // The check above has to come first, since the real name is gone from the object after this: a
    // Wi-Fi member "HomeNet" now reads "WIFI_1".
    value = std::string(placeholder_token(*kind));
  }
  return {};
}

// An empty result means the name is acceptable. Otherwise the text is a phrase that
// check_private_params puts after the member's path, so new messages should start with a verb. The
// views point at string literals and stay valid after the return.
std::optional<std::string_view> check_alias_value(PrivateParamKind kind, std::string_view value,
                                                  Platform platform) noexcept {
  if (has_refused_char(value)) return "holds a control, separator or format character";
  if (kind == PrivateParamKind::wifi) {
    // The limit is in bytes: ten three-byte characters take 30 and pass, eleven take 33 and do
    // not.
    if (value.empty() || value.size() > 32) return "is not 1 to 32 bytes long, as a Wi-Fi network's name is";
    return std::nullopt;
  }
  if (platform == Platform::windows) {
    if (value.size() >= 2 && value.starts_with("\\\\")) {
      const std::string_view rest = value.substr(2);
      const std::size_t split = rest.find('\\');
      // The test for a missing backslash must come first, because npos + 1 wraps to 0 and the
      // second part would then be the whole rest. \\pc1\Laser splits into pc1 and Laser; \\pc1 has
      // no second part, and \\pc1\a\b fails because its second part still holds a backslash.
      if (split == std::string_view::npos || !plain_printer_part(rest.substr(0, split), 255) ||
          !plain_printer_part(rest.substr(split + 1), 220)) {
        return "is not a shared printer's name as Windows writes one (\\\\computer\\printer)";
      }
      return std::nullopt;
    }
    if (!plain_printer_part(value, 220)) {
      return "is not 1 to 220 characters without \\ or a comma, as a printer's name on Windows is";
    }
    return std::nullopt;
  }
  // Platforms other than Windows all take this path. Ruling out an empty name here also makes the
  // front() calls below valid.
  if (value.empty() || value.size() > 127) return "is not 1 to 127 bytes long, as a printer's queue name is";
  if (value.front() == '-' || value.front() == '.')
    return "starts with - or ., which no printer's queue name may";
  if (value.find_first_of(" \"#'/?\\") != std::string_view::npos) {
    return "holds a character CUPS never puts in a queue's name";
  }
  return std::nullopt;
}

}  // namespace mendly::common
