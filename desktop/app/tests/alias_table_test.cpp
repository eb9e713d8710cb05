// The alias map on a real store: numbering, kinds, the in_text and shown columns, the look-ups
// the tool runtime and the windows use, and store failures passed on unchanged.
#include "mendly/app/core/redact/alias_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "mendly/app/core/redact/alias_tokens.h"
#include "mendly/app/core/redact/regex.h"
#include "tests/store_fixture.h"

namespace mendly::app::core::redact {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts values in through the alias calls on the fixture's store and reads the rows they leave with
// plain SQL, so a wrong column shows even where a look-up would hide it. The token helper finds or
// makes an alias, column reads one cell, and reveal turns the tokens of a text back. Numbers
// follow the order in which values first arrive, so the order of calls within a test fixes the
// tokens it expects. Raw SQL sets up states such as a full kind, an unknown kind name, a refusing
// trigger or a dropped table. The final test needs no store: it compares the token scanner with
// its regular expression.
class AliasTable : public core::testing::StoreTest {
 protected:
  // A failure is recorded with its error text and "<failed>" is returned, so a caller's comparison
  // fails as well while the test runs on.
  std::string token(AliasKind kind, std::string_view value, NotInText not_in_text = NotInText::no) {
    auto made = alias_for(store(), kind, value, not_in_text);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
    return made.value_or("<failed>");
  }

  // One column of one row, as text ("NULL" for NULL), through a second connection.
  std::string column(std::string_view sql) {
    // Being separate from the store's own connection, this one sees what has been committed, not a
    // change still pending.
    auto connection = sqlite::Connection::open(db_path(), sqlite::OpenMode::read_only);
    EXPECT_TRUE(connection.has_value());
    auto statement = connection->prepare(sql);
    EXPECT_TRUE(statement.has_value());
    auto step = statement->step();
    // A failed step and an empty result both come back as "<no row>".
    if (!step || *step != sqlite::StepResult::row) return "<no row>";
    // The column type is checked first because NULL and 0 mean different things in in_text.
    // Integers become text, so a count of two compares as "2".
    switch (statement->column_type(0)) {
      case sqlite::ColumnType::null:
        return "NULL";
      case sqlite::ColumnType::integer:
        return std::to_string(*statement->column_int64(0));
      default:
        return statement->column_text(0).value_or("<not text>");
    }
  }

