// MAC addresses in every common notation, the context words that the ambiguous forms need, and
// hex groups that belong to longer sequences.
#include "mendly/app/core/redact/mac_address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace mendly::app::core::redact {
namespace {

// Checks the MAC address finder from the outside in: whole texts first, then the two helper rules
// about neighbouring hex groups and nearby context words, then the rewriting to one form.
// Positions are byte offsets with an exclusive end, and found_in() uses them to cut the matched
// text out of the input. Most notations of one address are expected to give the constant below:
// lower case, two digits a group, colons between.
constexpr const char* kMac = "00:1a:2b:3c:4d:5e";

struct Found {
  std::string text;  // the matched part of the input
  std::string canonical;

  // Compares both fields, so a right canonical form with a wrong start or end still fails a case.
  friend bool operator==(const Found&, const Found&) = default;
};

// Turns matches into comparable values. A failed search is reported by the expectation and then
// treated as an empty list, so the loop does not touch a missing value.
std::vector<Found> found_in(std::string_view text) {
  auto matches = find_mac_addresses(text);
  EXPECT_TRUE(matches.has_value());
  std::vector<Found> found;
  for (const MacMatch& match : matches.value_or(std::vector<MacMatch>{})) {
    found.push_back(Found{std::string(text.substr(match.start, match.end - match.start)), match.canonical});
  }
  return found;
}

TEST(MacAddresses, NotationsAndTheirContextRules) {
  struct Case {
    const char* note;
    std::string text;
    std::vector<Found> want;
  };
  // The context word 32 bytes back. Not padded with spaces: two spaces before a bare address are
  // a doubled separator, which counts as a longer sequence.
  const std::string thirty_two = "MAC" + std::string(28, '=') + " ";
  // The distance cases count from the address back to the start of "MAC": 3 + 28 + 1 = 32 bytes is
  // inside the window, 3 + 29 + 1 = 33 cuts off the "M". In the touching case "MAC" is only 22
  // bytes back, so it is the hyphen before the bare digits that rules them out. In the stray bytes
  // case the literal is split after \xFF, since the escape would otherwise take in the zeros that
  // follow.
  const Case kCases[] = {
      {"colons, no context needed", "00:1A:2B:3C:4D:5E", {{"00:1A:2B:3C:4D:5E", kMac}}},
      {"hyphens", "Physical Address: 00-1a-2b-3c-4d-5e.", {{"00-1a-2b-3c-4d-5e", kMac}}},
      {"dotted groups with letters", "001a.2b3c.4d5e", {{"001a.2b3c.4d5e", kMac}}},
      {"single-digit groups are padded", "0:1a:2b:3c:4d:5e", {{"0:1a:2b:3c:4d:5e", kMac}}},
      {"the fewest digits an address can have", "at 0:1:2:3:4:f.", {{"0:1:2:3:4:f", "00:01:02:03:04:0f"}}},
      {"eleven digits in a row are no bare address", "MAC 001A2B3C4D5", {}},
      {"bare digits alone on a line", "001A2B3C4D5E", {}},
      {"bare digits after MAC", "MAC: 001A2B3C4D5E", {{"001A2B3C4D5E", kMac}}},
      {"spaced pairs after BSSID", "BSSID 00 1a 2b 3c 4d 5e", {{"00 1a 2b 3c 4d 5e", kMac}}},
      {"bluetoothaddr anywhere before", "devbluetoothaddr=001A2B3C4D5E", {{"001A2B3C4D5E", kMac}}},
      {"context words ignore case", "HWaddr 001a2b3c4d5e", {{"001a2b3c4d5e", kMac}}},
      {"the context on the line before does not count", "MAC\n001A2B3C4D5E", {}},
      {"32 bytes back counts", thirty_two + "001A2B3C4D5E", {{"001A2B3C4D5E", kMac}}},
      {"33 bytes back does not", "MAC" + std::string(29, '=') + " 001A2B3C4D5E", {}},
      {"two spaces before a bare address", "MAC:  001A2B3C4D5E", {}},
      {"a context word inside a longer word is none", "machine 001A2B3C4D5E", {}},
      {"dotted digits alone are something else", "version 1234.5678.9012", {}},
      {"dotted digits after a context word", "mac 1234.5678.9012", {{"1234.5678.9012", "12:34:56:78:90:12"}}},
      {"dotted groups with a letter need no context",
       "a1b2.c3d4.e5f6",
       {{"a1b2.c3d4.e5f6", "a1:b2:c3:d4:e5:f6"}}},
      {"an IPv6 address", "fe80::1:2:3:4:5:6", {}},
      {"a longer colon sequence", "aa:bb:cc:dd:ee:ff:00:11", {}},
      {"a word after the sixth group does not extend",
       "aa:bb:cc:dd:ee:ff:hello",
       {{"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"}}},
      {"a hex word one space before a bare address", "MAC abc 001A2B3C4D5E", {}},
      {"a bare address that touches a hyphenated one",
       "MAC 00-1a-2b-3c-4d-5e-001A2B3C4D5E",
       {{"00-1a-2b-3c-4d-5e", kMac}}},
      {"two addresses in order of position",
       "BSSID 001A2B3C4D5F, router 00:1a:2b:3c:4d:5e",
       {{"001A2B3C4D5F", "00:1a:2b:3c:4d:5f"}, {"00:1a:2b:3c:4d:5e", kMac}}},
      {"stray bytes around an address",
       "\xFF"
       "00:1A:2B:3C:4D:5E\xC3",
       {{"00:1A:2B:3C:4D:5E", kMac}}},
      {"no digits at all", "nothing here", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(found_in(c.text), c.want);
  }
}

TEST(MacAddresses, HexRunsOnEitherSide) {
  struct Case {
    const char* note;
    std::string text;
    std::size_t start;
    std::size_t end;
    char separator;
    bool extends;
  };
  // A neighbour extends the group when the given separator joins them and the neighbour is a short
  // hex group or a second separator. In "ff:aa" the range 3 to 5 is "aa", with ':' at 2 and "ff"
  // before it, so the answer is true. "beef" still counts with four hex digits, "beefs" does not,
  // and in "ff-aa" the hyphen is not the separator asked about.
  const Case kCases[] = {
      {"nothing around", "[aa]", 1, 3, ':', false},
      {"a hex group before", "ff:aa", 3, 5, ':', true},
      {"a hex group after", "aa:ff", 0, 2, ':', true},
      {"four hex digits", "aa:beef", 0, 2, ':', true},
      {"five letters and digits", "aa:beefs", 0, 2, ':', false},
      {"a doubled separator before", "::aa", 2, 4, ':', true},
      {"a doubled separator after", "aa::", 0, 2, ':', true},
      {"a run that is not all hex", "xy:aa", 3, 5, ':', false},
      {"another separator", "ff-aa", 3, 5, ':', false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(extends_hex_run(c.text, c.start, c.end, c.separator), c.extends);
  }
}

TEST(MacAddresses, ContextWindowStartsOnACharacterBoundary) {
  // Thirty-one bytes of "é" pairs and a space put the window's first byte inside an "é"; the
  // window then begins after it, and "mac" at its start still stands as a word.
  const std::string text =
      "\xC3\xA9"
      "mac" +
      std::string(28, ' ') + "001A2B3C4D5E";
  // The text has 2 + 3 + 28 + 12 = 45 bytes, so the address starts at 33. Going back 32 gives byte
  // 1, the second half of the "é", and the window moves on to byte 2, where "mac" begins.
  const std::size_t position = text.size() - 12;
  EXPECT_EQ(has_mac_context(text, position), RegexResult<bool>(true));
  // Fewer than 32 bytes precede this address, so the window reaches the start of the text. The "x"
  // joined to "mac" keeps it from being a word.
  EXPECT_EQ(has_mac_context("xmac 001A2B3C4D5E", 5), RegexResult<bool>(false));
}

TEST(MacAddresses, CanonicalForm) {
  EXPECT_EQ(canonical_mac("00:1A:2B:3C:4D:5E"), kMac);
  // The lone "b" becomes "0b": padding is done group by group, because padding the joined digits
  // would shift the groups after it.
  EXPECT_EQ(canonical_mac("0:1a:b:3c:4d:5e"), "00:1a:0b:3c:4d:5e");
  EXPECT_EQ(canonical_mac("001A.2B3C.4D5E"), kMac);
  EXPECT_EQ(canonical_mac("00 1a 2b 3c 4d 5e"), kMac);
  // With no separators to go by, the twelve digits are cut into pairs.
  EXPECT_EQ(canonical_mac("001A2B3C4D5E"), kMac);
}

}  // namespace
}  // namespace mendly::app::core::redact
