/*
 * Turns the bytes of an HTTP answer into UTF-8 text, choosing the encoding much as a browser does.
 * decode_answer_text looks for a byte order mark first, then for a charset in the content type,
 * and otherwise takes UTF-8. The charset passes through content_type_charset and
 * encoding_for_label, whose table maps many labels to a few encoding names. Common encodings are
 * decoded here and the remaining ones go to ICU. Nothing fails outwards: malformed input becomes
 * U+FFFD, and an encoding ICU cannot handle falls back to UTF-8.
 */
#include "answer_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mendly/base/text.h"

namespace mendly::app::core::auth {
namespace {

// One row of the lookup table. The label must be lowercase, because encoding_for_label lowers its
// key before comparing. The encoding must be spelled exactly as decode_answer_text and
// icu_converter_name compare it, capitals included.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// The label table of the WHATWG Encoding Standard, sorted by label for the lookup.
constexpr auto kLabels = std::to_array<Label>({
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"chinese", "GBK"},
    {"cn-big5", "Big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "Big5"},
    {"cseuckr", "EUC-KR"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GBK"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "Shift_JIS"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "EUC-KR"},
    {"gb18030", "gb18030"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GBK"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8-I"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"replacement", "replacement"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "Shift_JIS"},
    {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "Big5"},
});

// Includes the form feed, which is_http_white_space leaves out: this set is for encoding labels,
// the other for header parameters.
constexpr bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
constexpr bool is_http_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns a view into the given text, so it must not outlive that text. Text made up of spaces
// alone gives an empty view.
std::string_view trim(std::string_view text, bool (*is_space)(char)) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// windows-1252 bytes 0x80 to 0x9F; the rest of the encoding is Latin-1. The Encoding Standard
// keeps the five unassigned bytes as their C1 controls.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Every byte gives exactly one character, so this cannot fail. Byte 0x80 takes entry 0 of the
// table, U+20AC, which is three bytes in UTF-8; byte 0xE9 becomes U+00E9. The reserve is therefore
// a lower bound, and the string grows when needed.
std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else if (byte < 0xA0) {
      base::text::append_utf8(out, kWindows1252High[byte - 0x80]);
    } else {
      // From 0xA0 up the byte value is itself the code point, as in Latin-1.
      base::text::append_utf8(out, byte);
    }
  }
  return out;
}

// ASCII stays as it is, and the upper half moves into the private use area: 0x80 becomes U+F780
// and 0xFF becomes U+F7FF. Each byte can thus be recovered from the text.
std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    base::text::append_utf8(out, byte < 0x80 ? char32_t{byte} : static_cast<char32_t>(0xF780 + byte - 0x80));
  }
  return out;
}

enum class Endian { little, big };

// Unpaired surrogates and an odd last byte become U+FFFD, as the Encoding Standard's decoder does.
std::string decode_utf16(std::string_view bytes, Endian endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Testing i + 1 keeps the second read inside the text. With 5 bytes the loop makes two units and
  // leaves the last byte for the check after it.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
    units.push_back(static_cast<char16_t>(endian == Endian::little ? (b << 8) | a : (a << 8) | b));
  }
  std::string out = base::text::utf16_to_utf8(units);
  if (bytes.size() % 2 != 0) base::text::append_utf8(out, base::text::kReplacementCharacter);
  return out;
}

// ICU's names of the converters for the remaining encodings.
std::string_view icu_converter_name(std::string_view encoding) {
  // ISO-8859-8-I uses the same byte table as ISO-8859-8; the two differ only in the direction in
  // which the text is laid out, which does not matter for decoding.
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  if (encoding == "Big5") return "Big5-HKSCS";
  // The web's EUC-KR and Shift_JIS cover the larger Windows code pages, so the converters for
  // those are asked for.
  if (encoding == "EUC-KR") return "windows-949";
  if (encoding == "Shift_JIS") return "windows-31j";
  if (encoding == "gb18030") return "GB18030";
  return encoding;
}

// Writes U+FFFD for every malformed or unmapped sequence, whatever the code page's own
// substitution character is.
void replacement_callback(const void* /*context*/, UConverterToUnicodeArgs* args, const char* /*bytes*/,
                          int32_t /*length*/, UConverterCallbackReason reason, UErrorCode* error) {
  // ICU numbers the three faults in the input (unassigned, illegal, irregular) before the other
  // reasons, so this comparison lets just the faults through. For these the error is cleared
  // below, which tells ICU to go on after the bad sequence and not to stop the conversion.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *error = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  // The 0 is the offset of the source position, which matters only to a caller that asks for
  // offsets; decode_with_icu passes none.
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// Lets unique_ptr close the converter on each way out of decode_with_icu, the early returns
// included.
struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};

// Decodes the whole text in one call. An empty result means that ICU could not open the converter,
// set the callback or finish the conversion; it does not mean malformed input, which
// replacement_callback turns into U+FFFD.
std::optional<std::string> decode_with_icu(std::string_view bytes, std::string_view encoding) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string name{icu_converter_name(encoding)};
  std::unique_ptr<UConverter, ConverterCloser> converter{ucnv_open(name.c_str(), &status)};
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), replacement_callback, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Room for two UTF-16 units per byte and 16 more, so 10 bytes get 36 units. There is no loop
  // that enlarges the buffer: if it were too small, ICU would report an overflow and the function
  // would return nothing.
  std::u16string units(bytes.size() * 2 + 16, u'\0');
  UChar* target = reinterpret_cast<UChar*>(units.data());
  UChar* const target_end = target + units.size();
  const char* source = bytes.data();
  // ICU moves target and source forward as it works. Flush marks this as the end of the input, so
  // a multibyte character cut off at the end is reported to the callback and not held back for a
  // next call.
  ucnv_toUnicode(converter.get(), &target, target_end, &source, bytes.data() + bytes.size(), nullptr,
                 /*flush=*/true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // target now stands just after the last unit written, so its distance from the start is the
  // length of the result.
  units.resize(static_cast<std::size_t>(target - reinterpret_cast<UChar*>(units.data())));
  return base::text::utf16_to_utf8(units);
}

}  // namespace