  // The text counts as complete unless the caller says otherwise, so a token at its very end is
  // replaced too.
  std::string reveal(std::string_view text, Complete complete = Complete::yes) {
    auto revealed = lookup_alias_value(store(), text, complete);
    EXPECT_TRUE(revealed.has_value()) << (revealed ? "" : revealed.error().text());
    return revealed.value_or("<failed>");
  }
};

TEST_F(AliasTable, TokensAreNumberedPerKindInTheOrderValuesAreFirstSeen) {
  EXPECT_EQ(token(AliasKind::wifi, "Casa Rossi"), "WIFI_1");
  EXPECT_EQ(token(AliasKind::wifi, "Office 5G"), "WIFI_2");
  EXPECT_EQ(token(AliasKind::wifi, "Casa Rossi"), "WIFI_1") << "the same value, the same token";
  EXPECT_EQ(column("SELECT COUNT(*) FROM aliases"), "2") << "and no new row";
  EXPECT_EQ(token(AliasKind::printer, "Casa Rossi"), "PRINTER_1") << "the same text under another kind";
  EXPECT_EQ(token(AliasKind::wifi, "casa rossi"), "WIFI_3") << "values compare byte for byte";
  EXPECT_EQ(token(AliasKind::user, "ana"), "USER_1");
  EXPECT_EQ(token(AliasKind::host, "ANA-LAPTOP"), "HOST_1");
  EXPECT_EQ(token(AliasKind::serial, "NW3K7QF2"), "SERIAL_1");
  EXPECT_EQ(token(AliasKind::mac, "00:1a:2b:3c:4d:5e"), "MAC_1");

  EXPECT_EQ(column("SELECT kind FROM aliases WHERE alias = 'WIFI_1'"), "wifi");
  // The inner query sorts the kinds before they are joined, and DISTINCT folds the three wifi rows
  // into one name: eight rows give six names.
  EXPECT_EQ(column("SELECT group_concat(DISTINCT kind) FROM (SELECT kind FROM aliases ORDER BY kind)"),
            "host,mac,printer,serial,user,wifi");
  EXPECT_EQ(column("SELECT created_at FROM aliases WHERE alias = 'WIFI_1'"),
            std::to_string(core::testing::kStartMs));
  // A row that takes part in text replacement holds NULL here, not 1; only the value 0 takes it
  // out.
  EXPECT_EQ(column("SELECT in_text FROM aliases WHERE alias = 'WIFI_1'"), "NULL");

  // A clock set before 1970 gives a negative time, which is stored as 0.
  set_now(-5'000);
  EXPECT_EQ(token(AliasKind::wifi, "Before 1970"), "WIFI_4");
  EXPECT_EQ(column("SELECT created_at FROM aliases WHERE alias = 'WIFI_4'"), "0");

  // The wipe empties the alias map too, so a token may stand for another value afterwards: "Office
  // 5G" was WIFI_2 and is now WIFI_1.
  ASSERT_TRUE(store_wipe_history(store()).has_value());
  EXPECT_EQ(token(AliasKind::wifi, "Office 5G"), "WIFI_1") << "after the wipe numbering starts again";
  EXPECT_EQ(token(AliasKind::mac, "00:1a:2b:3c:4d:5f"), "MAC_1");
}

TEST_F(AliasTable, AKindWithEverySixDigitNumberTakenIsFull) {
  // Fills the mac kind directly, pairing m1 with MAC_1 and so on up to m999999 with MAC_999999.
  // The next free number would need a seventh digit.
  raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 999999)"
      " INSERT INTO aliases (kind, value, alias, created_at) SELECT 'mac', 'm' || i, 'MAC_' || i, 1 FROM n;");
  auto full = alias_for(store(), AliasKind::mac, "00:1a:2b:3c:4d:5e");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, StoreError::Kind::full);
  EXPECT_EQ(full.error().text(), "the alias map is full: every MAC alias of 6 digits is taken");
  EXPECT_EQ(column("SELECT COUNT(*) FROM aliases"), "999999") << "nothing inserted";
  // An existing value is found before a new number is needed, so a full kind keeps serving the
  // values it already has.
  EXPECT_EQ(token(AliasKind::mac, "m999999"), "MAC_999999") << "an existing value still has its token";
  EXPECT_EQ(token(AliasKind::wifi, "Casa Rossi"), "WIFI_1") << "other kinds are not full";
}

TEST_F(AliasTable, NotInTextOnlyForNewRows) {
  // The flag is written as 0 when the row is inserted. Asking again with the opposite flag returns
  // the token and leaves the column alone; changing it takes the explicit call further down.
  EXPECT_EQ(token(AliasKind::wifi, "Home", NotInText::yes), "WIFI_1");
  EXPECT_EQ(column("SELECT in_text FROM aliases WHERE alias = 'WIFI_1'"), "0");
  EXPECT_EQ(token(AliasKind::wifi, "Home", NotInText::no), "WIFI_1");
  EXPECT_EQ(column("SELECT in_text FROM aliases WHERE alias = 'WIFI_1'"), "0")
      << "an existing row is not touched";
  ASSERT_TRUE(include_alias_in_text(store(), "WIFI_1").has_value());
  EXPECT_EQ(column("SELECT in_text FROM aliases WHERE alias = 'WIFI_1'"), "NULL");
}

