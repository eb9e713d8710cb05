// The IPP client's request bytes and its decoders of HTTP and IPP answers, and the supply
// entries printer.supplies makes of a printer's markers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <span>
#include <string>

#include "mendly/app/functions/windows/supplies/ipp_client.h"
#include "mendly/app/functions/windows/supplies/supplies.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// An attribute line as an IPP answer carries it.
std::string attr(std::uint8_t tag, std::string_view name, std::string_view value) {
  // With an empty name the value is added to the attribute before it; the tests build their lists
  // this way.
  std::string out;
  put_ipp_attribute(out, tag, name, value);
  return out;
}
std::string int_value(std::int32_t n) {
  // Converted to unsigned first so that the shifts are defined for negative numbers. The bytes go
  // high to low: 12 gives 00 00 00 0C, -3 gives FF FF FF FD.
  const auto u = static_cast<std::uint32_t>(n);
  return {static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>(u & 0xFF)};
}
std::string ipp_answer(std::uint16_t status, std::string_view attributes) {
  // Built with a length because the second byte is NUL and would end a plain literal.
  std::string out{"\x02\x00", 2};
  out.push_back(static_cast<char>(status >> 8));
  out.push_back(static_cast<char>(status & 0xFF));
  // Request id 1, then the tag of the operation attributes group. Callers that need a further
  // group put its tag into `attributes` themselves.
  out += "\x00\x00\x00\x01\x01"s;
  out += attributes;
  out.push_back('\x03');
  return out;
}

TEST(IppRequest, BytesAreTheGetPrinterAttributesRequest) {
  // After version, operation, request id and group tag, each attribute is a tag, a two-byte name
  // length, the name, a two-byte value length and the value. The URI has 29 characters, hence 00
  // 1D. Further requested attributes have name length 0. The literals are split because a hex
  // escape would swallow a following letter such as the "a" of "attributes".
  const std::string want =
      "\x02\x00\x00\x0B\x00\x00\x00\x01\x01"s
      "\x47\x00\x12" "attributes-charset" "\x00\x05" "utf-8"
      "\x48\x00\x1B" "attributes-natural-language" "\x00\x02" "en"
      "\x45\x00\x0B" "printer-uri" "\x00\x1D" "ipp://192.168.1.41:631/ipp/pr"
      "\x44\x00\x14" "requested-attributes" "\x00\x0C" "marker-names"
      "\x44\x00\x00" "\x00\x0C" "marker-types"
      "\x44\x00\x00" "\x00\x0D" "marker-colors"
      "\x44\x00\x00" "\x00\x0D" "marker-levels"
      "\x44\x00\x00" "\x00\x11" "marker-low-levels"
      "\x44\x00\x00" "\x00\x12" "marker-high-levels"
      "\x03"s;
  // The URI goes in exactly as given; the builder adds no path of its own.
  EXPECT_EQ(build_ipp_request("ipp://192.168.1.41:631/ipp/pr"), want);
}

