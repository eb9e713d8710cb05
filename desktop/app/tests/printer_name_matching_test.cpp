// Printer-name matching and the normalizers the printer and scanner tools share, over the
// examples a queue name, a driver and a device's announcement give.
#include "mendly/app/functions/windows/printers/lookup/name_matching.h"

#include <gtest/gtest.h>

namespace mendly::app::functions {
namespace {

// Builds a token for one number, which serves as both ends of the range. The parameters follow
// reading order, while ModelToken takes the suffix before the text.
ModelToken single(std::string prefix, std::uint64_t number, std::string suffix, std::string text) {
  return {std::move(prefix), std::move(suffix), std::move(text), number, number};
}

TEST(PrinterNameParsing, MakersWordsAndModels) {
  struct Case {
    const char* text;
    ParsedName want;
  };
  // Each result lists words, model tokens and maker. A maker counts only at the front, so "Office
  // HP Q404" keeps "hp" as a word. Q404-Q405 becomes one range, while the wide Q1-Q200 and the
  // descending Q405-Q404 split into two tokens. Parentheses around the whole name are removed, but
  // a bracketed part after other words is dropped with its content. A 13-digit number and "x1a2"
  // stay words.
  const Case cases[] = {
      {"HP Alpha Pro Q404-Q405 PCL-6 (V4)", {{"alpha", "pro"}, {{"q", "", "q404-q405", 404, 405}}, "hp"}},
      {"Hewlett Packard Beta 8010 series", {{"beta"}, {single("", 8010, "", "8010")}, "hp"}},
      {"Hewlett-Packard Beta 8010", {{"beta"}, {single("", 8010, "", "8010")}, "hp"}},
      {"Brother ABC-L1234DW series", {{"abc"}, {single("l", 1234, "dw", "l1234dw")}, "brother"}},
      {"(HP Alpha 400)", {{"alpha"}, {single("", 400, "", "400")}, "hp"}},
      {"Office (HP Alpha 400)", {{"office"}, {}, std::nullopt}},
      {"Canon ZX5000 series, AirPrint", {{}, {single("zx", 5000, "", "zx5000")}, "canon"}},
      {"HP Gamma 2800-2850", {{"gamma"}, {{"", "", "2800-2850", 2800, 2850}}, "hp"}},
      {"Q1-Q200", {{}, {single("q", 1, "", "q1"), single("q", 200, "", "q200")}, std::nullopt}},
      {"Q405-Q404", {{}, {single("q", 405, "", "q405"), single("q", 404, "", "q404")}, std::nullopt}},
      {"Office HP Q404", {{"office", "hp"}, {single("q", 404, "", "q404")}, std::nullopt}},
      {"HP hp Delta PS 3 Q7", {{"delta"}, {single("q", 7, "", "q7")}, "hp"}},
      {"Epson 1234567890123 x1a2", {{"1234567890123", "x1a2"}, {}, "epson"}},
      {"Kyocera Ω-Taskalfa 2552ci - IPP Everywhere",
       {{"taskalfa"}, {single("", 2552, "ci", "2552ci")}, "kyocera"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_printer_name(c.text), c.want);
  }
  // `text` keeps the whole token next to its parts: "q404dn" gives prefix q, number 404 and suffix
  // dn.
  EXPECT_EQ(parse_model_token("q404dn"), single("q", 404, "dn", "q404dn"));
  EXPECT_EQ(parse_model_token("alpha"), std::nullopt);
}

TEST(PrinterNameParsing, SameModelTakesTheInstalledTextFirst) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The order of arguments matters: the first name sets the demands and the second may say more.
  // Q404-Q405 covers Q404dn, but a single Q404dn does not cover the range. A missing suffix, word
  // or maker in the first name accepts one in the second, while a maker or word it does have must
  // be found there. Equal text is not enough either, as "HP Q4" shows.
  const Case cases[] = {
      {"HP Alpha Pro Q404-Q405", "HP Alpha Pro Q404dn", true},
      {"HP Alpha Pro Q404dn", "HP Alpha Pro Q404-Q405", false},
      {"Canon ZX5050", "Canon ZX5051", false},
      {"Canon ZX5050", "ZX5050", false},
      {"Canon ZX5050", "Canon Pixma ZX5050", true},
      {"Canon Pixma ZX5050", "Canon ZX5050", false},
      {"HP Alpha Q404", "HP Alpha Q404dn", true},
      {"HP Alpha Q404n", "HP Alpha Q404dn", false},
      {"HP Alpha Q404", "Canon Alpha Q404", false},
      {"Alpha Q404", "Brother Alpha Q404", true},
      {"HP Gamma 2800-2850", "HP Gamma 2810", true},
      {"HP Gamma 2800-2850", "HP Gamma 2851", false},
      {"HP Q4", "HP Q4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(same_printer_model(c.a, c.b), c.same);
  }
  // Needs both a word and a model token: "Q404" lacks the word and "Office Printer" lacks the
  // model.
  EXPECT_TRUE(has_model_words("Office HP Alpha Q404"));
  EXPECT_FALSE(has_model_words("Q404"));
  EXPECT_FALSE(has_model_words("Office Printer"));
}

TEST(PrinterNormalizers, UuidsHostsKeysWordsAndParens) {
  EXPECT_EQ(normalize_uuid(" URN:UUID:5D3F8A21-6C4E-4B7A-9F10-2E8C7B6A5D49 "),
            "5d3f8a21-6c4e-4b7a-9f10-2e8c7b6a5d49");
  EXPECT_EQ(normalize_uuid("5d3f8a21-6c4e-4b7a-9f10-2e8c7b6a5d49"), "5d3f8a21-6c4e-4b7a-9f10-2e8c7b6a5d49");
  EXPECT_EQ(normalize_uuid("5d3f8a21-6c4e-4b7a-9f10-2e8c7b6a5d4"), std::nullopt);
  // This has the right length but its first hyphen sits one place late, so the hyphen positions
  // are checked too.
  EXPECT_EQ(normalize_uuid("5d3f8a216-c4e-4b7a-9f10-2e8c7b6a5d49"), std::nullopt);
  EXPECT_EQ(normalize_uuid("urn:uuid:"), std::nullopt);

  EXPECT_TRUE(same_host_name("PRN1234.local.", "prn1234"));
  EXPECT_TRUE(same_host_name("printer.lan", "PRINTER"));
  // Only the ending is ignored, not everything after the first label: "a.b" and "a.c" still
  // differ.
  EXPECT_FALSE(same_host_name("a.b.local", "a.c.local"));
  EXPECT_FALSE(same_host_name("...", "a"));

  EXPECT_EQ(device_key("  ", "x"), std::nullopt);
  const auto key = device_key("GUID-1", "Brother ABC");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 12u);
  // The identifier is trimmed and lower-cased before hashing, so these spellings share one key.
  EXPECT_EQ(device_key(" guid-1 ", "Brother ABC"), key);
  EXPECT_NE(device_key("guid-2", "Brother ABC"), key);
  // The first six bytes of SHA-256("s|n").
  EXPECT_EQ(device_key("S", "n"), "3ae40c91bf66");

  // The literal is split because the A of "Alpha" is a hex digit and would extend the \x85 escape.
  // C2 85 is the UTF-8 form of the control character U+0085; control characters act as spaces,
  // runs shrink to one, and the ends are trimmed.
  EXPECT_EQ(normalize_words("\tHP\xC2\x85"
                            "Alpha\x01 ",
                            80),
            "HP Alpha");
  EXPECT_EQ(normalize_words("Brother ABC-L1234DW", 7), "Brother");
  // Parentheses are stripped from the ends without pairing them, so the one closing "(Alpha" goes
  // as well.
  EXPECT_EQ(trim_parens("((HP (Alpha)))"), "HP (Alpha");
  EXPECT_EQ(trim_parens(")("), "");
}

}  // namespace
}  // namespace mendly::app::functions