TEST_F(AliasTable, ListsOfAKind) {
  token(AliasKind::wifi, "abcd");
  token(AliasKind::wifi, "ééé");  // 3 characters, 6 bytes: shorter than abcd
  token(AliasKind::wifi, "Home!", NotInText::yes);
  token(AliasKind::wifi, "longest name");
  // The empty value gets a row like the others, yet the lists must not return it.
  token(AliasKind::wifi, "");
  token(AliasKind::host, "ANA-LAPTOP");

  auto all = aliases_of_kind(store(), AliasKind::wifi, OnlyInText::no);
  ASSERT_TRUE(all.has_value());
  // The lengths are 12, 5, 4 and 3 characters. Counted in bytes, "ééé" would have 6 and come
  // before "Home!".
  EXPECT_THAT(*all, ElementsAre(AliasPair{"longest name", "WIFI_4"}, AliasPair{"Home!", "WIFI_3"},
                                AliasPair{"abcd", "WIFI_1"}, AliasPair{"ééé", "WIFI_2"}))
      << "longest first in characters, the empty value left out";
  // "Home!" drops out because its in_text is 0; the order of the others stays the same.
  auto in_text = aliases_of_kind(store(), AliasKind::wifi, OnlyInText::yes);
  ASSERT_TRUE(in_text.has_value());
  EXPECT_THAT(*in_text, ElementsAre(AliasPair{"longest name", "WIFI_4"}, AliasPair{"abcd", "WIFI_1"},
                                    AliasPair{"ééé", "WIFI_2"}));
}

