#pragma once
// The UI language: the user's stored choice (a code or "auto"), the Windows user's preferred
// languages, and the language in use.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/store.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {

inline constexpr std::string_view kAutoLanguageChoice = "auto";

struct LanguageInfo {
  std::string choice;               // the stored choice: "auto" or a language code
  std::vector<std::string> system;  // the user's preferred UI languages as Windows names them
  std::string language;             // the code in use

  friend bool operator==(const LanguageInfo&, const LanguageInfo&) = default;
};

// The list GetUserPreferredUILanguages(MUI_LANGUAGE_NAME) fills: names separated by zero units.
// Empty pieces are skipped; the list ends at the first piece that is not valid UTF-16.
[[nodiscard]] std::vector<std::string> language_names_from_multi_string(std::u16string_view buffer);

// The Windows user's preferred UI languages through the platform; none when Windows gives none.
[[nodiscard]] std::vector<std::string> system_ui_languages(const platform::Platform& windows);

// The supported code that the name's primary part (before "-" or "_") names, in any case.
[[nodiscard]] std::optional<UiLanguage> primary_language_subtag(std::string_view name);

// A choice that is one of the six codes wins; otherwise the first system language that names
// one; otherwise English.
[[nodiscard]] UiLanguage pick_language(std::string_view choice, std::span<const std::string> system);

// The stored choice; "auto" when absent or not a known choice.
[[nodiscard]] StoreResult<std::string> stored_language(Store& store);

// The language to use; a store that cannot be read counts as "auto".
[[nodiscard]] UiLanguage effective_language(Store& store, std::span<const std::string> system);

[[nodiscard]] StoreResult<LanguageInfo> language_get(Store& store, std::vector<std::string> system);

// Stores a choice; the error text is the one the command answers. Leaves the current UI
// language alone.
[[nodiscard]] std::expected<void, std::string> language_set(Store& store, std::string_view choice);

// {"choice":...,"system":[...],"language":...}, compact, in that order.
[[nodiscard]] std::string write_language_info(const LanguageInfo& info);

}  // namespace mendly::app::core
