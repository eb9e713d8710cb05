// The SMBIOS table walk over hand-made bytes (well-formed and cut short in every place), the
// RawSMBIOSData header, and the search for a usable serial number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "mendly/app/core/windows/smbios.h"

namespace mendly::app::core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One structure as firmware lays it out: the 4-byte header (handle 0), `fields` after it, then the
// string set, which ends with an empty string (two zero bytes when there are no strings).
Bytes structure(std::uint8_t type, Bytes fields, std::vector<std::string> strings = {}) {
  // The length byte counts the 4 header bytes and the fields but not the strings, so four field
  // bytes give 8. It is a single byte, so fields must stay at 251 bytes or fewer.
  Bytes out{type, static_cast<std::uint8_t>(4 + fields.size()), 0, 0};
  out.insert(out.end(), fields.begin(), fields.end());
  for (const auto& s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  // Each string brings its own terminator and one more zero closes the set. Without strings there
  // is no terminator, so this extra zero makes up the pair: structure(127, {}) is 127, 4, 0, 0, 0,
  // 0.
  if (strings.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

// A system (1), base board (2) or chassis (3) structure whose serial field (offset 7) holds
// `serial_number`, with the given strings.
Bytes with_serial(std::uint8_t type, std::uint8_t serial_number, std::vector<std::string> strings) {
  // The three zero bytes fill offsets 4 to 6, which puts the number at offset 7 and makes the
  // length 8. The number is an index into the strings counted from 1, not the serial itself, and 0
  // stands for no string.
  return structure(type, {0, 0, 0, serial_number}, std::move(strings));
}

Bytes end_of_table() {
  return structure(127, {});
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// drop_from_end must not exceed the size, because the unsigned subtraction would wrap and ask
// resize for a huge vector. On a structure with strings, dropping 1 byte removes the closing zero
// of the set, and dropping 2 also removes the last string's terminator.
Bytes cut(Bytes bytes, std::size_t drop_from_end) {
  bytes.resize(bytes.size() - drop_from_end);
  return bytes;
}

// What a walk found, short enough to compare in a table: the type and the strings of each structure.
struct Found {
  std::uint8_t type;
  std::vector<std::string> strings;
  friend bool operator==(const Found&, const Found&) = default;
  // GoogleTest finds this overload by argument lookup and uses it in failure messages. The cast to
  // int is needed because a std::uint8_t would be streamed as a character.
  friend void PrintTo(const Found& f, std::ostream* os) {
    *os << "{" << int(f.type) << ", " << ::testing::PrintToString(f.strings) << "}";
  }
};

std::vector<Found> walk(const Bytes& table) {
  std::vector<Found> out;
  // Only type and strings are kept, so the tables that use this helper say nothing about length or
  // the formatted area; the test below checks those.
  for (const auto& s : parse_smbios_tables(table)) out.push_back({s.type, s.strings});
  return out;
}

TEST(ParseSmbiosTables, KeepsTheFormattedAreaAndNumbersStringsFromOne) {
  const Bytes system = structure(1, {1, 2, 0, 2}, {"Northwind", "NW3K7QF2"});
  const auto structures = parse_smbios_tables(join({system, end_of_table()}));
  // The end-of-table structure is part of the result, which makes two here. The ASSERT guards the
  // indexing that follows.
  ASSERT_EQ(structures.size(), 2u);
  EXPECT_EQ(structures[0].type, 1);
  EXPECT_EQ(structures[0].length, 8);
  // The formatted area includes the 4-byte header, so an offset counted from the start of the
  // structure indexes it directly: the serial field at offset 7 is formatted[7], here 2.
  EXPECT_EQ(structures[0].formatted, (Bytes{1, 8, 0, 0, 1, 2, 0, 2}));
  EXPECT_EQ(structures[0].string_number(1), "Northwind");
  EXPECT_EQ(structures[0].string_number(2), "NW3K7QF2");
  EXPECT_EQ(structures[0].string_number(0), std::nullopt);  // "no string"
  EXPECT_EQ(structures[0].string_number(3), std::nullopt);  // one past the set
  EXPECT_EQ(structures[1].type, 127);
  EXPECT_THAT(structures[1].strings, IsEmpty());
}

TEST(ParseSmbiosTables, Table) {
  const Bytes bios = structure(0, {1, 2}, {"Vendor", "1.40"});
  const Bytes board = structure(2, {1}, {"Board"});
  const Bytes bare = structure(4, {7, 7});  // no strings: its set is two zero bytes
  struct Case {
    const char* note;
    Bytes table;
    std::vector<Found> want;
  };
  // A structure counts only when its header, its formatted area and its closed string set all lie
  // within the data. The first one that fails this is dropped whole and ends the walk, while those
  // before it are kept. A length under 4 fails too, since it cannot even cover the header. After a
  // structure without strings, one zero byte is enough: cut(bare, 1) leaves a single zero, the
  // next byte is the board's type 2, and the walk goes on from there.
  const Case cases[] = {
      {"empty table", {}, {}},
      {"well-formed",
       join({bios, board, end_of_table()}),
       {{0, {"Vendor", "1.40"}}, {2, {"Board"}}, {127, {}}}},
      {"no end-of-table structure: walks to the end",
       join({bios, board}),
       {{0, {"Vendor", "1.40"}}, {2, {"Board"}}}},
      {"end of table stops the walk although bytes follow",
       join({bios, end_of_table(), board}),
       {{0, {"Vendor", "1.40"}}, {127, {}}}},
      {"no strings, two zero bytes: the next one starts right after",
       join({bare, board}),
       {{4, {}}, {2, {"Board"}}}},
      {"no strings, a single zero byte: the next one starts after it",
       join({cut(bare, 1), board}),
       {{4, {}}, {2, {"Board"}}}},
      {"no strings, single zero byte at the very end", cut(bare, 1), {{4, {}}}},
      {"3 bytes left after a structure", join({board, Bytes{1, 4, 0}}), {{2, {"Board"}}}},
      {"exactly 4 bytes left: a header without its string set",
       join({board, Bytes{1, 4, 0, 0}}),
       {{2, {"Board"}}}},
      {"length 3, under the header's size", join({board, Bytes{1, 3, 0, 0, 0, 0}}), {{2, {"Board"}}}},
      {"length 0", join({board, Bytes{1, 0, 0, 0, 0, 0}}), {{2, {"Board"}}}},
      {"length 4, the smallest, is whole", join({Bytes{9, 4, 0, 0, 0, 0}, board}), {{9, {}}, {2, {"Board"}}}},
      {"formatted area past the end", join({board, Bytes{1, 40, 0, 0, 0, 0}}), {{2, {"Board"}}}},
      {"data ends at the end of the formatted area", join({board, Bytes{1, 5, 0, 0, 9}}), {{2, {"Board"}}}},
      {"string without its terminator",
       join({board, cut(structure(1, {1}, {"Serial"}), 2)}),
       {{2, {"Board"}}}},
      {"string set without its closing empty string",
       join({board, cut(structure(1, {1}, {"Serial"}), 1)}),
       {{2, {"Board"}}}},
      {"structure of strings only: the set is read after the header",
       Bytes{1, 4, 0, 0, 'a', 0, 0},
       {{1, {"a"}}}},
      {"bytes other than UTF-8 kept as they are", structure(1, {1}, {"\xff\xfe"}), {{1, {"\xff\xfe"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(walk(c.table), c.want);
  }
}

TEST(ParseSmbiosTables, NeverReadsPastTheSpanWhateverItIsCutTo) {
  // Every prefix of a real-looking table, inside a larger buffer whose tail would be parsed as a
  // further structure if the walk ever looked beyond the span it was given.
  const Bytes table = join({structure(0, {1, 2}, {"Vendor", "1.40"}), with_serial(1, 1, {"NW3K7QF2"}),
                            structure(4, {7}), end_of_table()});
  Bytes buffer = table;
  const Bytes trap = with_serial(1, 1, {"TRAP"});
  buffer.insert(buffer.end(), trap.begin(), trap.end());
  // The sizes run from the empty prefix to the whole table, so a cut falls inside every header,
  // formatted area and string set. The structures found may differ from size to size; only the
  // strings are checked.
  for (std::size_t size = 0; size <= table.size(); ++size) {
    SCOPED_TRACE(size);
    const auto structures = parse_smbios_tables(std::span(buffer).first(size));
    for (const auto& s : structures) {
      for (const auto& text : s.strings) EXPECT_NE(text, "TRAP");
    }
  }
}

TEST(SmbiosTableData, TakesTheTableLengthButNoMoreThanTheData) {
  struct Case {
    const char* note;
    Bytes raw;
    Bytes want;
  };
  // The header takes 8 bytes, the last four of which hold the length, and the result is the
  // smaller of that length and the bytes that follow. The row with length 1 and two data bytes
  // depends on the byte order: 1, 0, 0, 0 read from the other end would be 16,777,216 and return
  // both bytes. The 0xFFFFFFFF row matters because adding the 8 header bytes to it in 32 bits
  // would wrap to 7.
  const Case cases[] = {
      {"7 bytes: shorter than the header", {0, 3, 4, 0, 1, 0, 0}, {}},
      {"8 bytes: header only", {0, 3, 4, 0, 0, 0, 0, 0}, {}},
      {"length as given", {0, 3, 4, 0, 2, 0, 0, 0, 0xA, 0xB}, {0xA, 0xB}},
      {"length shorter than the data", {0, 3, 4, 0, 1, 0, 0, 0, 0xA, 0xB}, {0xA}},
      {"length past the data", {0, 3, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xA}, {0xA}},
      {"length read little-endian", {0, 3, 4, 0, 0x00, 0x01, 0, 0, 0xA}, {0xA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto table = smbios_table_data(c.raw);
    EXPECT_EQ(Bytes(table.begin(), table.end()), c.want);
  }
}

TEST(IsPlaceholderSerial, Table) {
  struct Case {
    const char* note;
    std::string serial;
    bool want;
  };
  // White space is trimmed before anything is measured, and that includes the no-break space. What
  // remains must have at least 4 bytes, counted as bytes and not characters: two accented letters
  // of 2 bytes each pass. A serial made only of zeros, letters F and separators is a placeholder,
  // but one E among them makes it usable. Known filler texts match in any case but only as a
  // whole, so "Default string 2" is kept.
  const Case cases[] = {
      {"empty", "", true},
      {"white space only", " \t\u00A0", true},
      {"3 bytes", "AB1", true},
      {"4 bytes", "AB12", false},
      {"3 bytes after trimming", "  AB1  ", true},
      {"2 characters but 4 bytes", "\u00E9\u00E9", false},
      {"all zeros with separators", "0000-0000.0000", true},
      {"all F letters", "FFFFFFFF", true},
      {"zeros and f's mixed with spaces", "ff00 ff00", true},
      {"one other letter", "FFFFFFFE", false},
      {"default string in any case", "DEFAULT String", true},
      {"to be filled", "To Be Filled By O.E.M.", true},
      {"nine digits", "123456789", true},
      {"ten digits from 1", "1234567890", false},
      {"placeholder with white space around", "  System Serial Number ", true},
      {"placeholder with more after it", "Default string 2", false},
      {"a real serial", "NW3K7QF2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(is_placeholder_serial(c.serial), c.want);
  }
}

TEST(SmbiosSerial, Table) {
  struct Case {
    const char* note;
    Bytes table;
    std::optional<std::string> want;
  };
  // The structure type sets the search order, 1 then 3 then 2, and a structure without a usable
  // serial passes the search on to the next. In the row with length 7 the last offset is 6, so
  // there is no serial field although a string is present. In the invalid UTF-8 row the literal is
  // split because C and D are hexadecimal digits and would otherwise be read as part of the \xff
  // escape.
  const Case cases[] = {
      {"system serial", join({with_serial(1, 2, {"Northwind", "NW3K7QF2"}), end_of_table()}), "NW3K7QF2"},
      {"system before chassis before board, whatever the table order",
       join({with_serial(2, 1, {"BOARD-0001"}), with_serial(3, 1, {"CHASSIS-01"}),
             with_serial(1, 1, {"SYSTEM-001"})}),
       "SYSTEM-001"},
      {"chassis before board", join({with_serial(2, 1, {"BOARD-0001"}), with_serial(3, 1, {"CHASSIS-01"})}),
       "CHASSIS-01"},
      {"placeholder system serial: the chassis is tried",
       join({with_serial(1, 1, {"To Be Filled By O.E.M."}), with_serial(3, 1, {"CHASSIS-01"})}),
       "CHASSIS-01"},
      {"all-zero system serial", join({with_serial(1, 1, {"00000000"}), with_serial(2, 1, {"BOARD-0001"})}),
       "BOARD-0001"},
      {"second system structure after a placeholder one",
       join({with_serial(1, 1, {"Default string"}), with_serial(1, 1, {"SYSTEM-002"})}), "SYSTEM-002"},
      {"serial string number 0", join({with_serial(1, 0, {"SYSTEM-001"}), with_serial(3, 1, {"CHASSIS-01"})}),
       "CHASSIS-01"},
      {"serial string number past the set",
       join({with_serial(1, 2, {"SYSTEM-001"}), with_serial(3, 1, {"CHASSIS-01"})}), "CHASSIS-01"},
      {"serial string number at the end of the set", join({with_serial(1, 2, {"x", "SYSTEM-001"})}),
       "SYSTEM-001"},
      {"length 7 carries no serial field",
       join({structure(1, {1, 1, 1}, {"SYSTEM-001"}), with_serial(3, 1, {"CHASSIS-01"})}), "CHASSIS-01"},
      {"trimmed", join({with_serial(1, 1, {"  SYSTEM-001 "})}), "SYSTEM-001"},
      {"invalid UTF-8 replaced",
       join({with_serial(1, 1,
                         {"AB\xff"
                          "CD"})}),
       "AB\uFFFD"
       "CD"},
      {"other types are not searched", join({with_serial(4, 1, {"CPU-SERIAL-1"})}), std::nullopt},
      {"nothing usable", join({with_serial(1, 1, {"None"}), with_serial(2, 1, {"ABC"})}), std::nullopt},
      {"empty table", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The search works on parsed structures, so a serial in a structure that the walk drops can't
    // be found either.
    const auto structures = parse_smbios_tables(c.table);
    EXPECT_EQ(smbios_serial(structures), c.want);
  }
}

// Every usable serial names this PC: the system's first, as smbios_serial gives it, then the
// others in the same order, each once.
TEST(SmbiosSerials, EveryUsableSerialInSearchOrderOnce) {
  // The system's NW3K7QF2 comes first although it stands third in the table, and the chassis with
  // the same serial adds nothing. The boards follow in table order: L1HF3AB0112, then the
  // placeholder is skipped, then BOARD-0002 without its spaces. Type 4 is not searched.
  const auto structures = parse_smbios_tables(
      join({with_serial(2, 1, {"L1HF3AB0112"}), with_serial(3, 1, {"NW3K7QF2"}), with_serial(1, 1, {"NW3K7QF2"}),
            with_serial(2, 1, {"Default string"}), with_serial(2, 1, {" BOARD-0002 "}),
            with_serial(4, 1, {"CPU-SERIAL-1"}), end_of_table()}));
  EXPECT_THAT(smbios_serials(structures), ::testing::ElementsAre("NW3K7QF2", "L1HF3AB0112", "BOARD-0002"));
  EXPECT_EQ(smbios_serial(structures), "NW3K7QF2");
  // With nothing usable the list is empty, where smbios_serial gives std::nullopt.
  EXPECT_THAT(smbios_serials(parse_smbios_tables(join({with_serial(1, 1, {"None"})}))), ::testing::IsEmpty());
}

}  // namespace
}  // namespace mendly::app::core