// Finds the encoding for a label regardless of case and surrounding white space: " UTF8 " becomes
// "utf8" and gives "UTF-8". The result points into the constant table, so it stays valid after the
// label is gone. An unknown or empty label gives nothing.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const std::string lowered = base::text::ascii_lowercase(trim(
      label, +[](char c) { return is_ascii_white_space(c); }));
  // The binary search relies on kLabels being in byte order, where digits come before the
  // underscore: "gb2312" stands before "gb_2312". A new label put in the wrong place may not be
  // found, and may hide others.
  const auto it =
      std::lower_bound(kLabels.begin(), kLabels.end(), lowered,
                       [](const Label& entry, const std::string& key) { return entry.label < key; });
  // lower_bound gives the first entry not less than the key, which may be a different label, so
  // equality has to be checked.
  if (it == kLabels.end() || it->label != lowered) return std::nullopt;
  return it->encoding;
}

// Picks the charset out of a content type: text/html; charset="utf-8" gives utf-8. The value is
// returned as written, and whether it names a known encoding is left to encoding_for_label.
std::optional<std::string> content_type_charset(std::string_view content_type) {
  // Parameters follow the first ";"; the first "charset" wins, as in the MIME Sniffing Standard.
  std::size_t pos = content_type.find(';');
  if (pos == std::string_view::npos) return std::nullopt;
  ++pos;
  // Gives the position just after the next semicolon, or the end of the text if there is none,
  // which ends the outer loop.
  const auto next_parameter = [&](std::size_t from) {
    const std::size_t semicolon = content_type.find(';', from);
    return semicolon == std::string_view::npos ? content_type.size() : semicolon + 1;
  };
  while (pos < content_type.size()) {
    while (pos < content_type.size() && is_http_white_space(content_type[pos])) ++pos;
    const std::size_t name_end = content_type.find_first_of(";=", pos);
    // With neither a semicolon nor an equals sign left, the rest is a name without a value, so
    // there is nothing more to find.
    if (name_end == std::string_view::npos) break;
    // Only the space before a name is skipped. In "charset =x" the name keeps its trailing space
    // and does not match.
    const std::string name = base::text::ascii_lowercase(content_type.substr(pos, name_end - pos));
    // A parameter without a value is passed over, and the search goes on after its semicolon.
    if (content_type[name_end] == ';') {
      pos = name_end + 1;
      continue;
    }
    pos = name_end + 1;
    std::string value;
    if (pos < content_type.size() && content_type[pos] == '"') {
      ++pos;
      // Inside quotes a semicolon belongs to the value, and a backslash makes the next character
      // count literally, so an escaped quote does not end it. Without a closing quote the value
      // runs to the end of the text.
      while (pos < content_type.size() && content_type[pos] != '"') {
        if (content_type[pos] == '\\' && pos + 1 < content_type.size()) ++pos;
        value.push_back(content_type[pos]);
        ++pos;
      }
      // Whatever stands between the closing quote and the next semicolon is ignored.
      pos = next_parameter(pos);
    } else {
      const std::size_t end = next_parameter(pos);
      std::string_view raw = content_type.substr(pos, end - pos);
      // end lies just after the semicolon, so the cut piece still carries it. The last parameter
      // has none to remove.
      if (raw.ends_with(';')) raw.remove_suffix(1);
      value = std::string{trim(
          raw, +[](char c) { return is_http_white_space(c); })};
      pos = end;
    }
    // An empty value does not count: in "a/b; charset=; charset=utf-8" the second one is returned.
    if (name == "charset" && !value.empty()) return value;
  }
  return std::nullopt;
}

std::string decode_answer_text(std::string_view body, std::optional<std::string_view> content_type) {
  // A byte order mark wins over the content type and is not part of the text. The three marks
  // begin with different bytes, so at most one of them can match.
  if (body.starts_with("\xEF\xBB\xBF")) return base::text::decode_utf8_lossy(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), Endian::little);
  if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), Endian::big);

  // Stays in force when there is no content type, no charset in it, or a label the table does not
  // know.
  std::string_view encoding = "UTF-8";
  if (content_type) {
    if (const auto charset = content_type_charset(*content_type)) {
      if (const auto known = encoding_for_label(*charset)) encoding = *known;
    }
  }
  if (encoding == "UTF-8") return base::text::decode_utf8_lossy(body);
  // Labels such as "iso-8859-1" and "us-ascii" lead here too, since the table maps them to
  // windows-1252.
  if (encoding == "windows-1252") return decode_windows_1252(body);
  if (encoding == "UTF-16LE") return decode_utf16(body, Endian::little);
  if (encoding == "UTF-16BE") return decode_utf16(body, Endian::big);
  if (encoding == "x-user-defined") return decode_x_user_defined(body);
  // The replacement encoding is never really decoded: a body of any length becomes one U+FFFD,
  // written here as its three UTF-8 bytes, and an empty body stays empty.
  if (encoding == "replacement") return body.empty() ? std::string{} : std::string{"\xEF\xBF\xBD"};
  if (auto decoded = decode_with_icu(body, encoding)) return std::move(*decoded);
  // Reached only when ICU gave no result. The body is then read as UTF-8 with its faults replaced,
  // so the caller still gets text.
  return base::text::decode_utf8_lossy(body);
}

}  // namespace mendly::app::core::auth
