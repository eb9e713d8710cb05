#pragma once
// UI languages: the user's preferred Windows display languages.
//
// What callers rely on: preferred_ui_languages() is the raw multi-string that
// GetUserPreferredUILanguages(MUI_LANGUAGE_NAME) writes: names such as de-DE, each ended by a
// NUL, then one more NUL; an empty text when Windows reports a size of 0. The units are passed
// on unchecked (splitting, skipping empty pieces and stopping at invalid UTF-16 is the caller's).
//
// Win32 backend: GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size), then
// again with `size` zeroed units.
#include <string>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

class UiLanguages {
 public:
  virtual ~UiLanguages() = default;

  [[nodiscard]] virtual OsResult<std::u16string> preferred_ui_languages() const = 0;
};

}  // namespace mendly::platform
