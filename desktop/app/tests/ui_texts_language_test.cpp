// The localized texts, filling their places, and choosing the UI language.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_language.h"
#include "mendly/app/core/ui_texts.h"
#include "tests/store_fixture.h"

namespace mendly::app::core {
namespace {

// Walks every localized text in every language through a table of member pointers, so one loop can
// check all of them against the English set. The tests then go down the path a language takes: a
// choice and the system's list are resolved to one language, that language selects a set of texts,
// and values are put into their places. The stored choice is tested through the settings store,
// including values that are not a language. The current UI language is shared by the whole
// process, so the test that changes it must put it back.
struct TextRef {
  const char* id;
  std::string_view UiTexts::*field;
};

// The id list is expanded with a macro that pairs the id's spelling, for failure messages, with a
// pointer to the member of the same name. An id added to that list is therefore covered by both
// loops below without a change here.
constexpr TextRef kAllTexts[] = {
#define MENDLY_TEXT_REF(id) {#id, &UiTexts::id},
    MENDLY_UI_TEXT_IDS(MENDLY_TEXT_REF)
#undef MENDLY_TEXT_REF
};

class CurrentLanguage : public ::testing::Test {
 protected:
  // Runs even when an assertion in the test fails, so later tests start from English whatever
  // language was set last.
  ~CurrentLanguage() override { set_ui_language(UiLanguage::en); }
};

// English is the reference: a translation may word a text freely, but it must have a place for a
// value exactly where English has one.
TEST(UiTexts, EveryIdInEveryLanguageKeepsItsPlaces) {
  const UiTexts& english = ui_texts_for(UiLanguage::en);
  for (const UiLanguage language : kUiLanguages) {
    const UiTexts& texts = ui_texts_for(language);
    for (const auto& [id, field] : kAllTexts) {
      SCOPED_TRACE(std::string{ui_language_code(language)} + " " + id);
      const std::string_view text = texts.*field;
      EXPECT_FALSE(text.empty());
      // Compares presence, not position or count, since word order differs between languages. A
      // dropped {0} would lose the value, and an added one would be shown literally when no value
      // is passed.
      EXPECT_EQ(text.find("{0}") != std::string_view::npos,
                (english.*field).find("{0}") != std::string_view::npos);
      // Texts take at most the first value, so a {1} would stay visible to the user.
      EXPECT_EQ(text.find("{1}"), std::string_view::npos);
    }
  }
}

TEST(UiTexts, TypographyOfEachLanguage) {
  for (const UiLanguage language : kUiLanguages) {
    const UiTexts& texts = ui_texts_for(language);
    for (const auto& [id, field] : kAllTexts) {
      SCOPED_TRACE(std::string{ui_language_code(language)} + " " + id);
      const std::string_view text = texts.*field;
      if (language == UiLanguage::fr) {
        // Any ASCII apostrophe fails, so elisions such as "C'est" must be typed with the curly
        // character.
        EXPECT_EQ(text.find('\''), std::string_view::npos) << "French uses U+2019";
        EXPECT_EQ(text.find(" :"), std::string_view::npos) << "French puts U+00A0 before a colon";
        EXPECT_EQ(text.find(" ;"), std::string_view::npos);
        // An ordinary space after the opening guillemet could break the line there, leaving the
        // mark alone at its end.
        EXPECT_EQ(text.find("« "), std::string_view::npos);
      } else {
        // Searched as a string because the character takes several bytes in UTF-8. It keeps the
        // French conventions out of the other languages: an English contraction needs the ASCII
        // apostrophe.
        EXPECT_EQ(text.find("\u2019"), std::string_view::npos);
        EXPECT_EQ(text.find("\u00A0"), std::string_view::npos);
      }
      if (language == UiLanguage::de) {
        EXPECT_EQ(text.find('"'), std::string_view::npos) << "German quotes with U+201E and U+201C";
      }
    }
  }
}

TEST(UiTexts, GivenWordingsByteForByte) {
  // The no-break space before the colon is part of the expected bytes. The Portuguese text below
  // has the same shape without it.
  EXPECT_EQ(ui_texts_for(UiLanguage::fr).keychain_error, "Erreur du trousseau\u00A0: {0}");
  EXPECT_EQ(ui_texts_for(UiLanguage::fr).control_done, "C\u2019est fait.");
  EXPECT_EQ(ui_texts_for(UiLanguage::de).reason_timed_out, "zu lange keine Antwort");
  EXPECT_EQ(ui_texts_for(UiLanguage::it).page_expired_text, "Torna ad Mendly e riprova.");
  EXPECT_EQ(ui_texts_for(UiLanguage::pt).keychain_error, "Erro no Porta-chaves: {0}");
  EXPECT_EQ(ui_texts_for(UiLanguage::es).provider_sign_in_failed,
            "No se pudo iniciar sesión con {0}. Vuelve a intentarlo o usa tu correo.");
  EXPECT_EQ(
      ui_texts_for(UiLanguage::en).snip_failed,
      "Windows could not start its snipping. Press the Windows logo key + Shift + S, choose what to capture, "
      "then paste it here with Ctrl+V.");
  // Passes a real value through a translated text, so both the wording and the filled place are
  // compared.
  EXPECT_EQ(
      fill_text(ui_texts_for(UiLanguage::de).provider_sign_in_failed, {"Google"}),
      "Die Anmeldung mit Google hat nicht funktioniert. Versuchen Sie es noch einmal, oder nutzen Sie Ihre "
      "E-Mail-Adresse.");
}

TEST_F(CurrentLanguage, LookupFollowsTheCurrentLanguage) {
  // Relies on English being current at the start, which the fixture's destructor restores after
  // each of its tests.
  EXPECT_EQ(ui_texts().tray_quick_bar, "Quick bar");
  set_ui_language(UiLanguage::fr);
  EXPECT_EQ(ui_texts().tray_quick_bar, "Barre rapide");
  set_ui_language(UiLanguage::pt);
  EXPECT_EQ(ui_texts().control_done, "Pronto.");
}

TEST(FillText, Table) {
  struct Case {
    const char* note;
    std::string_view text;
    std::vector<std::string> values;
    std::string want;
  };
  // Values are put in one after another over the whole text, so a value can bring in a place that
  // a later value fills: "{0}!" becomes "{1}!" and then "two!". Text made by a replacement is not
  // searched again for the same place, so "{{0}}" with "0" ends as "{0}". A place counts only in
  // its exact spelling, which keeps {1} from matching inside {10}. Places without a value stay as
  // they are.
  const Case cases[] = {
      {"one value", "The server answered with status {0}.", {"503"}, "The server answered with status 503."},
      {"no values", "Contact us: {0}", {}, "Contact us: {0}"},
      {"extra value ignored", "Contact us: {0}", {"a", "b"}, "Contact us: a"},
      {"place twice", "{0} and {0}", {"x"}, "x and x"},
      {"value holding a later place", "{0}!", {"{1}", "two"}, "two!"},
      {"leading zero is no place", "{00} { 0} {0 }", {"x"}, "{00} { 0} {0 }"},
      {"place 10 needs the eleventh value",
       "{10}{1}",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"},
       "kb"},
      {"place 10 untouched by the second value", "{10}", {"a", "b"}, "{10}"},
      {"no overlap", "{{0}}", {"0"}, "{0}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(fill_text(c.text, std::span<const std::string>{c.values}), c.want);
  }
}

TEST(UiLanguageChoice, PickTable) {
  struct Case {
    const char* note;
    std::string_view choice;
    std::vector<std::string> system;
    UiLanguage want;
  };
  // "auto" takes the first system name whose language is known, so zh-Hans-CN is passed over and
  // pt_BR gives Portuguese. Choices are compared exactly while system names ignore case: "DE" as a
  // choice falls back to the system list, here es-ES, but "DE" as a system name gives German.
  const Case cases[] = {
      {"auto follows the first known system language", "auto", {"fr-CA", "en-US"}, UiLanguage::fr},
      {"unknown system languages are skipped", "auto", {"zh-Hans-CN", "pt_BR"}, UiLanguage::pt},
      {"nothing known gives English", "auto", {"zh-Hans-CN"}, UiLanguage::en},
      {"empty list gives English", "auto", {}, UiLanguage::en},
      {"a code wins over the system", "it", {"de-DE"}, UiLanguage::it},
      {"a choice in capitals is not a code", "DE", {"es-ES"}, UiLanguage::es},
      {"upper-case system name", "auto", {"DE"}, UiLanguage::de},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(pick_language(c.choice, c.system), c.want);
  }
  // The subtag ends at the first '-' or '_' and must match as a whole. "de-" still yields "de",
  // "-de" yields an empty subtag, and "deu" is not cut down to "de".
  EXPECT_EQ(primary_language_subtag("de_AT"), UiLanguage::de);
  EXPECT_EQ(primary_language_subtag("-de"), std::nullopt);
  EXPECT_EQ(primary_language_subtag("de-"), UiLanguage::de);
  EXPECT_EQ(primary_language_subtag(""), std::nullopt);
  EXPECT_EQ(primary_language_subtag("deu"), std::nullopt);
}

TEST(UiLanguageChoice, WindowsListEndsAtTheFirstBrokenName) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, which a plain literal would end at. The empty name after
  // de-DE does not end the list, so en-US is still read. The lone surrogate U+D800 cannot be
  // converted, and reading stops there, so fr-FR is left out.
  const std::u16string buffer = u"de-DE\0\0en-US\0"s + u'\xD800' + u"x\0fr-FR\0\0"s;
  EXPECT_THAT(language_names_from_multi_string(buffer), ::testing::ElementsAre("de-DE", "en-US"));
  EXPECT_THAT(language_names_from_multi_string(u""), ::testing::IsEmpty());
}

class LanguageSetting : public testing::StoreTest {};

TEST_F(LanguageSetting, SetGetAndRefusals) {
  const std::vector<std::string> system{"fr-FR"};
  // Nothing is stored yet, so the choice reads as "auto" and the language comes from the system
  // list.
  EXPECT_EQ(language_get(store(), system).value(), (LanguageInfo{"auto", system, "fr"}));
  ASSERT_TRUE(language_set(store(), "es").has_value());
  EXPECT_EQ(language_get(store(), system).value(), (LanguageInfo{"es", system, "es"}));
  for (const auto* bad : {"DE", "German", ""}) {
    SCOPED_TRACE(bad);
    // The refusal quotes the input after the colon. For the empty string the message simply ends
    // after the colon and space.
    EXPECT_EQ(language_set(store(), bad),
              (std::expected<void, std::string>{std::unexpect,
                                                std::string{"not a language Mendly speaks: "} + bad}));
  }
  // The three refusals must leave the earlier choice in place.
  EXPECT_EQ(stored_language(store()).value(), "es");
}

TEST_F(LanguageSetting, UnreadableStoredValues) {
  // Written through the general setter because language_set would refuse "xx". A string that is no
  // known code reads as "auto", not as an error.
  ASSERT_TRUE(set_setting_string(store(), setting_keys::language, "xx").has_value());
  EXPECT_EQ(stored_language(store()).value(), "auto");
  // A number is not a string at all, and here language_get reports a json error instead of falling
  // back.
  ASSERT_TRUE(set_setting_json(store(), setting_keys::language, nlohmann::json(3)).has_value());
  auto failed = language_get(store(), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StoreError::Kind::json);
  const std::vector<std::string> system{"it-IT"};
  // The same stored number is still there, but effective_language has no error to return: it goes
  // on with the system list, so a bad setting cannot leave the program without a language.
  EXPECT_EQ(effective_language(store(), system), UiLanguage::it);
}

TEST(LanguageInfoJson, FieldsInDeclaredOrder) {
  // Compared as text, not as parsed JSON, because parsing would hide a change in the order of the
  // fields.
  EXPECT_EQ(write_language_info(LanguageInfo{"auto", {"de-DE", "en-US"}, "de"}),
            R"({"choice":"auto","system":["de-DE","en-US"],"language":"de"})");
  // An empty system list is written as [], neither null nor left out.
  EXPECT_EQ(write_language_info(LanguageInfo{"it", {}, "it"}),
            R"({"choice":"it","system":[],"language":"it"})");
}

}  // namespace
}  // namespace mendly::app::core