TEST_F(AliasTable, PrinterDisplayNames) {
  struct Case {
    const char* note;
    const char* display_name;
    const char* want_shown;
  };
  // The cases share one printer row and build on each other: the blank name expects what the case
  // before it stored, so their order matters. The blank one is a space and an ideographic space,
  // so trimming must cover more than ASCII.
  const Case kCases[] = {
      {"a different display name is kept, trimmed", " Office printer\t", "Office printer"},
      {"a blank one leaves it as it was", " \u3000", "Office printer"},
      {"one equal to the name after trimming clears it", " HP-4F ", "NULL"},
      {"a new one again", "Front desk", "Front desk"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    auto shown = set_alias_shown(store(), "HP-4F", c.display_name);
    ASSERT_TRUE(shown.has_value());
    // The first call creates the alias and later calls find it again, so the token stays PRINTER_1
    // while the display name changes.
    EXPECT_EQ(*shown, "PRINTER_1");
    EXPECT_EQ(column("SELECT shown FROM aliases WHERE alias = 'PRINTER_1'"), c.want_shown);
  }
  // An empty display name still creates the printer's row, with shown left unset.
  ASSERT_TRUE(set_alias_shown(store(), "Lobby", "").has_value());
  auto rows = printer_alias_rows(store());
  ASSERT_TRUE(rows.has_value());
  EXPECT_THAT(*rows, ElementsAre(PrinterAliasRow{"HP-4F", "Front desk", "PRINTER_1"},
                                 PrinterAliasRow{"Lobby", std::nullopt, "PRINTER_2"}));
  EXPECT_EQ(column("SELECT in_text FROM aliases WHERE alias = 'PRINTER_2'"), "NULL");
}

TEST_F(AliasTable, LookupMapsStoredKindsBackExactly) {
  token(AliasKind::wifi, "Casa Rossi");
  token(AliasKind::printer, "HP-4F");
  // The capital letter makes this kind differ from the stored name "wifi". It goes in by SQL
  // because the alias calls take an AliasKind and cannot name it.
  raw("INSERT INTO aliases (kind, value, alias, created_at) VALUES ('Wifi', 'Old', 'WIFI_77', 1)");
  using Found = StoreResult<std::optional<FoundAlias>>;
  // Comparing whole results keeps three outcomes apart: a store error, no alias, and a found one.
  // An unknown kind counts as no alias, not as an error.
  EXPECT_EQ(lookup_alias(store(), "WIFI_1"), Found(FoundAlias{AliasKind::wifi, "Casa Rossi"}));
  EXPECT_EQ(lookup_alias(store(), "PRINTER_1"), Found(FoundAlias{AliasKind::printer, "HP-4F"}));
  EXPECT_EQ(lookup_alias(store(), "WIFI_2"), Found(std::nullopt)) << "no row";
  EXPECT_EQ(lookup_alias(store(), "WIFI_77"), Found(std::nullopt)) << "a kind outside the six names";
}

TEST_F(AliasTable, RevealPutsWhatTheUserSeesBack) {
  token(AliasKind::wifi, "Casa Rossi");
  ASSERT_TRUE(set_alias_shown(store(), "HP-4F", "Office printer").has_value());
  // An empty shown value is written by SQL because set_alias_shown leaves the column unset for a
  // blank name.
  raw("INSERT INTO aliases (kind, value, alias, created_at, shown) VALUES ('printer', 'Lobby', 'PRINTER_2', "
      "1, '')");
  struct Case {
    const char* note;
    const char* text;
    // While text is still arriving, a token at its end may be cut short: WIFI_1 could turn into
    // WIFI_12 with the next piece, so it must wait.
    Complete complete;
    const char* want;
  };
  const Case kCases[] = {
      {"a token at the end of a text still arriving stays", "Joined WIFI_1", Complete::no, "Joined WIFI_1"},
      {"the same text complete", "Joined WIFI_1", Complete::yes, "Joined Casa Rossi"},
      {"a token with more text after it", "WIFI_1 is weak", Complete::no, "Casa Rossi is weak"},
      {"a printer shows its display name", "PRINTER_1 jams", Complete::yes, "Office printer jams"},
      {"an empty shown name shows the queue name", "PRINTER_2 jams", Complete::yes, "Lobby jams"},
      {"a token without a row stays", "USER_999 and WIFI_1", Complete::yes, "USER_999 and Casa Rossi"},
      {"inside a longer word too", "xWIFI_1y", Complete::yes, "xCasa Rossiy"},
      {"no tokens", "plain text", Complete::yes, "plain text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(reveal(c.text, c.complete), c.want);
  }
  // With the table gone, a text containing a token must report the store's error, while one
  // without tokens comes back unchanged because no look-up is needed.
  raw("DROP TABLE aliases");
  auto failed = lookup_alias_value(store(), "WIFI_1 x", Complete::yes);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "database error: no such table: aliases");
  EXPECT_EQ(reveal("no token, no store"), "no token, no store");
}

TEST_F(AliasTable, StoredPrivateValuesForTheScreenMask) {
  token(AliasKind::wifi, "Casa Rossi");
  // Kept out of text replacement, this value must be missing from the mask's list as well.
  token(AliasKind::wifi, "Home", NotInText::yes);
  token(AliasKind::user, "ana");
  token(AliasKind::host, "ANA-LAPTOP");
  token(AliasKind::serial, "NW3K7QF2");
  token(AliasKind::mac, "00:1a:2b:3c:4d:5e");
  token(AliasKind::wifi, "ana");  // the same text twice
  // A value of nothing but white space is left out of the result.
  token(AliasKind::wifi, " \t");
  ASSERT_TRUE(set_alias_shown(store(), "HP-4F", "Büro").has_value());
  auto values = stored_private_values(store());
  ASSERT_TRUE(values.has_value());
  // The order is by bytes: digits, then capitals, then small letters. "ana" appears once although
  // two kinds hold it, and the printer gives both its queue name and its display name.
  EXPECT_THAT(*values, ElementsAre("00:1a:2b:3c:4d:5e", "ANA-LAPTOP", "Büro", "Casa Rossi", "HP-4F",
                                   "NW3K7QF2", "ana"));
}

TEST_F(AliasTable, StoreFailuresArePassedOn) {
  // The trigger refuses host rows alone, so one kind can fail while the table still works for the
  // others.
  raw("CREATE TRIGGER no_hosts BEFORE INSERT ON aliases WHEN NEW.kind = 'host'"
      " BEGIN SELECT RAISE(ABORT, 'host aliases refused'); END;");
  auto refused = alias_for(store(), AliasKind::host, "ANA-LAPTOP");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "database error: host aliases refused");
  // The refused insertion must not leave the store locked or in an open transaction, or this call
  // would fail too.
  EXPECT_EQ(token(AliasKind::user, "ana"), "USER_1");
  raw("DROP TABLE aliases");
  // The errors are copied into the list, so they outlive the temporary results they came from.
  for (const auto& failed :
       {aliases_of_kind(store(), AliasKind::wifi, OnlyInText::no).error(),
        printer_alias_rows(store()).error(), stored_private_values(store()).error(),
        set_alias_shown(store(), "p", "q").error(), lookup_alias(store(), "WIFI_1").error()}) {
    EXPECT_EQ(failed.text(), "database error: no such table: aliases");
  }
}

