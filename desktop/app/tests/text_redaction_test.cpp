// The text engine: the worked example and its case variants, each pass's rules, texts that
// already hold tokens, a property over a small corpus, and a store failure in every pass that
// writes, which always fails the whole call.
#include "mendly/app/core/redact/text_redaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "mendly/app/core/redact/alias_seed.h"
#include "mendly/app/core/redact/alias_table.h"
#include "mendly/base/text.h"
#include "tests/store_fixture.h"

namespace mendly::app::core::redact {
namespace {

const LocalNames kAnna{.user_name = "Anna",
                       .profile_path = R"(C:\Users\Anna)",
                       .netbios_name = "DESKTOP-7H3K2L9",
                       .serial_number = "NW3K7QF2"};

class TextRedaction : public core::testing::StoreTest {
 protected:
  std::string redact(std::string_view text, const LocalNames& local = kAnna) {
    PrivateNames names = add_private_names(local, store());
    auto filtered = redact_text(names, text);
    EXPECT_TRUE(filtered.has_value()) << (filtered ? "" : filtered.error().text());
    return filtered.value_or("<failed>");
  }

  FilterResult<std::string> try_redact(std::string_view text, const LocalNames& local = kAnna) {
    PrivateNames names = add_private_names(local, store());
    return redact_text(names, text);
  }

  std::string reveal(std::string_view text) {
    auto revealed = lookup_alias_value(store(), text, Complete::yes);
    EXPECT_TRUE(revealed.has_value());
    return revealed.value_or("<failed>");
  }

  std::int64_t rows() {
    auto held = store().lock();
    auto statement = held.connection().prepare("SELECT COUNT(*) FROM aliases");
    EXPECT_TRUE(statement.has_value());
    EXPECT_EQ(statement->step(), sqlite::StepResult::row);
    return statement->column_int64(0).value_or(-1);
  }