TEST(IppHttpBody, ReadsPlainAndChunkedBodies) {
  struct Case {
    const char* note;
    std::string response;
    // No value means the response is refused, which differs from an accepted response with an
    // empty body.
    std::optional<std::string> want;
  };
  // A chunk size may have a sign or spaces around it ("+2 "), but the rest must be hexadecimal, so
  // "1g" fails. In "aXY0" the chunk is "a", XY is skipped as its closing bytes, and the 0 line
  // ends the body even without a blank line. For the size 2^64 - 1, adding the 2 closing bytes
  // would wrap to 1 and pass a careless bounds check; it must be refused.
  const Case cases[] = {
      {"plain body, Content-Length not consulted", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc", "abc"},
      {"HTTP/1.0 and upper-case words", "HTTP/1.0 200 OK\r\n\r\nx", "x"},
      {"empty body", "HTTP/1.1 200 OK\r\n\r\n", ""},
      {"not found", "HTTP/1.1 404 Not Found\r\n\r\nabc", std::nullopt},
      {"redirect", "HTTP/1.1 301 Moved\r\nLocation: /ipp\r\n\r\n", std::nullopt},
      {"a head of exactly 12 characters", "HTTP/1.1 200\r\n\r\nx", "x"},
      {"no blank line", "HTTP/1.1 200 OK\r\n", std::nullopt},
      {"fewer than 4 bytes", "\r\n\r", std::nullopt},
      {"chunks with extensions, trailers ignored",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;name=v\r\nabc\r\n+2 \r\nde\r\n0\r\nX-T: 1\r\n\r\n",
       "abcde"},
      {"the 2 bytes after a chunk are not checked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY0\r\n",
       "a"},
      {"chunk cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc", std::nullopt},
      {"chunk without its 2 closing bytes", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc",
       std::nullopt},
      {"no final chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n", std::nullopt},
      {"size 2^64 - 1 does not wrap",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab\r\n0\r\n\r\n", std::nullopt},
      {"size past 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", std::nullopt},
      {"lone sign", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+\r\n", std::nullopt},
      {"not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1g\r\na\r\n0\r\n\r\n", std::nullopt},
      {"empty size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(read_http_body(c.response), c.want);
  }
}

TEST(IppParse, DecodesValuesAcrossGroupsAndExtraValues) {
  // The body has three groups, opened by the tags 01, 04 and 05, and marker-levels occurs in two
  // of them. Its first occurrence holds two integers and a one-byte value of another type; the
  // 0x36 value is a name with language, not plain text.
  const std::string body = ipp_answer(
      0x0001, attr(0x47, "attributes-charset", "utf-8") + "\x04"s + attr(0x21, "marker-levels", int_value(12)) +
                  attr(0x21, "", int_value(-3)) + attr(0x23, "", "\x01"s) + attr(0x42, "marker-names", "Black") +
                  attr(0x36, "", "nameWithLanguage") + "\x05"s + attr(0x21, "marker-levels", int_value(7)) +
                  attr(0x41, "marker-colors", "\xFF") + attr(0x44, "", "ok"));
  const auto response = parse_ipp_response(body);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status_code, 0x0001);
  // Values are collected by attribute name across the groups, in order. The value of another type
  // keeps its place as an empty optional, because callers match levels to names by position.
  EXPECT_EQ(ipp_integers(*response, "marker-levels"),
            (std::vector<std::optional<std::int32_t>>{12, -3, std::nullopt, 7}));
  // The name with language is not decoded but still holds its place as an empty text.
  EXPECT_EQ(ipp_texts(*response, "marker-names"), (std::vector<std::string>{"Black", ""}));
  // A byte that is not valid UTF-8 becomes U+FFFD, so one bad character does not cost the whole
  // answer.
  EXPECT_EQ(ipp_texts(*response, "marker-colors"), (std::vector<std::string>{"\xEF\xBF\xBD", "ok"}));
  EXPECT_TRUE(ipp_texts(*response, "marker-types").empty());
  // Reading integers as text gives one empty string for each value, not a shorter list.
  EXPECT_EQ(ipp_texts(*response, "marker-levels"), (std::vector<std::string>{"", "", "", ""}));
}

TEST(IppParse, RefusesGarbledAnswers) {
  // Ends in the value bytes 00 00 00 05 and the end tag 03; two of the cases below cut into this
  // tail.
  const std::string good = ipp_answer(0, attr(0x21, "marker-levels", int_value(5)));
  struct Case {
    const char* note;
    std::string body;
  };
  // Three bytes are too few for the version and status. The overlong value announces 4 bytes and
  // has 3 left, counting the tag added back. The overlong name announces 0x50 = 80 bytes where
  // "ab" and the tag follow. A name that is not UTF-8 refuses the answer, unlike a bad text value,
  // which is repaired.
  const Case cases[] = {
      {"3 bytes", "\x02\x00\x00"s},
      {"header only, no end tag", "\x02\x00\x00\x00\x00\x00\x00\x01"s},
      {"no end tag", good.substr(0, good.size() - 1)},
      {"value length past the end", good.substr(0, good.size() - 3) + "\x03"s},
      {"name length past the end", "\x02\x00\x00\x00\x00\x00\x00\x01\x01\x21\x00\x50" "ab\x03"s},
      {"name length cut off", "\x02\x00\x00\x00\x00\x00\x00\x01\x01\x21\x00"s},
      {"name not UTF-8", ipp_answer(0, attr(0x21, "\xC3", int_value(1)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_FALSE(parse_ipp_response(c.body).has_value());
  }
  // Four bytes are enough to carry a status; the end tag must still be there.
  EXPECT_TRUE(parse_ipp_response("\x02\x00\x04\x00\x00\x00\x00\x01\x03"s).has_value());
}

TEST(Supplies, KindsAndColours) {
  // The comparison is case-sensitive, so "Toner" is other. Waste needs the dash: "waste-" matches
  // while "waste" alone does not.
  const std::pair<std::string_view, std::string_view> kinds[] = {
      {"waste-toner", "waste"}, {"waste-", "waste"},   {"waste", "other"}, {"toner", "toner"},
      {"toner-cartridge", "toner"}, {"ink", "ink"},    {"ink-ribbon", "ink"}, {"ink-cartridge", "ink"},
      {"opc", "drum"},          {"drum", "drum"},      {"Toner", "other"}, {"", "other"},
  };
  for (const auto& [type, want] : kinds) EXPECT_EQ(supply_kind(type), want) << type;
  // Here the case of the hex digits does not matter, but the whole text must match: "#0000000" has
  // one digit too many and is other. Three colours joined together give "color".
  const std::pair<std::string_view, std::string_view> colors[] = {
      {"#000000", "black"}, {"#00ffff", "cyan"},   {"#FF00FF", "magenta"}, {"#ffff00", "yellow"},
      {"#00FFFF#FF00FF#FFFF00", "color"}, {"#123456", "other"}, {"black", "other"},
      {"#0000000", "other"}, {"", "other"},
  };
  for (const auto& [color, want] : colors) EXPECT_EQ(supply_color(color), want) << color;
}

TEST(Supplies, MarkerNamesAreCleaned) {
  // Characters such as the trademark sign and the colon are dropped, letters beyond ASCII are
  // kept, and spaces are trimmed at the ends but not merged inside. In the last case 39 letters,
  // two spaces and "b" make 42 characters; the cut to 40 leaves one space, and the second trim
  // leaves 39.
  const std::pair<std::string, std::string> cases[] = {
      {"HP\xE2\x84\xA2 Black: (CF410A)", "HP Black (CF410A)"},
      {"  \tCyan &  Magenta/1.5_x+y-z\n", "Cyan &  Magenta/1.5_x+y-z"},
      {"\xE2\x84\xA2:;!", ""},
      {"T\xC3\xB3ner \xE9\xBB\x92", "T\xC3\xB3ner \xE9\xBB\x92"},
      {std::string(60, 'a'), std::string(40, 'a')},
      // The cut to 40 characters can leave a space at the end, trimmed again.
      {std::string(39, 'a') + "  b", std::string(39, 'a')},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(clean_marker_name(name), want) << name;
}

TEST(Supplies, LevelsGiveStates) {
  struct Marker {
    const char* note;
    std::string type;
    std::optional<std::int32_t> level;
    // Without a value the default marks apply: 15 for low and 90 for high.
    std::optional<std::int32_t> low, high;
    json percent;
    std::string state;
  };
  // Both marks are inclusive: 15 is low and 16 is ok, and waste at 90 is full. Zero means empty
  // for a toner but is fine for a waste box. Of the negative levels, -3 is ok without a percent
  // and -2 is unknown; a level above 100 is unknown too.
  const Marker markers[] = {
      {"empty", "toner", 0, 15, 90, 0, "empty"},
      {"below the low mark", "toner", 12, 15, 90, 12, "low"},
      {"at the low mark", "toner", 15, 15, 90, 15, "low"},
      {"above the low mark", "toner", 16, 15, 90, 16, "ok"},
      {"default low mark 15", "ink", 15, std::nullopt, std::nullopt, 15, "low"},
      {"some left", "toner", -3, 15, 90, nullptr, "ok"},
      {"unknown", "toner", -2, 15, 90, nullptr, "unknown"},
      {"past 100", "toner", 101, 15, 90, nullptr, "unknown"},
      {"waste full", "waste-toner", 95, 15, 90, 95, "full"},
      {"waste at the default high mark", "waste-ink", 90, 15, std::nullopt, 90, "full"},
      {"waste empty is fine", "waste-toner", 0, 15, 90, 0, "ok"},
      {"no level", "toner", std::nullopt, 15, 90, nullptr, "unknown"},
  };
  // Encodes the markers as a real IPP answer and sends it through the parser, so the states are
  // tested from bytes to entries. It takes a span so that parts of the table can be passed.
  const auto entries_of = [](std::span<const Marker> list) {
    std::string attributes;
    const auto add = [&](std::uint8_t tag, const char* name, std::size_t i, const std::string& value) {
      attributes += attr(tag, i == 0 ? name : "", value);
    };
    for (std::size_t i = 0; i < list.size(); ++i) add(0x42, "marker-names", i, list[i].note);
    for (std::size_t i = 0; i < list.size(); ++i) add(0x44, "marker-types", i, list[i].type);
    // A marker without a level has a value of another type at its place.
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Leaving the value out would shift the levels of all later markers by one place; the 0x13
      // value, IPP's "no value", fills the gap.
      const auto& level = list[i].level;
      add(level ? 0x21 : 0x13, "marker-levels", i, level ? int_value(*level) : "");
    }
    // Takes a pointer to member so that the low and the high marks share one loop.
    const auto mark = [&](const char* name, auto member) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& v = list[i].*member;
        add(v ? 0x21 : 0x13, name, i, v ? int_value(*v) : "");
      }
    };
    mark("marker-low-levels", &Marker::low);
    mark("marker-high-levels", &Marker::high);
    const auto response = parse_ipp_response(ipp_answer(0, attributes));
    EXPECT_TRUE(response.has_value());
    // A failed parse gives an empty list, which the size checks below then report. ASSERT can't be
    // used in a lambda that returns a value.
    return response ? printer_supplies("Office", *response) : std::vector<json>{};
  };
  // At most 8 markers of one printer.
  EXPECT_EQ(entries_of(markers).size(), 8U);
  // The table has 12 markers, more than one printer may have, so it is read as two printers of
  // six. Appending in order keeps entry i matched to markers[i].
  std::vector<json> entries = entries_of(std::span(markers).first(6));
  for (auto& entry : entries_of(std::span(markers).subspan(6))) entries.push_back(std::move(entry));
  ASSERT_EQ(entries.size(), std::size(markers));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(markers[i].note);
    EXPECT_EQ(entries[i]["percent"], markers[i].percent);
    EXPECT_EQ(entries[i]["state"], markers[i].state);
    EXPECT_EQ(entries[i]["printer"], "Office");
    // No marker-colors were sent, and a missing colour counts as other.
    EXPECT_EQ(entries[i]["color"], "other");
  }
  // Pins the complete set of keys; the JSON library writes them in alphabetical order.
  EXPECT_EQ(entries[0].dump(),
            R"({"color":"other","kind":"toner","name":"empty","percent":0,"printer":"Office","state":"empty"})");
}

TEST(Supplies, FewerLevelsThanNamesAndMissingLists) {
  // Two names but, in the first answer, one level and no types: "A" gets 50, which is above the
  // default low mark, and "B" has nothing at its place.
  const std::string names = attr(0x42, "marker-names", "A") + attr(0x42, "", "B");
  const auto response = parse_ipp_response(ipp_answer(0, names + attr(0x21, "marker-levels", int_value(50))));
  ASSERT_TRUE(response.has_value());
  const auto entries = printer_supplies("P", *response);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0]["state"], "ok");
  // A list that is too short costs only the later markers their level; they are still reported.
  EXPECT_EQ(entries[1]["state"], "unknown");
  EXPECT_TRUE(entries[1]["percent"].is_null());
  EXPECT_EQ(entries[1]["kind"], "other");

  // With no levels at all there is nothing to tell about any marker, so the names alone give no
  // entries.
  const auto no_levels = parse_ipp_response(ipp_answer(0, names));
  ASSERT_TRUE(no_levels.has_value());
  EXPECT_TRUE(printer_supplies("P", *no_levels).empty());
}

}  // namespace
}  // namespace mendly::app::functions