// One lock from the first look-up to the insertion: callers on several threads never get one
// number twice, and callers with the same new value get the same token.
TEST_F(AliasTable, ConcurrentCallersShareNumbersSafely) {
  constexpr int kThreads = 4;
  constexpr int kValues = 25;
  // Each thread appends to its own vector, and the outer one is sized beforehand, so the pushes
  // need no lock.
  std::vector<std::vector<std::string>> tokens(kThreads);
  {
    // The jthreads join when this block ends, so the tokens are read after every thread has
    // finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop changes t while earlier threads
      // are still running.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kValues; ++i) {
          auto mine =
              alias_for(store(), AliasKind::wifi, "net " + std::to_string(t) + "-" + std::to_string(i));
          auto shared = alias_for(store(), AliasKind::wifi, "shared " + std::to_string(i));
          // Each round appends the thread's own token and then the shared one, which puts them at
          // 2 * i and 2 * i + 1.
          tokens[t].push_back(mine.value_or("failed"));
          tokens[t].push_back(shared.value_or("failed"));
        }
      });
    }
  }
  std::set<std::string> distinct;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      distinct.insert(tokens[t][2 * i]);
      EXPECT_EQ(tokens[t][2 * i + 1], tokens[0][2 * i + 1]) << "one token for the shared value " << i;
    }
  }
  // 4 threads with 25 values each must give 100 different tokens. A number handed out twice, or a
  // repeated "failed", would make the set smaller.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kValues));
  // The digits start at the sixth character, after "WIFI_". There are 100 own and 25 shared
  // values, so a highest number of 125 shows that racing callers skipped none.
  EXPECT_EQ(column("SELECT MAX(CAST(substr(alias, 6) AS INTEGER)) FROM aliases"),
            std::to_string(kThreads * kValues + kValues));
}

// The scanner and the expression it stands for find the same tokens.
TEST(AliasTokenSpans, AgreeWithTheExpression) {
  auto expression = Regex::compile(ALIAS_TOKEN_PATTERN);
  ASSERT_TRUE(expression.has_value());
  // The texts probe where a token starts and ends: missing digits, letters on either side, two
  // tokens in a row, a repeated prefix, small letters, and multi-byte characters that shift the
  // byte offsets.
  const std::vector<std::string> corpus = {
      "",
      "WIFI_1",
      "WIFI_",
      "WIFI_x",
      "xWIFI_12y",
      "MAC_1MAC_2",
      "PRINTER_0012 and USER_999999999",
      "HOST_1_2",
      "SERIAL__3",
      "wifi_1 Wifi_2",
      "WIFI_WIFI_3",
      "é USER_4 ü",
      "MAC-1 MAC_",
      "PRINTERS_1 PRINTER_1",
      "SSERIAL_5",
      "HHOST_6",
      "W",
      "WIFI_1\nHOST_2\tMAC_3",
  };
  for (const std::string& text : corpus) {
    SCOPED_TRACE(text);
    auto matches = (*expression)->find_all(text);
    ASSERT_TRUE(matches.has_value());
    std::vector<Span> want;
    // The expression's matches are the reference, so the scanner must agree on the position and
    // length of each token, not just on their number.
    for (const auto& match : *matches) want.push_back(Span{match.start, match.end});
    EXPECT_EQ(alias_token_spans(text), want);
  }
}

}  // namespace
}  // namespace mendly::app::core::redact