  void refuse_kind(std::string_view kind) {
    const std::string sql = "CREATE TRIGGER refuse_" + std::string(kind) +
                            " BEFORE INSERT ON aliases WHEN NEW.kind = '" + std::string(kind) +
                            "' BEGIN SELECT RAISE(ABORT, 'no " + std::string(kind) + " aliases'); END;";
    raw(sql.c_str());
  }
};

TEST_F(TextRedaction, WorkedExampleAndItsCaseVariants) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case kCases[] = {
      {R"(DESKTOP-7H3K2L9 (Anna) can't open C:\Users\Anna\Documents, MAC 00-1A-2B-3C-4D-5E)",
       R"(HOST_1 (USER_1) can't open C:\Users\USER_1\Documents, MAC MAC_1)"},
      {R"(DESKTOP-7H3K2L9 (Anna) can't open C:\Users\Anna\Documents, MAC 00-1A-2B-3C-4D-5E)",
       R"(HOST_1 (USER_1) can't open C:\Users\USER_1\Documents, MAC MAC_1)"},
      {R"(desktop-7h3k2l9 (anna) can't open c:\users\anna\Documents, MAC 00:1a:2b:3c:4d:5e)",
       R"(HOST_1 (USER_1) can't open c:\users\USER_1\Documents, MAC MAC_1)"},
      {R"(DESKTOP-7h3k2L9 (ANNA) can't open C:\USERS\ANNA\Documents, MAC 001a.2b3c.4d5e)",
       R"(HOST_1 (USER_1) can't open C:\USERS\USER_1\Documents, MAC MAC_1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact(c.text), c.want);
  }
  EXPECT_EQ(rows(), 3) << "one USER, one HOST and one MAC alias for all of them";
}

TEST_F(TextRedaction, TextsWithoutPrivateValuesComeBackAndMakeNoAlias) {
  for (const std::string_view text :
       {"", "The printer is offline.", "Annabel and Marianna", "MAC 001A2B3C4D5E7"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redact(text), text);
  }
  EXPECT_EQ(rows(), 0);
}

TEST_F(TextRedaction, ProfileFolderKeepsTheSeparatorsOfTheText) {
  struct Case {
    const char* note;
    LocalNames local;
    const char* text;
    const char* want;
  };
  const LocalNames windows{.user_name = "Anna", .profile_path = R"(C:\Users\Anna)"};
  const LocalNames no_user{.profile_path = R"(C:\Users\Anna)"};
  const LocalNames posix{.profile_path = "/home/anna"};
  const LocalNames bare{.profile_path = "annahome"};
  const Case kCases[] = {
      {"forward slashes", windows, "c:/users/anna/x", "c:/users/USER_1/x"},
      {"doubled backslashes in JSON", windows, R"({"p":"C:\\Users\\Anna\\x"})",
       R"({"p":"C:\\Users\\USER_1\\x"})"},
      {"at the end of the text", windows, R"(in C:\Users\Anna)", R"(in C:\Users\USER_1)"},
      {"a longer folder with a digit stays", windows, R"(C:\Users\Anna2\x)", R"(C:\Users\Anna2\x)"},
      {"a longer folder with an underscore stays", windows, R"(C:\Users\Anna_old)", R"(C:\Users\Anna_old)"},
      {"a full stop ends the folder name", windows, R"(C:\Users\Anna.old)", R"(C:\Users\USER_1.old)"},
      {"no account name: the path's own alias", no_user, R"(C:\Users\Anna\x)", R"(C:\Users\USER_2\x)"},
      {"not a Windows path: the parent, a slash and the token", posix, "cd /HOME/ANNA/docs",
       "cd /home/USER_3/docs"},
      {"no separator at all: a slash and the token", bare, "in annahome!", "in /USER_4!"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(redact(c.text, c.local), c.want);
  }
  EXPECT_EQ(reveal("USER_1 USER_2"), R"(Anna C:\Users\Anna)");
}

TEST_F(TextRedaction, ComputerNamesSerialAndSpaces) {
  struct Case {
    const char* note;
    LocalNames local;
    const char* text;
    const char* want;
  };
  const LocalNames two{.netbios_name = "ANNA-PC", .dns_name = "ANNA-PC-2"};
  const LocalNames desktop{.netbios_name = "DESKTOP-7H3K2L9"};
  const LocalNames serial{.serial_number = "NW3K7QF2"};
  const LocalNames laptop{.netbios_name = "LAPTOP"};
  const LocalNames board{.serial_number = "NW3K7QF2", .other_serials = {"L1HF3AB0112"}};
  const LocalNames inside{.serial_number = "AB1234", .other_serials = {"AB12345678"}};
  const Case kCases[] = {
      {"the longer name first, the shorter alone", two, "ANNA-PC-2 and ANNA-PC", "HOST_1 and HOST_2"},
      {"a digit after a computer name is set apart", desktop, "DESKTOP-7H3K2L92", "HOST_3 2"},
      {"a serial inside a longer word, no space", serial, "SN:xNW3K7QF23y", "SN:xSERIAL_13y"},
      {"a common computer name keeps its case", laptop, "my laptop is LAPTOP", "my laptop is HOST_4"},
      {"a digit of another script is set apart too", desktop, "DESKTOP-7H3K2L9\u0665", "HOST_3 \u0665"},
      {"the base board's serial has an alias of its own", board, "system NW3K7QF2, board L1HF3AB0112",
       "system SERIAL_1, board SERIAL_2"},
      {"a serial inside a longer one", inside, "AB12345678 and AB1234", "SERIAL_3 and SERIAL_4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(redact(c.text, c.local), c.want);
  }
}

TEST_F(TextRedaction, TheFullNameGoesWholeAndWordByWord) {
  const LocalNames ana{.user_name = "ana", .full_name = "Ana Maria Oliveira"};
  struct Case {
    const char* text;
    const char* want;
  };
  // USER_1 is the full name, USER_2 the account; each word of the full name has its own.
  const Case kCases[] = {
      {"user ana, Ana Maria Oliveira", "user USER_2, USER_1"},
      {"ANA MARIA OLIVEIRA's laptop", "USER_1's laptop"},
      {"user ana, Ana Oliveira", "user USER_2, USER_2 USER_3"},
      {"Oliveira and Maria", "USER_3 and USER_4"},
      {"Oliveiras and Marianna", "Oliveiras and Marianna"},  // never inside a longer word
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact(c.text, ana), c.want);
  }
  EXPECT_EQ(reveal("USER_1"), "Ana Maria Oliveira");
  EXPECT_EQ(reveal("USER_3"), "Oliveira");
}

TEST_F(TextRedaction, NamesAreNeverFoundInsideOrAcrossTokens) {
  ASSERT_TRUE(
      add_wifi_aliases(store(), std::vector<std::string>{"Rossi WIFI", "WIFI_3"}).has_value());  // WIFI_1, 2
  ASSERT_TRUE(
      add_printer_aliases(store(), std::vector<InstalledPrinter>{{"PRINTER_1", "PRINTER_1"}}).has_value());
  const LocalNames host_token{.netbios_name = "HOST_1"};
  EXPECT_EQ(redact("pasted: WIFI_3 HOST_1 PRINTER_1, Rossi WIFI_3", host_token),
            "pasted: WIFI_3 HOST_1 PRINTER_1, Rossi WIFI_3");
  EXPECT_EQ(redact("Rossi WIFI is down", host_token), "WIFI_1 is down");
}

TEST_F(TextRedaction, StoredNetworksAndPrinters) {
  ASSERT_TRUE(
      add_wifi_aliases(store(), std::vector<std::string>{"Casa Rossi", "Home", "Ĉasa Ŝtudio"}).has_value());
  ASSERT_TRUE(add_printer_aliases(store(), std::vector<InstalledPrinter>{{"HP-4F-Queue", "HP-4F-Queue"}})
                  .has_value());
  ASSERT_TRUE(set_alias_shown(store(), "HP-4F-Queue", "Office Jet").has_value());
  const LocalNames none{};
  EXPECT_EQ(redact("casa rossi2 is slow, ĈASA ŜTUDIO too, Home is fine", none),
            "WIFI_1 2 is slow, WIFI_2 too, Home is fine")
      << "digits may follow a network name; a common-word network is left in free texts";
  EXPECT_EQ(redact("office jet and HP-4F-Queue jam; hp-4f-queue2 too", none),
            "PRINTER_1 and PRINTER_1 jam; hp-4f-queue2 too")
      << "both printer names, one token; no digit may follow a printer name";

  PrivateNames names = add_private_names(none, store());
  auto wifi = known_wifi_names(store());
  auto printers = known_printer_names(store());
  ASSERT_TRUE(wifi && printers);
  auto off = find_private_values(names, "Casa Rossi, Office Jet, 00:1a:2b:3c:4d:5e", *wifi, *printers,
                                 NameMatching{.match_printer_names = false, .match_wifi_names = false});
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(*off, "Casa Rossi, Office Jet, MAC_1") << "only the name lists are switched off";
}

TEST_F(TextRedaction, StrayBytesDoNotHideANameOrStopTheFilter) {
  EXPECT_EQ(redact("Anna\xFF"
                   "DESKTOP-7H3K2L9 \xC3(anna)"),
            "USER_1\xFF"
            "HOST_1 \xC3(USER_1)");
}

TEST_F(TextRedaction, ApplyReplacementsSpacesOnlyBeforeDigits) {
  const std::vector<Replacement> replacements = {{0, 2, "HOST_1"}, {3, 5, "MAC_1"}, {6, 8, "USER_1"}};
  EXPECT_EQ(apply_replacements("ab1cd-ef", replacements), "HOST_1 1MAC_1-USER_1");
  EXPECT_EQ(apply_replacements("abc", {}), "abc");
}

// A store failure in any pass that asks for an alias fails the whole call; aliases made before
// it stay, and the error says nothing of the text.
TEST_F(TextRedaction, EveryStoreFailureFailsTheWholeText) {
  struct Case {
    const char* note;
    const char* kind;
    const char* text;
  };
  const Case kCases[] = {
      {"profile folder", "user", R"(C:\Users\Anna\x)"},
      {"computer names", "host", "on DESKTOP-7H3K2L9"},
      {"serial number", "serial", "NW3K7QF2"},
      {"account name", "user", "Hi Anna"},
      {"MAC addresses", "mac", "DESKTOP-7H3K2L9 00:1a:2b:3c:4d:5e"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    refuse_kind(c.kind);
    auto failed = try_redact(c.text);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), std::string("database error: no ") + c.kind + " aliases");
    raw((std::string("DROP TRIGGER refuse_") + c.kind).c_str());
  }
  auto host = lookup_alias(store(), "HOST_1");
  ASSERT_TRUE(host.has_value());
  EXPECT_TRUE(host->has_value()) << "the host alias made before the MAC pass failed stays";

  // The name lists are read first: a printer row that cannot be read fails the call too.
  raw("INSERT INTO aliases (kind, value, alias, created_at, shown) VALUES ('printer', 'P', 'PRINTER_1', 1, "
      "x'00')");
  auto unreadable = try_redact("plain");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_THAT(unreadable.error().text(),
              ::testing::StartsWith("database error: column 1 (shown) holds blob"));
  raw("DROP TABLE aliases");
  EXPECT_EQ(try_redact("plain").error().text(), "database error: no such table: aliases");
}

// Over a small corpus: after the filter no private value is left in any case its pattern
// covers, and revealing the tokens gives the text back but for case, the space set before a
// digit and the canonical form of a MAC address.
TEST_F(TextRedaction, NothingLeftAndEverythingRevealed) {
  ASSERT_TRUE(add_wifi_aliases(store(), std::vector<std::string>{"Casa Rossi", "Ĉasa Ŝtudio"}).has_value());
  ASSERT_TRUE(add_printer_aliases(store(), std::vector<InstalledPrinter>{{"HP-4F-Queue", "HP-4F-Queue"}})
                  .has_value());

  struct Slot {
    std::vector<std::string> forms;   // as the text may write the value
    std::vector<std::string> absent;  // lower-cased texts that must be gone afterwards
    std::string revealed;             // what the reveal gives for every form ("" for the form itself)
  };
  const std::map<std::string, Slot> slots = {
      {"{user}", {{"Anna", "anna", "ANNA"}, {"anna"}, ""}},
      {"{host}", {{"DESKTOP-7H3K2L9", "desktop-7h3k2l9"}, {"desktop-7h3k2l9"}, ""}},
      {"{serial}", {{"NW3K7QF2", "nw3k7qf2"}, {"nw3k7qf2"}, ""}},
      {"{mac}",
       {{"00:1A:2B:3C:4D:5E", "00-1a-2b-3c-4d-5e", "001a.2b3c.4d5e"},
        {"1a:2b", "1a-2b", "1a.2b"},
        "00:1a:2b:3c:4d:5e"}},
      {"{wifi}", {{"Casa Rossi", "casa rossi", "CASA ROSSI"}, {"casa rossi"}, ""}},
      {"{wifi2}", {{"Ĉasa Ŝtudio", "ĉasa ŝtudio", "ĈASA ŜTUDIO"}, {"ĉasa ŝtudio"}, ""}},
      {"{printer}", {{"HP-4F-Queue", "hp-4f-queue"}, {"hp-4f-queue"}, ""}},
      {"{path}",
       {{R"(C:\Users\Anna\Documents)", "c:/users/anna/Documents"}, {"users\\anna", "users/anna"}, ""}},
  };
  struct Template {
    std::string text;
    std::string revealed;  // the same with the space the filter sets before a digit
  };
  const std::vector<Template> templates = {
      {"Hi, I'm {user} on {host}.", ""},
      {"{wifi} drops every hour; {wifi2} is fine", ""},
      {"printer {printer} jammed, serial {serial}", ""},
      {"adapter MAC {mac} (ethernet) on {host}", ""},
      {"files in {path} are gone, {user}'s {wifi}", ""},
      {"{host}2 and ({user})", "{host} 2 and ({user})"},
      {"{wifi}7 near {printer}", "{wifi} 7 near {printer}"},
  };

  const auto slots_in = [&](const std::string& text) {
    std::vector<std::string> names;
    for (const auto& [name, slot] : slots) {
      if (text.find(name) != std::string::npos) names.push_back(name);
    }
    return names;
  };
  const auto fill = [](std::string text, const std::string& name, const std::string& value) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
  };

  for (const Template& t : templates) {
    const std::vector<std::string> names = slots_in(t.text);
    std::vector<std::size_t> choice(names.size(), 0);
    for (;;) {
      std::string input = t.text;
      std::string want = t.revealed.empty() ? t.text : t.revealed;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const Slot& slot = slots.at(names[i]);
        const std::string& form = slot.forms[choice[i]];
        input = fill(input, names[i], form);
        want = fill(want, names[i], slot.revealed.empty() ? form : slot.revealed);
      }
      SCOPED_TRACE(input);
      const std::string filtered = redact(input);
      const std::string lowered = base::text::to_lowercase(filtered);
      for (const std::string& name : names) {
        for (const std::string& absent : slots.at(name).absent) {
          EXPECT_EQ(lowered.find(absent), std::string::npos) << absent << " left in: " << filtered;
        }
      }
      EXPECT_EQ(base::text::to_lowercase(reveal(filtered)), base::text::to_lowercase(want)) << filtered;

      std::size_t i = 0;
      while (i < names.size() && ++choice[i] == slots.at(names[i]).forms.size()) choice[i++] = 0;
      if (i == names.size()) break;
    }
  }
}

}  // namespace
}  // namespace mendly::app::core::redact
