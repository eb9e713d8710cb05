// Which of the PC's names are private and in which form the filter looks for them; the stored
// Wi-Fi and printer names prepared per filtering; the start-up seed; the list for the screen mask.
#include "mendly/app/core/redact/private_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "mendly/app/core/redact/alias_seed.h"
#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/redact/known_names.h"
#include "tests/name_pattern_fixture.h"
#include "tests/store_fixture.h"

namespace mendly::app::core::redact {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tells whether a pattern holds a compiled expression. A missing pattern, another alternative and
// a null expression pointer all count as no. Tests use it where they check that an expression was
// built, not which one.
bool is_expression(const std::optional<NamePattern>& pattern) {
  return pattern && std::holds_alternative<NamePattern::Pattern>(pattern->value) &&
         std::get<NamePattern::Pattern>(pattern->value).expression != nullptr;
}

// The result has two layers: the search itself can fail, and a search that succeeds can come back
// without a match. A null expression, a failed search and no match all give false here, so an
// EXPECT_FALSE needs an EXPECT_TRUE on the same expression beside it to mean anything.
bool expression_finds(const SharedRegex& expression, std::string_view text) {
  if (expression == nullptr) return false;
  auto found = expression->find(text);
  return found && found->has_value();
}

// An apostrophe, straight or typographic, splits a name, and n apostrophes give n + 1 pieces: a''b
// becomes a, an empty piece and b. Folding a name with characters beyond ASCII takes an
// expression, and that choice goes before the split: Zoë's gives an expression, not pieces.
// Without folding, the exact bytes are enough, so Zoë needs no expression.
TEST(NamePatternChoice, VariantPerName) {
  struct Case {
    const char* note;
    std::string name;
    bool may_fold;
    std::optional<NamePattern> want;  // nullopt with want_expression: a compiled Pattern
    bool want_expression = false;
  };
  const Case kCases[] = {
      {"empty", "", true, std::nullopt},
      {"ASCII, folded", "DESKTOP-7H3K2L9", true, folded("desktop-7h3k2l9")},
      {"ASCII, exact", "Anna", false, exact("Anna")},
      {"apostrophe, folded pieces", "O'Brien", true, pieces(true, {"o", "brien"})},
      {"typographic apostrophe, verbatim pieces", "O’Brien", false, pieces(false, {"O", "Brien"})},
      {"doubled apostrophe keeps the empty piece", "a''b", false, pieces(false, {"a", "", "b"})},
      {"an apostrophe at the end", "Chris'", true, pieces(true, {"chris", ""})},
      {"beyond ASCII, folded: an expression", "Zoë", true, std::nullopt, true},
      {"beyond ASCII with an apostrophe, folded: an expression", "Zoë's", true, std::nullopt, true},
      {"beyond ASCII, exact", "Zoë", false, exact("Zoë")},
      {"not UTF-8: exact rather than not at all", "Zo\xFF", true, exact("Zo\xFF")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    const auto pattern = name_pattern(c.name, c.may_fold);
    // An expression row leaves want at nullopt, so it has to be told apart first. Compared with
    // want, it would demand that there is no pattern at all.
    if (c.want_expression) {
      EXPECT_TRUE(is_expression(pattern));
    } else {
      EXPECT_EQ(pattern, c.want);
    }
  }
}

class PrivateNamesTest : public core::testing::StoreTest {};

TEST_F(PrivateNamesTest, ShortNamesAreNotPrivate) {
  // The limits are met from both sides in this test: a user name of 2 characters is dropped and
  // one of 3 is kept, a serial of 5 is dropped and one of 6 is kept.
  const PrivateNames names = add_private_names(
      LocalNames{.user_name = "Al", .netbios_name = "PC", .dns_name = "pc", .serial_number = "12345"},
      store());
  EXPECT_FALSE(names.user.has_value());
  EXPECT_THAT(names.computer_names, IsEmpty());
  EXPECT_THAT(names.serials, IsEmpty());
  EXPECT_EQ(names.profile_path, nullptr);
  // The result holds the address of the store even when no name qualifies, so the store has to
  // outlive it.
  EXPECT_EQ(names.store, &store());

  const PrivateNames longer =
      add_private_names(LocalNames{.user_name = "Ana", .serial_number = "NW3K7Q"}, store());
  EXPECT_EQ(longer.user, folded("ana"));
  ASSERT_EQ(longer.serials.size(), 1U);
  EXPECT_EQ(longer.serials[0].text, "NW3K7Q");
  // The serial stands between a colon and a further letter, so the expression must not ask for a
  // word boundary after it.
  EXPECT_TRUE(expression_finds(longer.serials[0].expression, "sn:nw3k7qx")) << "case-insensitive, anywhere";

  // Every usable serial of the firmware is looked for, the longer first; a short one is not.
  const PrivateNames serials = add_private_names(
      LocalNames{.serial_number = "NW3K7QF2", .other_serials = {"12345", "L1HF3AB0112"}}, store());
  // Length alone decides the order, not which field a serial came from: 11 characters from
  // other_serials go before the 8 of serial_number.
  ASSERT_EQ(serials.serials.size(), 2U);
  EXPECT_EQ(serials.serials[0].text, "L1HF3AB0112");
  EXPECT_EQ(serials.serials[1].text, "NW3K7QF2");
}

TEST_F(PrivateNamesTest, ComputerNamesLongerFirstAndOnce) {
  struct Case {
    const char* note;
    std::optional<std::string> netbios;
    std::optional<std::string> dns;
    std::vector<std::string> want;
  };
  // In the first row the shorter name, 15 characters, is the beginning of the longer one, 20
  // characters, apart from letter case. Looking for the shorter one first would use up that part
  // and leave "-home" standing in the text. Only byte-identical names are merged.
  const Case kCases[] = {
      {"a DNS name longer than the NetBIOS name comes first",
       "ANA-LAPTOP-2024",
       "ana-laptop-2024-home",
       {"ana-laptop-2024-home", "ANA-LAPTOP-2024"}},
      {"byte-identical names give one", "ANA-PC", "ANA-PC", {"ANA-PC"}},
      {"equal lengths: NetBIOS first", "ANA-PC", "BOB-PC", {"ANA-PC", "BOB-PC"}},
      {"only a DNS name", std::nullopt, "ana-pc", {"ana-pc"}},
      {"a short NetBIOS name is dropped", "AB", "ana-pc", {"ana-pc"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    const PrivateNames names =
        add_private_names(LocalNames{.netbios_name = c.netbios, .dns_name = c.dns}, store());
    std::vector<std::string> got;
    // The name keeps the spelling it came with. Folding shows only in the pattern, which is
    // checked separately below.
    for (const auto& computer : names.computer_names) got.push_back(computer.name);
    EXPECT_EQ(got, c.want);
  }
  // Folding depends on the name: LAPTOP in any letter case would also hit the ordinary word in a
  // text, while a name with a random tail can be folded without that.
  const PrivateNames laptop = add_private_names(LocalNames{.netbios_name = "LAPTOP"}, store());
  ASSERT_EQ(laptop.computer_names.size(), 1U);
  EXPECT_EQ(laptop.computer_names[0].pattern, exact("LAPTOP")) << "a common word keeps its case";
  const PrivateNames desktop = add_private_names(LocalNames{.netbios_name = "DESKTOP-7H3K2L9"}, store());
  EXPECT_EQ(desktop.computer_names[0].pattern, folded("desktop-7h3k2l9"));
}

TEST_F(PrivateNamesTest, ProfilePathWithAnySeparators) {
  const PrivateNames windows = add_private_names(LocalNames{.profile_path = R"(C:\Users\Anna)"}, store());
  ASSERT_NE(windows.profile_path, nullptr);
  // A separator of the stored path stands for a run of slashes and backslashes in any mix. That
  // covers the doubled backslashes of JSON, and also the last text, where a backslash and a slash
  // follow the drive and two slashes follow Users.
  for (const std::string_view text : {R"(C:\Users\Anna\x)", "c:/users/anna/Documents",
                                      R"({"p":"C:\\Users\\Anna\\x"})", R"(C:\/Users//ANNA)"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(expression_finds(windows.profile_path, text));
  }
  EXPECT_FALSE(expression_finds(windows.profile_path, "C:Users Anna"));

  // A path written with forward slashes only gets no such freedom: its slashes are matched as they
  // stand, and only letter case is ignored.
  const PrivateNames literal = add_private_names(LocalNames{.profile_path = "/home/an.na"}, store());
  EXPECT_TRUE(expression_finds(literal.profile_path, "at /HOME/AN.NA/x"));
  EXPECT_FALSE(expression_finds(literal.profile_path, "/home/anxna")) << "the full stop is a literal";
  EXPECT_FALSE(expression_finds(literal.profile_path, R"(\home\an.na)")) << "no other separators";

  // An expression made from an empty rest would match every text, so a path of nothing but
  // separators must give none.
  EXPECT_EQ(add_private_names(LocalNames{.profile_path = R"(\\/)"}, store()).profile_path, nullptr)
      << "nothing left after cutting";
}

TEST_F(PrivateNamesTest, StoredWifiNamesForFreeTexts) {
  ASSERT_TRUE(alias_for(store(), AliasKind::wifi, "Casa Rossi").has_value());  // WIFI_1
  ASSERT_TRUE(alias_for(store(), AliasKind::wifi, "Xq7z").has_value());        // WIFI_2: 4 characters
  ASSERT_TRUE(alias_for(store(), AliasKind::wifi, "Home WiFi").has_value());   // WIFI_3: common
  // This name is stored and takes number 4 but is marked as not to be looked for in texts, which
  // is why five stored names give four known ones below.
  ASSERT_TRUE(alias_for(store(), AliasKind::wifi, "Guest", NotInText::yes).has_value());  // WIFI_4
  ASSERT_TRUE(alias_for(store(), AliasKind::wifi, "Ĉasa Ŝtudio").has_value());            // WIFI_5
  auto known = known_wifi_names(store());
  ASSERT_TRUE(known.has_value());
  ASSERT_EQ(known->size(), 4U);
  // Counted in characters the lengths are 11, 10, 9 and 4, which is the order expected here and
  // not the order of the alias numbers.
  EXPECT_EQ((*known)[0].alias, "WIFI_5") << "longest first, in characters";
  EXPECT_TRUE(is_expression((*known)[0].pattern));
  EXPECT_EQ((*known)[1], (KnownName{folded("casa rossi"), "WIFI_1"}));
  EXPECT_EQ((*known)[2], (KnownName{exact("Home WiFi"), "WIFI_3"}));
  EXPECT_EQ((*known)[3], (KnownName{exact("Xq7z"), "WIFI_2"})) << "fewer than 5 characters: exact case";
}

TEST_F(PrivateNamesTest, StoredPrinterNamesUnderBothNames) {
  // The second argument is the stored value and the third the name shown to the user. When both
  // are usable, each becomes a known name of its own with the same alias.
  ASSERT_TRUE(set_alias_shown(store(), "HP-4F-Queue", "Office Jet!").has_value());  // PRINTER_1
  ASSERT_TRUE(set_alias_shown(store(), "HP-4F-Queue", "Office Jet!").has_value());  // again: one row
  ASSERT_TRUE(set_alias_shown(store(), "Drucker Büro", "").has_value());            // PRINTER_2
  ASSERT_TRUE(set_alias_shown(store(), "Printer-Office", "").has_value());          // PRINTER_3
  raw("INSERT INTO aliases (kind, value, alias, created_at, shown) VALUES ('printer', ' ', 'PRINTER_4', 1, "
      "'Lobby Jet')");
  // The row inserted by hand has a blank value but a usable shown name. It must still yield one
  // entry, since each of the two names is judged separately.
  auto known = known_printer_names(store());
  ASSERT_TRUE(known.has_value());
  // The byte lengths are 14, 13, 11, 11 and 9; the ü counts as two. Drucker Büro gets an exact
  // pattern here, unlike the Wi-Fi name beyond ASCII above, which gets an expression.
  EXPECT_THAT(*known, ElementsAre(KnownName{exact("Printer-Office"), "PRINTER_3"},
                                  KnownName{exact("Drucker Büro"), "PRINTER_2"},
                                  KnownName{folded("hp-4f-queue"), "PRINTER_1"},
                                  KnownName{folded("office jet!"), "PRINTER_1"},
                                  KnownName{folded("lobby jet"), "PRINTER_4"}))
      << "longest in bytes first, equal lengths in the order read, the blank name left out";
}

TEST_F(PrivateNamesTest, SeedingSavedNetworks) {
  const std::vector<std::string> saved = {"Home", "Casa Rossi", ""};
  // The result counts the rows added: the empty name is skipped, and seeding the same list again
  // adds none, so it can be repeated at each start.
  EXPECT_EQ(add_wifi_aliases(store(), saved), StoreResult<std::size_t>(2));
  auto casa = lookup_alias(store(), "WIFI_1");
  ASSERT_TRUE(casa.has_value() && casa->has_value());
  EXPECT_EQ((*casa)->value, "Casa Rossi") << "the distinctive name gets the lower number";
  // Home does have a row, as the count of 2 above shows, but it is stored with the mark that keeps
  // it out of this list.
  auto pairs = aliases_of_kind(store(), AliasKind::wifi, OnlyInText::yes);
  ASSERT_TRUE(pairs.has_value());
  EXPECT_THAT(*pairs, ElementsAre(AliasPair{"Casa Rossi", "WIFI_1"})) << "Home is left out of free texts";
  EXPECT_EQ(add_wifi_aliases(store(), saved), StoreResult<std::size_t>(0));

  // Dropping the table makes the next call fail for certain. Nothing after this point can use the
  // aliases, so it has to stay the last step.
  raw("DROP TABLE aliases");
  auto failed = add_wifi_aliases(store(), saved);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "database error: no such table: aliases");
}

TEST_F(PrivateNamesTest, SeedingPrinters) {
  // Each entry has the printer's own name and then the shown one. Without its own name an entry is
  // skipped, whatever the shown name says, and a shown name equal to the own name is stored as
  // none.
  const std::vector<InstalledPrinter> printers = {{"HP-4F", "HP-4F"}, {"", "ghost"}, {"Lobby", "Front desk"}};
  EXPECT_EQ(add_printer_aliases(store(), printers), StoreResult<std::size_t>(2));
  auto rows = printer_alias_rows(store());
  ASSERT_TRUE(rows.has_value());
  EXPECT_THAT(*rows, ElementsAre(PrinterAliasRow{"HP-4F", std::nullopt, "PRINTER_1"},
                                 PrinterAliasRow{"Lobby", "Front desk", "PRINTER_2"}));
  EXPECT_EQ(add_printer_aliases(store(), printers), StoreResult<std::size_t>(0));
  // The trigger refuses inserts but leaves reads working, so the error can only come from the
  // write. The printer seeded next is a new one, which makes sure that there is something to
  // insert.
  raw("CREATE TRIGGER no_printers BEFORE INSERT ON aliases BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::vector<InstalledPrinter> more = {{"Attic", "Attic"}};
  auto failed = add_printer_aliases(store(), more);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "database error: refused");
}

class LoadPrivateNames : public core::testing::CoreTest {};

TEST_F(LoadPrivateNames, LocalNamesThenTheStoredValues) {
  core_->own_names = LocalNames{.user_name = "ana",
                                .profile_path = R"(C:\Users\ana)",
                                .netbios_name = "ANA-LAPTOP",
                                .serial_number = "NW3K7QF2"};
  ASSERT_TRUE(alias_for(core_->store, AliasKind::wifi, "Casa Rossi").has_value());
  ASSERT_TRUE(alias_for(core_->store, AliasKind::wifi, "Home", NotInText::yes).has_value());
  ASSERT_TRUE(alias_for(core_->store, AliasKind::user, "ana").has_value());
  auto names = load_private_names(*core_);
  ASSERT_TRUE(names.has_value());
  // The local names come first as user, computer and serial, then the stored values. The profile
  // path is not in the list, nor is Home, which is marked as not for texts. Duplicates stay: ana
  // is there once as the local user and once as a stored alias.
  EXPECT_THAT(*names, ElementsAre("ana", "ANA-LAPTOP", "NW3K7QF2", "Casa Rossi", "ana"));

  {
    // The inner block ends the hold on the store before load_private_names reads from the same
    // store.
    auto held = core_->store.lock();
    ASSERT_TRUE(held.connection().execute("DROP TABLE aliases").has_value());
  }
  auto failed = load_private_names(*core_);
  ASSERT_FALSE(failed.has_value());
  // The error is a finished sentence with the store's own message at its end, so a change to
  // either wording shows up here.
  EXPECT_EQ(failed.error(),
            "Mendly could not read the names it keeps private: database error: no such table: aliases");
}

}  // namespace
}  // namespace mendly::app::core::redact
