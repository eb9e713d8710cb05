/*
 * Settles the interface language from the choice kept in the store and the system's ordered list
 * of language names. The platform's UTF-16 list is split into names, and pick_language weighs them
 * against the stored choice. An unknown choice is refused when written and read back as automatic,
 * so callers of stored_language get only known choices.
 */
#include "mendly/app/core/ui_language.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "mendly/app/core/settings.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/text.h"
#include "mendly/platform/ui_languages.h"

namespace mendly::app::core {

namespace {

bool is_known_choice(std::string_view choice) {
  return choice == kAutoLanguageChoice || ui_language_from_code(choice).has_value();
}

bool has_unpaired_surrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      // Steps over the low half of the pair, which the next round would otherwise take for an
      // unpaired one.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> language_names_from_multi_string(std::u16string_view buffer) {
  std::vector<std::string> names;
  while (!buffer.empty()) {
    // find gives npos when the last name has no terminator, and min turns that into the rest of
    // the buffer: "de\0en" yields "de" and "en".
    const std::size_t end = std::min(buffer.find(u'\0'), buffer.size());
    const std::u16string_view piece = buffer.substr(0, end);
    buffer.remove_prefix(std::min(end + 1, buffer.size()));
    if (piece.empty()) continue;
    // A damaged name ends the list, but the names before it are kept.
    if (has_unpaired_surrogate(piece)) break;
    names.push_back(base::text::utf16_to_utf8(piece));
  }
  return names;
}

// "pt-BR" and "PT_br" both look up "pt"; a name without a separator is looked up whole.
std::optional<UiLanguage> primary_language_subtag(std::string_view name) {
  const std::string_view primary = name.substr(0, name.find_first_of("-_"));
  if (primary.empty()) return std::nullopt;
  return ui_language_from_code(base::text::ascii_lowercase(primary));
}

UiLanguage pick_language(std::string_view choice, std::span<const std::string> system) {
  if (const auto chosen = ui_language_from_code(choice)) return *chosen;
  // The system's order is its preference, so the first name with a supported language wins, and
  // English is left when none has one.
  for (const auto& name : system) {
    if (const auto language = primary_language_subtag(name)) return *language;
  }
  return UiLanguage::en;
}

StoreResult<std::string> stored_language(Store& store) {
  MENDLY_TRY(const auto stored, get_setting_string(store, setting_keys::language));
  if (stored && is_known_choice(*stored)) return *stored;
  return std::string{kAutoLanguageChoice};
}

UiLanguage effective_language(Store& store, std::span<const std::string> system) {
  // A store that cannot be read counts as the automatic choice here, whereas language_get passes
  // the error on.
  const auto choice = stored_language(store);
  return pick_language(choice ? std::string_view{*choice} : kAutoLanguageChoice, system);
}

StoreResult<LanguageInfo> language_get(Store& store, std::vector<std::string> system) {
  MENDLY_TRY(auto choice, stored_language(store));
  // Must come before the return, which moves choice and system away.
  const UiLanguage language = pick_language(choice, system);
  return LanguageInfo{std::move(choice), std::move(system), std::string{ui_language_code(language)}};
}

std::expected<void, std::string> language_set(Store& store, std::string_view choice) {
  if (!is_known_choice(choice))
    return std::unexpected(fmt::format("not a language Mendly speaks: {}", choice));
  if (auto written = set_setting_string(store, setting_keys::language, choice); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

std::string write_language_info(const LanguageInfo& info) {
  base::json::ObjectWriter writer;
  writer.field("choice", info.choice)
      .field("system", nlohmann::json(info.system))
      .field("language", info.language);
  return std::move(writer).finish();
}

// A missing or failing port gives an empty list, which under the automatic choice leads
// pick_language to English.
std::vector<std::string> system_ui_languages(const platform::Platform& windows) {
  if (!windows.ui_languages) return {};
  auto raw = windows.ui_languages->preferred_ui_languages();
  if (!raw) return {};
  return language_names_from_multi_string(*raw);
}

}  // namespace mendly::app::core
